#!/usr/bin/env bash
# Boots a throw-away Linux guest in QEMU (TCG) with diskette-like devices and
# runs one shell script in it, with the real trevilon inside.
#
#   guest.sh prepare CACHE           kernel + base initramfs into CACHE, once
#   guest.sh run CACHE [OPTION...] SCRIPT [ARG...]
#
# Options of run (each may be given more than once where it makes sense):
#   --usb FILE[,ro][,faults=RULES][,bps=N]
#                                    a removable usb-storage device backed by FILE,
#                                    drive id usb0, usb1, ..., device id usbdev0, usbdev1,
#                                    ... (/dev/sda, /dev/sg0 ...; device_del usbdev0 pulls it out);
#                                    ro: write-protected medium; faults: blkdebug rules;
#                                    bps: no more than N bytes a second (a drive's pace)
#   --floppy FILE[,ro][,bps=N]       a drive on the PC floppy controller (floppy0, floppy1)
#   --fdtype 144|288|120             type of floppy drive A: (default: from the image)
#   --scsi-debug "PARAMS"            load scsi_debug with PARAMS (a second fault source)
#   --vfat                           load the FAT file system (mount -t vfat)
#   --program BUILD                  BUILD/src/trevilon with its libraries and assets
#                                    (guest: /t/prog/src/trevilon, on PATH as trevilon)
#   --put FILE[:NAME]                a host file into the guest's /t/in
#   --out DIR                        the guest's /out comes back into DIR (a tar on a
#                                    virtio disk: byte for byte)
#   --schedule FILE                  monitor commands after the guest is ready, one a line:
#                                      sleep SECONDS
#                                      mark NAME        wait for `mark NAME` in the guest
#                                      read ID BYTES    wait until the guest read BYTES from ID
#                                      written ID BYTES wait until the guest wrote BYTES to ID
#                                      anything else goes to the monitor (eject -f usb0,
#                                      change usb0 FILE raw)
#   --timeout SECONDS                hard limit for QEMU (default 90)
#   --log FILE                       the guest's kernel console (default: into the run dir, dropped)
#
# Prints what SCRIPT printed (stdout and stderr, through the second serial port)
# and exits with SCRIPT's exit code; 124 when the guest gave none (time-out or crash).
# Inside the guest, /t/lib.sh gives `mark NAME` and `tv ARGS`
# (the program, headless, with a fresh program directory).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
log() { echo "guest: $*" >&2; }

# Exit code of prepare when the kernel cannot be had: ctest's skip code, but
# a failure in CI, which installs everything the guest needs.
SKIP=77
[ -n "${CI:-}" ] && SKIP=1

kernel_version() {
  apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/.*Depends: linux-image-\([0-9].*-amd64\)$/\1/p' | head -1
}

# Modules the guest can load, by group; each group's list is put in load order.
declare -A GROUPS_=(
  [export]="virtio_pci virtio_blk"
  [usb]="xhci-pci usb-storage sd_mod sg"
  [sdebug]="scsi_debug sd_mod sg"
  [fdc]="floppy"
  [vfat]="vfat nls_cp437 nls_ascii nls_utf8"
)

