#!/bin/bash
# guest_check.sh - runs test_realdrive's RealDevice tests against QEMU's USB
# mass-storage device and its PC floppy controller, in a throw-away Linux
# guest (Debian's kernel and busybox-static, fetched with apt-get download
# and unpacked, never installed). Needs qemu-system-x86, cpio, socat.
#
#   tests/realdrive/guest_check.sh [BUILD_DIR]     (default: build)
#
# One line per case: case=NAME result=pass|fail seconds=S; exit 1 when any
# case failed, 77 when the tools are missing. QEMU's devices are not real
# drives (see src/realdrive/README-section.md): its controller gives zeros
# for a bad sector instead of an error, and a USB medium's write protect
# cannot change while the guest runs, so those cases are not asked of it.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
exe=$build/tests/test_realdrive
work=$build/realdrive-guest
for t in qemu-system-x86_64 cpio socat apt-get dpkg-deb strings; do
  command -v $t >/dev/null || { echo "guest_check: $t missing" >&2; exit 77; }
done
[ -x "$exe" ] || { echo "guest_check: build $exe first" >&2; exit 2; }
mkdir -p "$work/debs"
cd "$work"

# The kernel linux-image-amd64 names, and busybox.
kver=$(apt-cache depends linux-image-amd64 | sed -n 's/.*Depends: linux-image-\(.*\)/\1/p' | head -1)
ls debs/linux-image-"$kver"_*.deb >/dev/null 2>&1 || (cd debs && apt-get download "linux-image-$kver" >/dev/null 2>&1)
ls debs/busybox-static_*.deb >/dev/null 2>&1 || (cd debs && apt-get download busybox-static >/dev/null 2>&1)
if [ ! -f vmlinuz ]; then
  rm -rf root && mkdir root
  dpkg-deb -x debs/linux-image-"$kver"_*.deb root
  dpkg-deb -x debs/busybox-static_*.deb root
  cp root/boot/vmlinuz-"$kver" vmlinuz
fi

# The initramfs: busybox, the modules in dependency order, the test program and its libraries.
mods=root/lib/modules/$kver/kernel
I=$work/initramfs
rm -rf "$I" && mkdir -p "$I"/{bin,dev,proc,sys,tmp,lib/ko,lib64,lib/x86_64-linux-gnu,test}
cp root/bin/busybox "$I/bin/"
declare -A seen
order=()
visit() {
  local n=${1//-/_}
  [ -n "${seen[$n]:-}" ] && return
  seen[$n]=1
  local p
  p=$(find "$mods" -name "$(echo "$1" | sed 's/[-_]/[-_]/g').ko" | head -1)
  [ -n "$p" ] || return 0
  local d x
  d=$(strings -a "$p" | sed -n 's/^depends=//p' | head -1)
  for x in ${d//,/ }; do visit "$x"; done
  order+=("$n")
  cp "$p" "$I/lib/ko/$n.ko"
}
for m in floppy usb-storage sd_mod sg xhci-pci; do visit $m; done
printf '%s\n' "${order[@]}" > "$I/lib/ko/order"
cp "$exe" "$I/test/"
for l in $(ldd "$exe" | awk '/=>/{print $3}'); do cp "$l" "$I/lib/x86_64-linux-gnu/"; done
cp /lib64/ld-linux-x86-64.so.2 "$I/lib64/"
cat > "$I/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev
for m in $(cat /lib/ko/order); do
  case $m in usb_storage) insmod /lib/ko/$m.ko delay_use=0;; *) insmod /lib/ko/$m.ko 2>/dev/null;; esac
done
for i in $(seq 1 50); do [ -b "$DEV" ] && break; sleep 0.1; done
export LD_LIBRARY_PATH=/lib/x86_64-linux-gnu
export TREVILON_REALDRIVE_DEVICE=$DEV TREVILON_REALDRIVE_SCRATCH=1 TREVILON_REALDRIVE_TAGGED=$TAGGED \
  TREVILON_REALDRIVE_EJECT=$EJECT TREVILON_REALDRIVE_BAD_LBA=$BADLBA TREVILON_REALDRIVE_LAYOUTS=$LAYOUTS
cd /tmp
/test/test_realdrive --gtest_filter="RealDevice.*" --gtest_color=no 2>&1
echo "GUEST-EXIT=$?"
poweroff -f
INIT
chmod +x "$I/init"
(cd "$I" && find . | cpio -o -H newc 2>/dev/null | gzip -1 > "$work/initrd.gz")

