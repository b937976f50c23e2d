#!/usr/bin/env bash
# bench_real_drive: the program against dd on the same drive in the same
# QEMU guest (tests/hardware/guest.sh), for a USB floppy and for the PC floppy
# controller. A 1.44 MB disk is read into an image and written back with
# verification by the program (two runs: /dev/X -> blank:IMG, IMG -> /dev/X);
# dd does the same transfers: read the disk, write it, read it back, with the
# page cache dropped before each. Each is done RUNS times (default 3); the
# median counts.
#
# QEMU's drives answer at once, so the guest's drives are paced: QEMU moves
# no more than PACE bytes a second (default 184320, four times the 46 KB/s
# of a real drive reading a 9 KB track side a turn, to keep the bench short;
# PACE=46080 is a drive's own pace). Paced, dd and the program both wait for
# the medium as they would on a drive; usb_fast is the USB drive unpaced, where
# the emulated CPU is all there is.
#
#   case=usb_copy format=1.44M ratio=PROGRAM/DD goal=1.2 ms=PROGRAM dd_ms=DD pace_bps=PACE
#   case=usb_copy format=1.44M cpu_ms=HOST goal_ms=500 guest_cpu_ms=GUEST tcg_factor=F
#   (the same for case=fdc_copy), and case=image_copy: an image onto a blank
#   image, in the guest and on the host.
#
# Times are the guest's. Its CPU is emulated (TCG), about ten times slower
# than the host's: the program's host CPU per disk (cpu_ms) is its CPU in the
# guest over the factor the same image copy shows between guest and host. Until the
# program takes devices (refuses --disk-a /dev/null as a device), the
# program's figures of the drive cases are printed as ms=none.
#
#   bench_real_drive [image|usb|fdc|usb_fast ...]      default: all four
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd); shift
src=$(cd "$(dirname "$0")/.." && pwd)
guest=$src/tests/hardware/guest.sh
cache=$build/tests/hardware/cache
export PATH=$PATH:/usr/sbin:/sbin
command -v qemu-system-x86_64 >/dev/null || { echo "bench_real_drive: qemu-system-x86_64 is not installed" >&2; exit 77; }
bash "$guest" prepare "$cache" >&2 || exit $?

W=$(mktemp -d "${TMPDIR:-/tmp}/bench_real_drive.XXXXXX")
trap 'rm -rf "$W"' EXIT
devices=0
# A program that takes devices refuses /dev/null as not a drive's device.
case $("$build/src/trevilon" --headless --program-dir "$W/probe" --disk-a /dev/null /? 2>&1 </dev/null || true) in
  *[Dd]evice*) devices=1 ;;
esac
[ "${TREVILON_GUEST_DEVICES:-}" = 1 ] && devices=1

sed 's/^28 = .*/28 = 0/' "$src/assets/TREVILON.INI" > "$W/NOASK.INI"

disk() {
  rm -f "$1"
  mkfs.fat -C "$1" 1440 >/dev/null
  head -c 1000000 /dev/urandom > "$W/DATA.BIN"
  mcopy -i "$1" "$W/DATA.BIN" ::DATA.BIN
}

# The guest's script: $1 the device, $2 1 when the program takes devices, $3 the runs.
cat > "$W/bench.sh" <<'EOF'
dev=$1 devices=$2 runs=$3
now() { awk '{ printf "%d", $1 * 1000 }' /proc/uptime; }
drop() { sync; echo 3 > /proc/sys/vm/drop_caches; blockdev --flushbufs $dev; }
cpu() { awk '/^user|^sys/ { t += $2 } END { printf "%d", t * 1000 }' "$1"; }
# NOASK.INI: the shipped settings without the question about a target's files.
run() {
  rm -rf /tmp/pdir
  time -p -o /tmp/time trevilon --headless --program-dir /tmp/pdir --timeout 60 "$@" /AC /C2 /I=C:\\NOASK.INI >/tmp/log 2>&1
  r=$?; [ $r = 0 ] || { cat /tmp/log; echo "program failed: $r"; }
}
for i in $(seq $runs); do
  drop; a=$(now)
  dd if=$dev of=/tmp/dd.img bs=9216 2>/dev/null; drop
  dd if=/tmp/dd.img of=$dev bs=9216 conv=fsync 2>/dev/null; drop
  dd if=$dev of=/tmp/back.img bs=9216 2>/dev/null
  b=$(now)
  cmp /tmp/dd.img /tmp/back.img || echo "dd read back differs"
  echo "dd_ms=$((b - a))"
  if [ "$devices" = 1 ]; then
    rm -f /tmp/img.img; a=$(now)
    run --disk-a $dev --disk-b blank:/tmp/img.img; c1=$(cpu /tmp/time)
    run --disk-a /tmp/img.img --disk-b $dev; c2=$(cpu /tmp/time)
    b=$(now)
    cmp /tmp/img.img /tmp/dd.img || echo "the program's image differs"
    echo "prog_ms=$((b - a)) cpu_ms=$((c1 + c2))"
  fi
done
EOF