prepare() {
  local cache=$1
  mkdir -p "$cache"
  cache=$(cd "$cache" && pwd)
  exec 9>"$cache/.lock"
  flock 9
  [ -f "$cache/base.cpio" ] && [ -f "$cache/vmlinuz" ] && [ "$(cat "$cache/base.id" 2>/dev/null)" = "$(base_id)" ] && return 0
  local kver; kver=$(kernel_version)
  [ -n "$kver" ] || { log "no linux-image-amd64 in the package lists (apt-get update?)"; return $SKIP; }
  mkdir -p "$cache/debs"
  local p
  for p in "linux-image-$kver" busybox-static; do
    ls "$cache/debs/${p}"_*.deb >/dev/null 2>&1 && continue
    (cd "$cache/debs" && apt-get download "$p" >/dev/null 2>&1) || { log "cannot fetch $p"; return $SKIP; }
  done
  local root=$cache/root I=$cache/initramfs
  rm -rf "$root" "$I"; mkdir -p "$root" "$I"/{bin,dev,proc,sys,tmp,t,out,root,lib/ko,lib64,etc}
  dpkg-deb -x "$cache/debs/linux-image-${kver}"_*.deb "$root"
  dpkg-deb -x "$cache/debs"/busybox-static_*.deb "$root"
  cp "$root/boot/vmlinuz-$kver" "$cache/vmlinuz"
  cp "$root/bin/busybox" "$I/bin/"
  local M=$root/lib/modules/$kver/kernel
  declare -A have=()
  local order
  # Dependencies from each module's own depends= (no depmod), loaded after them.
  visit() {
    local n=${1//-/_} f deps d
    [ -n "${seen[$n]:-}" ] && return; seen[$n]=1
    f=$(find "$M" -name "$(echo "$1" | sed 's/[-_]/[-_]/g').ko" | head -1)
    [ -n "$f" ] || { log "module $1 not found (built in?)"; return; }
    deps=$(tr '\0' '\n' < "$f" | sed -n 's/^depends=//p' | head -1)
    for d in ${deps//,/ }; do visit "$d"; done
    order+=("$n")
    [ -n "${have[$n]:-}" ] || { cp "$f" "$I/lib/ko/$n.ko"; have[$n]=1; }
  }
  local g m
  for g in "${!GROUPS_[@]}"; do
    declare -A seen=(); order=()
    for m in ${GROUPS_[$g]}; do visit "$m"; done
    printf '%s\n' "${order[@]}" > "$I/lib/ko/$g"
    unset seen
  done
  cp "$here/init" "$I/init"; chmod +x "$I/init"
  cp "$here/guestlib.sh" "$I/t/lib.sh"
  (cd "$I" && find . | cpio -o -H newc --quiet) > "$cache/base.cpio.new"
  mv "$cache/base.cpio.new" "$cache/base.cpio"
  base_id > "$cache/base.id"
  rm -rf "$root" "$I"
  log "built $cache/vmlinuz ($kver) and $cache/base.cpio ($(du -h "$cache/base.cpio" | cut -f1))"
}

# The base is rebuilt when the guest's own files change.
base_id() { cat "$here/init" "$here/guestlib.sh" "$0" | cksum | cut -d' ' -f1; }

# The program, its libraries (without debug sections) and its assets, as a
# cpio archive kept in the cache until the program changes.
program_cpio() {
  local cache=$1 build=$2
  local exe=$build/src/trevilon src
  [ -x "$exe" ] || { log "no program at $exe"; return 2; }
  src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
  local key; key=$(stat -c '%Y %s' "$exe" "$src"/assets/* "$build"/assets/* 2>/dev/null | cksum | cut -d' ' -f1)
  local out=$cache/program-$key.cpio
  exec 8>"$cache/.program.lock"
  flock 8
  if [ ! -f "$out" ]; then
    local P; P=$(mktemp -d "$cache/prog.XXXXXX")
    mkdir -p "$P/t/prog/src" "$P/t/prog/assets" "$P/t/prog/lib" "$P/lib64"
    strip --strip-debug -o "$P/t/prog/src/trevilon" "$exe"
    # Shipped files: the source tree's, then what the build makes (trevilon.dat, SAMPLE.IMG).
    cp -a "$src/assets/." "$P/t/prog/assets/"
    [ -d "$build/assets" ] && cp -a "$build/assets/." "$P/t/prog/assets/"
    local l
    for l in $(ldd "$exe" | awk '/=> \//{print $3} /^[[:space:]]*\/lib64/{print $1}'); do
      case $l in
        */ld-linux-x86-64.so.2) cp -L "$l" "$P/lib64/" ;;
        *) cp -L "$l" "$P/t/prog/lib/" ;;
      esac
    done
    [ -f "$P/lib64/ld-linux-x86-64.so.2" ] || cp -L /lib64/ld-linux-x86-64.so.2 "$P/lib64/"
    (cd "$P" && find t lib64 | cpio -o -H newc --quiet) > "$out.new"
    mv "$out.new" "$out"
    rm -rf "$P"
    # Older programs' archives are of no more use.
    find "$cache" -maxdepth 1 -name 'program-*.cpio' ! -name "program-$key.cpio" -mmin +10 -delete 2>/dev/null || true
  fi
  exec 8>&-
  echo "$out"
}

# Polls the monitor's block statistics until drive ID has moved BYTES ("rd" or "wr").
wait_bytes() {
  local mon=$1 dir=$2 id=$3 bytes=$4 qpid=$5 n
  while kill -0 "$qpid" 2>/dev/null; do
    n=$(echo "info blockstats" | socat -t 1 - "UNIX-CONNECT:$mon" 2>/dev/null | tr -d '\r' |
        sed -n "s/^$id: .*${dir}_bytes=\([0-9]*\).*/\1/p" | head -1)
    [ -n "$n" ] && [ "$n" -ge "$bytes" ] && return 0
    sleep 0.05
  done
  return 1
}

schedule() {
  local file=$1 mon=$2 out=$3 qpid=$4 t0 line word rest r
  t0=$(date +%s.%N)
  stamp() { awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN{printf "%.2f", b - a}'; }
  while read -r word rest || [ -n "$word" ]; do
    case $word in
      ''|'#'*) continue ;;
      sleep) sleep "$rest" ;;
      mark)
        until tr -d '\r' < "$out" | grep -qx "GUEST-MARK $rest"; do
          kill -0 "$qpid" 2>/dev/null || return 0; sleep 0.05
        done ;;
      read) wait_bytes "$mon" rd ${rest% *} ${rest#* } "$qpid" || return 0 ;;
      written) wait_bytes "$mon" wr ${rest% *} ${rest#* } "$qpid" || return 0 ;;
      *)
        r=$(echo "$word $rest" | socat -t 2 - "UNIX-CONNECT:$mon" 2>&1 | tr -d '\r' | grep -v '^(qemu)\|^QEMU ' | tr '\n' ' ' || true)
        log "+$(stamp)s monitor: $word $rest${r:+ -> $r}" ;;
    esac
  done < "$file"
}