# Media: every sector begins "LBA%05u"; the extra-sector one has a BPB in sector 0.
python3 - <<'PY'
import struct
def tagged(name, n, bpb=None):
    img = bytearray(b''.join(('LBA%05u' % i).encode().ljust(512, b'\xf6') for i in range(n)))
    if bpb:
        spt, heads = bpb
        b = img[0:512]
        b[0:3] = b'\xeb\x3c\x90'; b[11:13] = struct.pack('<H', 512); b[13] = 1
        b[19:21] = struct.pack('<H', n); b[24:26] = struct.pack('<H', spt); b[26:28] = struct.pack('<H', heads)
        b[510:512] = b'\x55\xaa'
        img[0:512] = b
    open(name, 'wb').write(img)
tagged('m1440.img', 2880); tagged('m720.img', 1440); tagged('m2880.img', 5760); tagged('m1680.img', 3360, (21, 2))
PY

# run_case NAME usb|floppy MEDIUM [VAR=VALUE ...]: RO=1 readonly, EJECT=N with NEW=medium, BADLBA=L, TAGGED, LAYOUTS
run_case() {
  local name=$1 kind=$2 medium=$3
  shift 3
  local RO= EJECT= NEW= BADLBA= TAGGED=1 LAYOUTS=
  local v
  for v in "$@"; do eval "$v"; done
  local d=$work/case-$name
  rm -rf "$d" && mkdir -p "$d"
  cp "$medium" "$d/disk.img"
  [ -n "$NEW" ] && cp "$NEW" "$d/new.img"
  local file="format=raw,file=$d/disk.img"
  if [ -n "$BADLBA" ]; then
    printf '[inject-error]\nevent = "read_aio"\nsector = "%s"\nerrno = "61"\n' "$BADLBA" > "$d/rules.ini"
    file="driver=raw,file.driver=blkdebug,file.config=$d/rules.ini,file.image.driver=file,file.image.filename=$d/disk.img"
  fi
  local dev q
  if [ "$kind" = usb ]; then
    dev=/dev/sda
    q="-device qemu-xhci,id=hc -drive if=none,id=d0,$file${RO:+,readonly=on} -device usb-storage,bus=hc.0,drive=d0,removable=on"
  else
    dev=/dev/fd0
    q="-drive if=none,id=d0,$file${RO:+,readonly=on} -device floppy,unit=0,drive=d0"
  fi
  local t0=$SECONDS
  # shellcheck disable=SC2086
  timeout 240 qemu-system-x86_64 -m 512 -nographic -no-reboot -kernel vmlinuz -initrd initrd.gz \
    -monitor unix:"$d/mon.sock",server,nowait \
    -append "console=ttyS0 quiet panic=-1 DEV=$dev TAGGED=$TAGGED EJECT=$EJECT BADLBA=$BADLBA LAYOUTS=$LAYOUTS" \
    $q > "$d/console.log" 2>&1 &
  local qp=$!
  if [ -n "$EJECT" ]; then
    local i
    for i in $(seq 1 1200); do grep -q READY-FOR-EJECT "$d/console.log" 2>/dev/null && break; sleep 0.1; done
    sleep 1
    echo "eject -f d0" | socat - UNIX-CONNECT:"$d/mon.sock" >/dev/null
    sleep 3
    echo "change d0 $d/new.img raw read-write" | socat - UNIX-CONNECT:"$d/mon.sock" >/dev/null
  fi
  wait $qp || true
  local result=fail
  grep -q "GUEST-EXIT=0" "$d/console.log" && result=pass
  echo "case=$name result=$result seconds=$((SECONDS - t0))"
  [ $result = pass ] || { tr -d '\r' < "$d/console.log" | grep -E "Failure|FAILED|Which|Expected" | head -20 >&2; return 1; }
}

failed=0
run_case usb_1440 usb m1440.img || failed=1
run_case usb_720 usb m720.img || failed=1
run_case usb_write_protected usb m1440.img RO=1 || failed=1
run_case usb_eject usb m1440.img EJECT=9 NEW=m720.img TAGGED=0 || failed=1
run_case usb_bad_sector usb m1440.img BADLBA=1000 || failed=1
run_case floppy_1440 floppy m1440.img LAYOUTS=1 || failed=1
run_case floppy_720 floppy m720.img || failed=1
run_case floppy_2880 floppy m2880.img LAYOUTS=1 || failed=1
run_case floppy_1680_from_bpb floppy m1680.img TAGGED=0 || failed=1
run_case floppy_write_protected floppy m1440.img RO=1 || failed=1
run_case floppy_eject floppy m1440.img RO=1 EJECT=9 NEW=m720.img TAGGED=0 || failed=1
exit $failed