cat > "$W/image.sh" <<'EOF'
now() { awk '{ printf "%d", $1 * 1000 }' /proc/uptime; }
for i in $(seq $1); do
  rm -rf /tmp/pdir /tmp/out.img; a=$(now)
  time -p -o /tmp/time trevilon --headless --program-dir /tmp/pdir --disk-a SRC.IMG --disk-b blank:/tmp/out.img /AC /C2 >/tmp/log 2>&1 || cat /tmp/log
  b=$(now)
  cmp SRC.IMG /tmp/out.img || echo "the copy differs"
  echo "prog_ms=$((b - a)) cpu_ms=$(awk '/^user|^sys/ { t += $2 } END { printf "%d", t * 1000 }' /tmp/time)"
done
EOF

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR ? v[int((NR + 1) / 2)] : "none") }'; }
field() { sed -n "s/.*$1=\([0-9]*\).*/\1/p" "$2"; }

PACE=${PACE:-184320}
RUNS=${RUNS:-3}
factor=""

# The same image copy in the guest and on the host: the emulation's factor.
image_case() {
  disk "$W/src.img"
  bash "$guest" run "$cache" --program "$build" --put "$W/src.img:SRC.IMG" --timeout 600 "$W/image.sh" "$RUNS" > "$W/image.log" 2>&1 || true
  grep -q 'differs' "$W/image.log" && { cat "$W/image.log" >&2; exit 1; }
  local gcpu; gcpu=$(field cpu_ms "$W/image.log" | median)
  [ "$gcpu" != none ] || { cat "$W/image.log" >&2; echo "bench_real_drive: image_copy gave no figures" >&2; exit 1; }
  [ "${1:-}" = quiet ] || echo "case=image_copy format=1.44M where=guest ms=$(field prog_ms "$W/image.log" | median) cpu_ms=$gcpu goal_ms=500"
  for i in $(seq "$RUNS"); do
    rm -rf "$W/pdir" "$W/out.img"
    TIMEFORMAT='%U %S'
    { time "$build/src/trevilon" --headless --program-dir "$W/pdir" \
        --disk-a "$W/src.img" --disk-b "blank:$W/out.img" /AC /C2 >/dev/null 2>&1; } 2> "$W/time"
    cmp -s "$W/src.img" "$W/out.img" || { echo "bench_real_drive: the host copy differs" >&2; exit 1; }
    awk '{ printf "%d\n", ($1 + $2) * 1000 }' "$W/time"
  done > "$W/host.cpu"
  local hcpu; hcpu=$(median < "$W/host.cpu")
  [ "${1:-}" = quiet ] || echo "case=image_copy format=1.44M where=host cpu_ms=$hcpu goal_ms=500"
  factor=$(awk -v g="$gcpu" -v h="$hcpu" 'BEGIN { printf "%.1f", (h > 0 ? g / h : 1) }')
}

report() {
  local name=$1 log=$2 pace=$3 dd ms cpu
  if grep -q 'differs\|failed' "$log"; then cat "$log" >&2; echo "bench_real_drive: $name went wrong" >&2; exit 1; fi
  dd=$(field dd_ms "$log" | median)
  [ "$dd" != none ] || { cat "$log" >&2; echo "bench_real_drive: $name gave no figures" >&2; exit 1; }
  if [ "$devices" = 1 ]; then
    ms=$(field prog_ms "$log" | median); cpu=$(field cpu_ms "$log" | median)
    [ "$ms" != none ] || { cat "$log" >&2; echo "bench_real_drive: $name gave no figures" >&2; exit 1; }
    echo "case=$name format=1.44M ratio=$(awk -v a="$ms" -v b="$dd" 'BEGIN { printf "%.3f", a / b }') goal=1.2 ms=$ms dd_ms=$dd pace_bps=$pace"
    # The host's CPU per disk: the guest's over the emulation's factor.
    echo "case=$name format=1.44M cpu_ms=$(awk -v c="$cpu" -v f="$factor" 'BEGIN { printf "%d", c / f }') goal_ms=500 guest_cpu_ms=$cpu tcg_factor=$factor"
  else
    echo "case=$name format=1.44M ratio=none goal=1.2 ms=none dd_ms=$dd pace_bps=$pace"
  fi
}

# NAME, guest.sh's drive option, the device in the guest, the pace (0: none).
drive_case() {
  local name=$1 opt=$2 dev=$3 pace=$4 spec
  disk "$W/$name.img"
  spec=$W/$name.img; [ "$pace" = 0 ] || spec=$spec,bps=$pace
  bash "$guest" run "$cache" --program "$build" "$opt" "$spec" --put "$W/NOASK.INI" --timeout 1500 \
    "$W/bench.sh" "$dev" "$devices" "$RUNS" > "$W/$name.log" 2>&1 || true
  report "$name" "$W/$name.log" "$pace"
}

cases=${*:-image usb fdc usb_fast}
for c in $cases; do
  case $c in image|usb|fdc|usb_fast) ;; *) echo "bench_real_drive: no case $c (image, usb, fdc, usb_fast)" >&2; exit 2 ;; esac
done
case " $cases " in *" image "*) image_case ;; *) [ "$devices" = 1 ] && image_case quiet ;; esac
for c in $cases; do
  case $c in
    usb) drive_case usb_copy --usb /dev/sda "$PACE" ;;
    fdc) drive_case fdc_copy --floppy /dev/fd0 "$PACE" ;;
    usb_fast) drive_case usb_copy_unpaced --usb /dev/sda 0 ;;
  esac
done