# ",bps=N" in a drive's options: QEMU moves no more than N bytes a second.
throttle() {
  case $1 in *,bps=*) echo ",throttling.bps-total=$(echo "$1" | sed 's/.*,bps=\([0-9]*\).*/\1/')" ;; esac
}

run() {
  local cache=$1; shift
  [ -f "$cache/base.cpio" ] || { log "run '$0 prepare $cache' first"; exit 2; }
  local usb=() floppies=() fdtype="" sdebug="" vfat="" build="" puts=() outdir="" sched="" timeout=90 conlog=""
  while [ $# -gt 1 ] && [ "${1#--}" != "$1" ]; do
    case $1 in
      --usb) usb+=("$2"); shift 2 ;;
      --floppy) floppies+=("$2"); shift 2 ;;
      --fdtype) fdtype=$2; shift 2 ;;
      --scsi-debug) sdebug=$2; shift 2 ;;
      --vfat) vfat=1; shift ;;
      --program) build=$2; shift 2 ;;
      --put) puts+=("$2"); shift 2 ;;
      --out) outdir=$2; shift 2 ;;
      --schedule) sched=$2; shift 2 ;;
      --timeout) timeout=$2; shift 2 ;;
      --log) conlog=$2; shift 2 ;;
      *) log "unknown option $1"; exit 2 ;;
    esac
  done
  local script=${1:?guest script}; shift
  T=$(mktemp -d "${TMPDIR:-/tmp}/guest.XXXXXX")
  [ -n "${GUEST_KEEP:-}" ] && log "run directory $T" || trap 'rm -rf "$T"' EXIT
  mkdir -p "$T/r/t/in"
  cp "$script" "$T/r/t/run.sh"
  printf '%s\n' "$@" > "$T/r/t/args"
  local f
  for f in "${puts[@]}"; do
    case $f in *:*) cp "${f%%:*}" "$T/r/t/in/${f#*:}" ;; *) cp "$f" "$T/r/t/in/" ;; esac
  done
  local groups="export" qemu=() i=0 spec file opts
  for spec in "${usb[@]}"; do
    file=$(readlink -f "${spec%%,*}"); opts=",${spec#*,}"; [ "$spec" = "${spec%%,*}" ] && opts=""
    local ro="" drive faults=""
    case $opts in *,ro*) ro=",readonly=on" ;; esac
    ro=$ro$(throttle "$opts")
    case $opts in *,faults=*) faults=$(readlink -f "$(echo "$opts" | sed 's/.*,faults=\([^,]*\).*/\1/')") ;; esac
    if [ -n "$faults" ]; then
      # raw on top with blkdebug as its file: raw's reads and writes are the events blkdebug sees
      drive="if=none,id=usb$i,driver=raw,file.driver=blkdebug,file.config=$faults,file.image.driver=file,file.image.filename=$file$ro"
    else
      drive="if=none,id=usb$i,format=raw,file=$file$ro"
    fi
    [ $i -eq 0 ] && qemu+=(-device qemu-xhci,id=hc)
    qemu+=(-drive "$drive" -device "usb-storage,bus=hc.0,drive=usb$i,removable=on,id=usbdev$i")
    i=$((i + 1))
  done
  [ ${#usb[@]} -gt 0 ] && groups="$groups usb"
  i=0
  for spec in "${floppies[@]}"; do
    file=$(readlink -f "${spec%%,*}"); local ro=""
    case $spec in *,ro*) ro=",readonly=on" ;; esac
    ro=$ro$(throttle "$spec")
    qemu+=(-drive "if=floppy,index=$i,format=raw,file=$file$ro")
    i=$((i + 1))
  done
  [ ${#floppies[@]} -gt 0 ] && groups="$groups fdc"
  [ -n "$fdtype" ] && qemu+=(-global "isa-fdc.fdtypeA=$fdtype")
  if [ -n "$sdebug" ]; then groups="$groups sdebug"; echo "$sdebug" > "$T/r/t/scsi_debug"; fi
  [ -n "$vfat" ] && groups="$groups vfat"
  echo "$groups" > "$T/r/t/modules"
  # A sanitizer build behaves in the guest as it is told to on the host.
  local v; : > "$T/r/t/env"
  for v in ASAN_OPTIONS UBSAN_OPTIONS; do [ -n "${!v:-}" ] && printf 'export %s=%q\n' "$v" "${!v}" >> "$T/r/t/env"; done
  local initrd=$T/initrd
  (cd "$T/r" && find t | cpio -o -H newc --quiet) > "$T/run.cpio"
  if [ -n "$build" ]; then
    local pc; pc=$(program_cpio "$cache" "$build") || exit 2
    cat "$cache/base.cpio" "$pc" "$T/run.cpio" > "$initrd"
  else
    cat "$cache/base.cpio" "$T/run.cpio" > "$initrd"
  fi
  # The way out: a tar archive the guest writes over this disk.
  truncate -s 0 "$T/export.img"; truncate -s 96M "$T/export.img"
  qemu+=(-drive "if=none,id=export,format=raw,file=$T/export.img" -device virtio-blk-pci,drive=export)
  local out=$T/out.log mon=$T/mon.sock con=${conlog:-$T/console.log}
  : > "$out"
  local t0 t1 qrc
  t0=$(date +%s.%N)
  set +e
  # The initramfs is unpacked into the guest's memory: a sanitizer build of
  # the program and its tests takes a few hundred megabytes of it.
  timeout --foreground "$timeout" qemu-system-x86_64 -M pc -accel tcg -m 1024 -nodefaults -display none -no-reboot \
    -no-user-config ${GUEST_BIOS:+-bios "$GUEST_BIOS"} -kernel "$cache/vmlinuz" -initrd "$initrd" \
    -append "console=ttyS0 quiet loglevel=4 panic=-1 rdinit=/init" \
    -serial "file:$con" -serial "file:$out" -monitor "unix:$mon,server,nowait" \
    "${qemu[@]}" &
  local qpid=$!
  local spid=""
  if [ -n "$sched" ]; then
    ( for _ in $(seq 1200); do grep -q '^GUEST-READY' "$out" 2>/dev/null && break
        kill -0 $qpid 2>/dev/null || exit 0; sleep 0.05; done
      schedule "$sched" "$mon" "$out" "$qpid" ) &
    spid=$!
  fi
  wait $qpid; qrc=$?
  [ -n "$spid" ] && { kill "$spid" 2>/dev/null; wait "$spid" 2>/dev/null; }
  set -e
  t1=$(date +%s.%N)
  tr -d '\r' < "$out" | grep -v '^GUEST-' || true
  local ready exit_line
  ready=$(tr -d '\r' < "$out" | sed -n 's/^GUEST-READY uptime=//p' | head -1)
  exit_line=$(tr -d '\r' < "$out" | sed -n 's/^GUEST-EXIT=//p' | tail -1)
  log "qemu rc=$qrc wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.2f", b - a}')s ready=${ready:-?}s exit=${exit_line:-none}"
  if [ -n "$outdir" ]; then
    mkdir -p "$outdir"
    tar -xf "$T/export.img" -C "$outdir" 2>/dev/null || log "nothing came back from the guest"
  fi
  if [ -z "$exit_line" ]; then
    log "the guest gave no exit code (time-out or crash); its console:"
    tail -n 30 "$con" >&2 || true
    exit 124
  fi
  exit "${exit_line%% *}"
}

case ${1:-} in
  prepare) shift; prepare "$@" ;;
  run) shift; run "$@" ;;
  *) sed -n '2,37p' "$0"; exit 2 ;;
esac
