#!/usr/bin/env bash
# The guest scenarios, one a row of the table below.
#
#   cases.sh list              the names, one a line (for ctest)
#   cases.sh run NAME BUILD    run one in a fresh guest; 0 passed, 77 skipped
#
# Every case makes its media on the host (mkfs.fat, mcopy, dd), boots a guest
# with them behind a USB mass-storage device or the PC floppy controller, and
# judges afterwards on the host: the medium's backing file IS the disk (cmp),
# files the guest hands back through /out are compared byte for byte, and
# every FAT12 disk is checked with fsck.fat -n and mdir.
#
# Cases of kind "device" need the program's physical drives (--disk-a
# /dev/sda); until the program refuses `--disk-a /dev/null` as a device
# rather than as a file they are skipped (77), and
# TREVILON_GUEST_DEVICES=1 runs them anyway.
set -Eeuo pipefail
here=$(cd "$(dirname "$0")" && pwd)
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR

# name                     kind     what it shows
CASES='
usb_dd_read_write          harness  dd reads the USB medium whole and writes another over it
usb_write_protected_dd     harness  a read-only medium refuses writes and stays as it was
usb_bad_sector_dd          harness  blkdebug errno 61 is a MEDIUM ERROR of that one sector only
scsi_debug_medium_error    harness  scsi_debug reports its bad sectors, their neighbours read
usb_eject_change_dd        harness  eject and change from the monitor reach the guest at a mark
usb_eject_mid_write_dd     harness  an eject timed by the bytes written stops a write half way
usb_hd64_and_mounted       harness  a 64 MB device and a mounted FAT medium are seen as such
fdc_dd_1440                harness  the floppy driver reads and writes a 1.44 MB disk
fdc_dd_720                 harness  the floppy driver reads and writes a 720 KB disk
fdc_dd_2880                harness  the floppy driver reads and writes a 2.88 MB disk
program_image_copy         harness  the program copies an image onto a blank image in the guest
usb_read_to_image          device   real A: copied to blank:OUT.img is the medium byte for byte
usb_write_from_image       device   an image copied onto the real drive is the medium afterwards
usb_write_protected        device   a write-protected medium as target: exit 42, medium untouched
usb_bad_sectors_stop       device   bad sectors with /E-: exit 46, the copy stops
usb_bad_sectors_ignore     device   bad sectors, Ignore pressed: only those sectors differ
usb_eject_mid_copy         device   the medium taken out half way: a disk error, no success
usb_replug_other_mid_write device   the target unplugged after 40 KB, another drive in 0.3 s later: not ready, the other disk untouched
usb_replug_same_mid_write  device   the target unplugged after 40 KB and back 1 s later: not ready, no success claimed
fdc_change_mid_write       device   the disk in a PC drive ejected and another put in at cylinder 3: not ready, the other disk untouched
usb_change_at_prompt       device   one-drive copy: the target inserted at the prompt is written
usb_replug_read            device   the drive unplugged at the source prompt and back with another disk: that disk is copied
usb_replug_at_prompt       device   the drive unplugged at the prompt, a 64 MB stick refused under its name, the drive back with the target: written
usb_hd64_refused           device   a 64 MB device is refused with exit 2 and untouched
usb_file_manager_delete    device   the file manager deletes a file on the real drive: one file fewer, a sound disk
realdevice_usb             device   the device layer tests on the USB drive: every track, busy, a run written, a track formatted
realdevice_fdc             device   the same on the floppy controller, every layout the driver formats
usb_format_unsupported     device   an extra-sector format on a USB drive: message 40, the medium untouched
usb_mounted_refused        device   a mounted device is refused with exit 2 and untouched
usb_to_usb                 device   one USB floppy copied onto another: the target is the source
fdc_to_fdc                 device   floppy controller drive A: copied onto drive B:, byte for byte
usb_to_fdc                 device   a USB floppy copied onto a floppy controller drive
fdc_write_protected        device   a write-protected floppy controller disk as target: exit 42, untouched
usb_format                 device   /AF on a USB floppy with files: a new empty FAT12 disk, label and serial set
fdc_format                 device   /AF on a floppy controller disk with files: the same
fdc_read_1440              device   the floppy controller: a 1.44 MB disk read into an image
fdc_write_1440             device   the floppy controller: a 1.44 MB disk written from an image
fdc_read_720               device   the floppy controller: a 720 KB disk read into an image
fdc_write_720              device   the floppy controller: a 720 KB disk written from an image
fdc_read_2880              device   the floppy controller: a 2.88 MB disk read into an image
fdc_write_2880             device   the floppy controller: a 2.88 MB disk written from an image
'

# --- helpers -----------------------------------------------------------------

fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "-- $*"; }

# A FAT12 disk of SIZE_KB made by mkfs.fat with files by mcopy that fill most
# of it, random data so that a sector out of place shows.
fat_disk() {
  local img=$1 kb=$2 f
  rm -f "$img"
  mkfs.fat -C "$img" "$kb" >/dev/null
  local d; d=$(mktemp -d "$W/files.XXXXXX")
  echo "A text file on a disk of $kb KB." > "$d/README.TXT"
  head -c $((kb * 1024 / 3)) /dev/urandom > "$d/ONE.BIN"
  head -c $((kb * 1024 / 4)) /dev/urandom > "$d/TWO.BIN"
  head -c $((kb * 1024 / 5)) /dev/urandom > "$d/THREE.BIN"
  for f in README.TXT ONE.BIN TWO.BIN THREE.BIN; do mcopy -i "$img" "$d/$f" "::$f"; done
  rm -rf "$d"
}

# fsck.fat and mdir must both accept a disk the program wrote.
judge_fat() {
  fsck.fat -n "$1" >"$W/fsck.log" 2>&1 || { cat "$W/fsck.log"; fail "fsck.fat -n rejects $1"; }
  mdir -i "$1" :: >"$W/mdir.log" 2>&1 || { cat "$W/mdir.log"; fail "mdir cannot list $1"; }
  grep -q 'ONE *BIN' "$W/mdir.log" || { cat "$W/mdir.log"; fail "mdir does not show ONE.BIN on $1"; }
}

same() { cmp "$1" "$2" || fail "$1 differs from $2"; }

# Boots the guest with the program; the guest's output goes to $W/guest.log
# and stdout, its /out to $W/out. The guest's own exit code is in $GUEST_RC.
boot() {
  rm -rf "$W/out"
  { "$here/guest.sh" run "$CACHE" --program "$BUILD" --put "$BUILD/tests/hardware/guest_io" \
      --out "$W/out" --log "$W/console.log" "$@" && echo 0 > "$W/guest.rc" || echo $? > "$W/guest.rc"; } 2>&1 |
    tee "$W/guest.log"
  GUEST_RC=$(cat "$W/guest.rc")
  [ "$GUEST_RC" != 124 ] || fail "the guest did not finish (see $W/console.log)"
}

# The program's exit code as the guest's `tv` printed it (the last one).
prog_rc() { sed -n 's/^rc=\([0-9]*\)$/\1/p' "$W/guest.log" | tail -1; }
expect_rc() {
  local rc; rc=$(prog_rc)
  [ "$rc" = "$1" ] || fail "the program ended with ${rc:-nothing}, expected $1"
}
# A line the guest printed.
expect_line() { grep -Fqx -- "$1" "$W/guest.log" || fail "the guest did not print '$1'"; }

guest_script() { cat > "$W/run.sh"; echo "$W/run.sh"; }

# Settings file for /I=: the shipped one with KEY=VALUE pairs changed.
settings() {
  local out=$1; shift
  cp "$SRCDIR/assets/TREVILON.INI" "$out"
  local kv
  for kv in "$@"; do
    grep -q "^${kv%%=*} =" "$out" || fail "no key ${kv%%=*} in the settings"
    sed -i "s/^${kv%%=*} =.*/${kv%%=*} = ${kv#*=}/" "$out"
  done
}

# Sectors (512 bytes, 0-based) in which two files differ.
# The monitor lines that plug a USB drive holding image FILE in (its drive
# ID, its device IDdev), for a --schedule.
plug_usb() { printf 'drive_add 0 if=none,id=%s,format=raw,file=%s\ndevice_add usb-storage,bus=hc.0,drive=%s,removable=on,id=%sdev\n' "$1" "$2" "$1" "$1"; }
differing_sectors() { { cmp -l "$1" "$2" || true; } | awk '{ print int(($1 - 1) / 512) }' | sort -un; }

# --- the harness itself ------------------------------------------------------

c_usb_dd_read_write() {
  fat_disk "$W/disk.img" 1440; cp "$W/disk.img" "$W/orig.img"
  fat_disk "$W/other.img" 1440
  boot --usb "$W/disk.img" --put "$W/other.img" "$(guest_script <<'EOF'
echo "size=$(cat /sys/block/sda/size) removable=$(cat /sys/block/sda/removable)"
guest_io read /dev/sda 0 2880 /out/read.img && echo read-ok
guest_io write /dev/sda 0 other.img && echo write-ok
EOF
)"
  expect_line "size=2880 removable=1"; expect_line read-ok; expect_line write-ok
  same "$W/out/read.img" "$W/orig.img"
  same "$W/disk.img" "$W/other.img"
}

c_usb_write_protected_dd() {
  fat_disk "$W/disk.img" 1440; cp "$W/disk.img" "$W/orig.img"
  head -c 1474560 /dev/urandom > "$W/noise.img"
  boot --usb "$W/disk.img,ro" --put "$W/noise.img" "$(guest_script <<'EOF'
echo "ro=$(cat /sys/block/sda/ro)"
guest_io write /dev/sda 0 noise.img 2>/dev/null && echo write-ok || echo write-refused
guest_io read /dev/sda 0 2880 /out/read.img && echo read-ok
EOF
)"
  expect_line "ro=1"; expect_line write-refused; expect_line read-ok
  same "$W/disk.img" "$W/orig.img"
  same "$W/out/read.img" "$W/orig.img"
}

# blkdebug rules failing reads of the given 512-byte sectors with errno 61,
# which QEMU's SCSI disk answers with MEDIUM ERROR, unrecovered read error.
bad_sector_rules() {
  local out=$1 s; shift
  : > "$out"
  for s in "$@"; do
    printf '[inject-error]\nevent = "read_aio"\nerrno = "61"\nsector = "%s"\nonce = "off"\n\n' "$s" >> "$out"
  done
}

c_usb_bad_sector_dd() {
  fat_disk "$W/disk.img" 1440
  bad_sector_rules "$W/faults.ini" 100
  boot --usb "$W/disk.img,faults=$W/faults.ini" "$(guest_script <<'EOF'
for s in 99 100 101; do
  guest_io read /dev/sda $s 1 /out/s$s >/dev/null && echo "sector $s ok" || echo "sector $s failed"
done
guest_io read /dev/sda 90 18 /out/track >/dev/null || echo "track failed"
dmesg | grep -q 'Sense Key : Medium Error' && echo medium-error-seen
EOF
)"
  expect_line "sector 99 ok"; expect_line "sector 100 failed"; expect_line "sector 101 ok"; expect_line "track failed"
  expect_line medium-error-seen
  dd if="$W/disk.img" bs=512 skip=99 count=1 status=none | cmp - "$W/out/s99" || fail "sector 99 read wrong"
  dd if="$W/disk.img" bs=512 skip=101 count=1 status=none | cmp - "$W/out/s101" || fail "sector 101 read wrong"
}

c_scsi_debug_medium_error() {
  boot --scsi-debug "dev_size_mb=2 removable=1 opts=2 medium_error_start=100 medium_error_count=3" "$(guest_script <<'EOF'
echo "model=$(cat /sys/block/sda/device/model | tr -d ' ')"
for s in 99 100 102 103; do
  guest_io read /dev/sda $s 1 /tmp/s >/dev/null && echo "sector $s ok" || echo "sector $s failed"
done
EOF
)"
  expect_line "model=scsi_debug"
  expect_line "sector 99 ok"; expect_line "sector 100 failed"; expect_line "sector 102 failed"; expect_line "sector 103 ok"
}

c_usb_eject_change_dd() {
  fat_disk "$W/disk.img" 1440; fat_disk "$W/second.img" 1440
  cat > "$W/schedule" <<EOF
mark ready
eject -f usb0
mark gone
change usb0 $W/second.img raw
EOF
  boot --usb "$W/disk.img" --schedule "$W/schedule" "$(guest_script <<'EOF'
. /t/lib.sh
guest_io read /dev/sda 0 2880 /out/first.img && echo first-ok
mark ready
n=0; while [ "$(cat /sys/block/sda/size)" != 0 ] && [ $n -lt 100 ]; do guest_io read /dev/sda 0 1 /tmp/s >/dev/null 2>&1; sleep 0.1; n=$((n+1)); done
echo "empty size=$(cat /sys/block/sda/size)"
dd if=/dev/sda of=/dev/null bs=512 count=1 2>/dev/null && echo read-while-empty || echo no-medium
mark gone
n=0; until guest_io read /dev/sda 0 2880 /out/second.img >/dev/null 2>&1; do sleep 0.1; n=$((n+1)); [ $n -gt 100 ] && break; done
echo "second size=$(cat /sys/block/sda/size)"
EOF
)"
  expect_line first-ok; expect_line "empty size=0"; expect_line no-medium; expect_line "second size=2880"
  same "$W/out/first.img" "$W/disk.img"
  same "$W/out/second.img" "$W/second.img"
}

c_usb_eject_mid_write_dd() {
  head -c 1474560 /dev/zero > "$W/disk.img"
  head -c 1474560 /dev/urandom > "$W/noise.img"
  printf 'written usb0 400000\neject -f usb0\n' > "$W/schedule"
  boot --usb "$W/disk.img" --put "$W/noise.img" --schedule "$W/schedule" "$(guest_script <<'EOF'
guest_io write /dev/sda 0 noise.img && echo write-finished || echo write-stopped
EOF
)"
  expect_line write-stopped
  # What reached the medium is the start of what was written, and no more than that.
  local first; first=$(cmp "$W/disk.img" "$W/noise.img" | sed -n 's/.*byte \([0-9]*\).*/\1/p' || true)
  [ -n "$first" ] || fail "the whole write reached the medium"
  [ "$first" -gt 400000 ] || fail "the eject came before 400000 bytes (at $first)"
  cmp -n $((first - 1)) "$W/disk.img" "$W/noise.img" || fail "the written part differs"
  [ "$(tail -c +$((1474560 - 8192)) "$W/disk.img" | tr -d '\0' | wc -c)" = 0 ] || fail "the end of the medium was written"
  note "the eject stopped the write after $((first - 1)) bytes"
}

c_usb_hd64_and_mounted() {
  truncate -s 64M "$W/hd.img"
  fat_disk "$W/disk.img" 1440
  boot --usb "$W/hd.img" --usb "$W/disk.img" --vfat "$(guest_script <<'EOF'
n=0; until [ -b /dev/sdb ] || [ $n -gt 50 ]; do sleep 0.1; n=$((n+1)); done
for d in sda sdb; do echo "$d size=$(cat /sys/block/$d/size)"; done
fl=$(for d in sda sdb; do [ "$(cat /sys/block/$d/size)" = 2880 ] && echo $d; done)
mkdir -p /mnt && mount -t vfat /dev/$fl /mnt && echo mounted
ls -1 /mnt
grep -q "^/dev/$fl /mnt vfat" /proc/mounts && echo in-mounts
umount /mnt
EOF
)"
  grep -qx "sd[ab] size=131072" "$W/guest.log" || fail "no 64 MB device"
  expect_line mounted; expect_line in-mounts; expect_line ONE.BIN
}

fdc_dd() {
  local kb=$1 sectors=$(( $1 * 2 )) extra=()
  [ "$kb" = 2880 ] && extra=(--fdtype 288)
  fat_disk "$W/disk.img" "$kb"; cp "$W/disk.img" "$W/orig.img"
  fat_disk "$W/other.img" "$kb"
  boot --floppy "$W/disk.img" "${extra[@]}" --put "$W/other.img" "$(guest_script <<EOF
dd if=/dev/fd0 of=/out/read.img bs=512 2>/dev/null && echo read-ok
echo "read \$(stat -c %s /out/read.img)"
dd if=other.img of=/dev/fd0 bs=512 conv=fsync 2>/dev/null && echo write-ok
EOF
)"
  expect_line read-ok; expect_line write-ok; expect_line "read $((sectors * 512))"
  same "$W/out/read.img" "$W/orig.img"
  same "$W/disk.img" "$W/other.img"
}
c_fdc_dd_1440() { fdc_dd 1440; }
c_fdc_dd_720() { fdc_dd 720; }
c_fdc_dd_2880() { fdc_dd 2880; }

c_program_image_copy() {
  fat_disk "$W/src.img" 1440
  boot --put "$W/src.img:SRC.IMG" "$(guest_script <<'EOF'
. /t/lib.sh
trevilon --help | head -1
tv --disk-a SRC.IMG --disk-b blank:/out/OUT.IMG /AC /C2
EOF
)"
  expect_line "Usage: trevilon [HOST OPTIONS] [PROGRAM SWITCHES]"
  expect_rc 0
  same "$W/out/OUT.IMG" "$W/src.img"
  judge_fat "$W/out/OUT.IMG"
}

# --- the program with physical drives ----------------------------------------

c_usb_read_to_image() {
  fat_disk "$W/disk.img" 1440; cp "$W/disk.img" "$W/orig.img"
  boot --usb "$W/disk.img" "$(guest_script <<'EOF'
. /t/lib.sh
tv --disk-a /dev/sda --disk-b blank:/out/OUT.IMG /AC /C2
EOF
)"
  expect_rc 0
  same "$W/out/OUT.IMG" "$W/orig.img"
  same "$W/disk.img" "$W/orig.img"
  judge_fat "$W/out/OUT.IMG"
}

c_usb_write_from_image() {
  fat_disk "$W/src.img" 1440
  head -c 1474560 /dev/zero > "$W/disk.img"
  boot --usb "$W/disk.img" --put "$W/src.img:SRC.IMG" "$(guest_script <<'EOF'
. /t/lib.sh
tv --disk-a SRC.IMG --disk-b /dev/sda /AC /C2
EOF
)"
  expect_rc 0
  same "$W/disk.img" "$W/src.img"
  judge_fat "$W/disk.img"
}

# A write-protected medium as the target: the write itself is refused (no
# question about the target's files first), and the medium stays as it was.
write_protected_target() {
  local kind=$1 dev=$2
  fat_disk "$W/src.img" 1440
  fat_disk "$W/disk.img" 1440; cp "$W/disk.img" "$W/orig.img"
  boot "--$kind" "$W/disk.img,ro" --put "$W/src.img:SRC.IMG" "$(guest_script <<EOF
. /t/lib.sh
tv --set 28=0 --disk-a SRC.IMG --disk-b $dev /AC /C2 /E-
EOF
)"
  expect_rc 42
  same "$W/disk.img" "$W/orig.img"
}
c_usb_write_protected() { write_protected_target usb /dev/sda; }

# Two bad sectors in file data on different tracks.
BAD_SECTORS="100 1000"

c_usb_bad_sectors_stop() {
  fat_disk "$W/disk.img" 1440
  bad_sector_rules "$W/faults.ini" $BAD_SECTORS
  boot --usb "$W/disk.img,faults=$W/faults.ini" "$(guest_script <<'EOF'
. /t/lib.sh
tv --disk-a /dev/sda --disk-b blank:/out/OUT.IMG /AC /C2 /E-
EOF
)"
  expect_rc 46
}

c_usb_bad_sectors_ignore() {
  fat_disk "$W/disk.img" 1440
  bad_sector_rules "$W/faults.ini" $BAD_SECTORS
  # Disk prompts that wait for OK (no watching, no /C2), so that no prompt
  # can take the clicks meant for the error boxes. Prompts have OK (x 224 to
  # 304) and Cancel (328 to 408); the box of a CRC error has Retry (176 to
  # 256), Ignore (280 to 360) and Cancel, all at y 315 to 340. A click on OK
  # falls between the box's buttons, one on Ignore between the prompt's: the
  # pair serves whichever is open. One pair for each prompt and each box.
  settings "$W/WAIT.INI" 24=0
  local s i; : > "$W/ignore.scr"
  for i in 1 2 $BAD_SECTORS; do printf 'click 264 327\nclick 320 327\n' >> "$W/ignore.scr"; done
  boot --usb "$W/disk.img,faults=$W/faults.ini" --put "$W/ignore.scr:IGNORE.SCR" --put "$W/WAIT.INI" "$(guest_script <<'EOF'
. /t/lib.sh
tv --script IGNORE.SCR --disk-a /dev/sda --disk-b blank:/out/OUT.IMG /AC /I=C:\\WAIT.INI
EOF
)"
  expect_rc 0
  [ -f "$W/out/OUT.IMG" ] || fail "no copy came back"
  [ "$(stat -c %s "$W/out/OUT.IMG")" = 1474560 ] || fail "the copy has the wrong size"
  # A sector the device could not read cannot hold its data; all others must.
  local diff; diff=$(differing_sectors "$W/disk.img" "$W/out/OUT.IMG" | tr '\n' ' ')
  note "sectors that differ: ${diff:-none}"
  [ "$diff" = "$BAD_SECTORS " ] || fail "the sectors that differ are not the bad ones ($BAD_SECTORS)"
}

c_usb_eject_mid_copy() {
  fat_disk "$W/src.img" 1440
  head -c 1474560 /dev/zero > "$W/disk.img"
  printf 'written usb0 400000\neject -f usb0\n' > "$W/schedule"
  boot --usb "$W/disk.img" --put "$W/src.img:SRC.IMG" --schedule "$W/schedule" "$(guest_script <<'EOF'
. /t/lib.sh
tv --disk-a SRC.IMG --disk-b /dev/sda /AC /C2 /E-
EOF
)"
  local rc; rc=$(prog_rc)
  case $rc in 30|4[0-9]) ;; *) fail "the program ended with ${rc:-nothing}, expected a disk error (30, 40 to 49)" ;; esac
  cmp -s "$W/disk.img" "$W/src.img" && fail "the whole copy reached the medium despite the eject"
  # Every byte on the medium is the source's or still the blank's zero.
  local wrong; wrong=$({ cmp -l "$W/disk.img" "$W/src.img" || true; } | awk '$2 != 0' | wc -l)
  [ "$wrong" = 0 ] || fail "$wrong bytes on the medium are neither the source's nor untouched"
  # The eject came after 400000 bytes had been written: most of them file data.
  local written; written=$(od -An -v -tx1 -w512 "$W/disk.img" | grep -cv '^\( 00\)*$' || true)
  note "$written sectors of the copy reached the medium before the eject"
  [ "$written" -ge 500 ] || fail "only $written sectors reached the medium before the eject"
}

# Every byte of medium $1 is source $2's or still the blank's zero, and not
# all of the source is there.
partly_written() {
  cmp -s "$1" "$2" && fail "the whole copy reached $1"
  local wrong; wrong=$({ cmp -l "$1" "$2" || true; } | awk '$2 != 0' | wc -l)
  [ "$wrong" = 0 ] || fail "$wrong bytes on $1 are neither the source's nor untouched"
  note "$(od -An -v -tx1 -w512 "$1" | grep -cv '^\( 00\)*$' || true) sectors reached $1"
}

# A target drive that changes in the middle of the write pass ends it with
# "not ready" (49): nothing goes onto a disk that came in meanwhile, and no
# success is claimed for the one that went.
replug_mid_write() {
  local back=$1 wait=$2
  fat_disk "$W/src.img" 1440
  head -c 1474560 /dev/zero > "$W/target.img"
  fat_disk "$W/other.img" 1440; cp "$W/other.img" "$W/other-orig.img"
  local again=$W/other.img; [ "$back" = same ] && again=$W/target.img
  cat > "$W/schedule" <<EOF
written usb0 40960
device_del usbdev0
sleep $wait
$(plug_usb back "$again")
EOF
  boot --usb "$W/target.img" --put "$W/src.img:SRC.IMG" --schedule "$W/schedule" "$(guest_script <<'EOF'
. /t/lib.sh
tv --progress lines --disk-a SRC.IMG --disk-b /dev/sda /AC /C2 /E-
EOF
)"
  expect_line "trevilon: /dev/sda: the drive was unplugged"
  expect_rc 49
  partly_written "$W/target.img" "$W/src.img"
  same "$W/other.img" "$W/other-orig.img"
}
c_usb_replug_other_mid_write() { replug_mid_write other 0.3; }
c_usb_replug_same_mid_write() { replug_mid_write same 1; }

c_fdc_change_mid_write() {
  fat_disk "$W/src.img" 1440
  head -c 1474560 /dev/zero > "$W/target.img"
  fat_disk "$W/other.img" 1440; cp "$W/other.img" "$W/other-orig.img"
  # The door opens as cylinder 3 is written (QEMU counts no bytes for its
  # floppy drives: the program's line for the cylinder is the signal), and
  # another disk goes in. The program is held while that happens, so that a
  # loaded host's slow monitor cannot let it finish the disk first.
  cat > "$W/schedule" <<EOF
mark cylinder3
eject -f floppy0
change floppy0 $W/other.img raw
EOF
  boot --floppy "$W/target.img" --put "$W/src.img:SRC.IMG" --schedule "$W/schedule" "$(guest_script <<'EOF'
. /t/lib.sh
tv --progress lines --disk-a SRC.IMG --disk-b /dev/fd0 /AC /C2 /E- 2>&1 | while IFS= read -r l; do
  echo "$l"
  case $l in *"writing B: cylinder 3/"*)
    kill -STOP $(pidof trevilon); mark cylinder3; sleep 3; kill -CONT $(pidof trevilon) ;;
  esac
done
EOF
)"
  expect_rc 49
  partly_written "$W/target.img" "$W/src.img"
  same "$W/other.img" "$W/other-orig.img"
}

c_usb_change_at_prompt() {
  fat_disk "$W/src.img" 1440; cp "$W/src.img" "$W/orig.img"
  head -c 1474560 /dev/zero > "$W/target.img"
  # One drive for both: source A:, target A:; the target prompt watches for a
  # change. The swap must come once the prompt is up (it clears the change
  # line of the disk it finds): the whole source read, and 4 s for the prompt.
  settings "$W/ONE.INI" 2=0 12=0 24=1
  cat > "$W/schedule" <<EOF
read usb0 1474560
sleep 4
eject -f usb0
sleep 1
change usb0 $W/target.img raw
EOF
  boot --usb "$W/src.img" --put "$W/ONE.INI" --schedule "$W/schedule" "$(guest_script <<'EOF'
. /t/lib.sh
tv --drive-b none --disk-a /dev/sda /AC /C1 /E- /I=C:\\ONE.INI
EOF
)"
  expect_rc 0
  same "$W/target.img" "$W/orig.img"
  same "$W/src.img" "$W/orig.img"
  judge_fat "$W/target.img"
}

# One-drive copy; at the target prompt the USB drive is pulled out, a 64 MB
# stick is plugged in under its name (refused, untouched), pulled out, and
# the drive comes back with the target disk in: the program takes it up as a
# fresh drive and writes the copy onto it.
c_usb_replug_at_prompt() {
  fat_disk "$W/src.img" 1440; cp "$W/src.img" "$W/orig.img"
  head -c 1474560 /dev/zero > "$W/target.img"
  head -c 67108864 /dev/urandom > "$W/hd.img"; cp "$W/hd.img" "$W/hd-orig.img"
  settings "$W/ONE.INI" 2=0 12=0 24=1
  cat > "$W/schedule" <<EOF
mark prompt
device_del usbdev0
mark unplugged
$(plug_usb stick $W/hd.img)
mark refused
device_del stickdev
sleep 2
$(plug_usb target $W/target.img)
EOF
  boot --usb "$W/src.img" --put "$W/ONE.INI" --schedule "$W/schedule" --timeout 200 "$(guest_script <<'EOF'
. /t/lib.sh
TV_TIMEOUT=150 tv --drive-b none --disk-a /dev/sda /AC /C1 /E- /I=C:\\ONE.INI 2>&1 | while IFS= read -r l; do
  echo "$l"
  case $l in
    *"message 22"*) mark prompt ;;
    *"the drive was unplugged") mark unplugged ;;
    *"is not taken"*) mark refused ;;
  esac
done
EOF
)"
  expect_line "trevilon: /dev/sda: the drive was unplugged"
  expect_line "trevilon: /dev/sda: a device plugged in there is not taken: holds 67.1 MB, more than a diskette (4 MB at most): not a floppy drive"
  expect_line "trevilon: /dev/sda: plugged in again: USB floppy QEMU QEMU HARDDISK, SCSI commands"
  expect_rc 0
  same "$W/target.img" "$W/orig.img"
  same "$W/src.img" "$W/orig.img"
  same "$W/hd.img" "$W/hd-orig.img"
  judge_fat "$W/target.img"
}

# The source prompt waits for a change (/C0); the drive is pulled out and
# plugged in again with a second disk: that disk is what the copy reads.
c_usb_replug_read() {
  fat_disk "$W/first.img" 1440; cp "$W/first.img" "$W/first-orig.img"
  fat_disk "$W/second.img" 1440; cp "$W/second.img" "$W/second-orig.img"
  cat > "$W/schedule" <<EOF
mark prompt
device_del usbdev0
mark unplugged
$(plug_usb second $W/second.img)
EOF
  boot --usb "$W/first.img" --schedule "$W/schedule" --timeout 200 "$(guest_script <<'EOF'
. /t/lib.sh
TV_TIMEOUT=150 tv --disk-a /dev/sda --feed-b 'blank:/out/OUT??.IMG*1' /AC /E- 2>&1 | while IFS= read -r l; do
  echo "$l"
  case $l in
    *"message 21"*) mark prompt ;;
    *"the drive was unplugged") mark unplugged ;;
  esac
done
EOF
)"
  expect_line "trevilon: /dev/sda: the drive was unplugged"
  expect_line "trevilon: /dev/sda: plugged in again: USB floppy QEMU QEMU HARDDISK, SCSI commands"
  expect_rc 0
  same "$W/out/OUT01.IMG" "$W/second-orig.img"
  same "$W/second.img" "$W/second-orig.img"
  same "$W/first.img" "$W/first-orig.img"
  judge_fat "$W/out/OUT01.IMG"
}

c_usb_file_manager_delete() {
  fat_disk "$W/disk.img" 1440
  local before; before=$(MTOOLS_SKIP_CHECK=1 mdir -b -i "$W/disk.img" :: | wc -l)
  # The file manager opens on A: listing every file; one selected, Delete (four Tabs on from
  # the list), the question confirmed, the disk work waited for, then out.
  printf '%s\n' 'wait 300' 'click 320 358' 'wait 500' 'key Down' 'key Down' 'key Tab' 'key Tab' 'key Tab' \
    'key Tab' 'key Enter' 'wait 300' 'key Enter' 'wait 15000' 'key Esc' 'key Esc' > "$W/FM.SCRIPT"
  boot --usb "$W/disk.img" --put "$W/FM.SCRIPT" "$(guest_script <<'EOF'
. /t/lib.sh
tv --set '45=*.*' --set '50=A:\' --disk-a /dev/sda --script /t/in/FM.SCRIPT
EOF
)"
  local after; after=$(MTOOLS_SKIP_CHECK=1 mdir -b -i "$W/disk.img" :: | wc -l)
  [ "$after" -eq $((before - 1)) ] || fail "the disk holds $after files, expected $((before - 1))"
  judge_fat "$W/disk.img"
}

# Each sector begins "LBA%05u": the device tests check every track read.
tagged_disk() {
  local img=$1 n=$2 i
  rm -f "$img"
  for ((i = 0; i < n; i++)); do printf 'LBA%05u' "$i"; head -c 504 /dev/zero; done > "$img"
}

# test_realdrive's RealDevice cases against the guest's drive.
realdevice() {
  local kind=$1 dev=$2 layouts=$3
  tagged_disk "$W/disk.img" 2880
  # Without its debug information: the guest's memory holds the whole
  # initramfs, and a sanitizer build of the tests is large.
  strip --strip-debug -o "$W/test_realdrive" "$BUILD/tests/test_realdrive"
  boot "--$kind" "$W/disk.img" --put "$W/test_realdrive" "$(guest_script <<EOF
export TREVILON_REALDRIVE_DEVICE=$dev TREVILON_REALDRIVE_SCRATCH=1 TREVILON_REALDRIVE_TAGGED=1 TREVILON_REALDRIVE_LAYOUTS=$layouts
/t/in/test_realdrive --gtest_color=no --gtest_filter='RealDevice.*'
echo "rc=\$?"
EOF
)"
  expect_rc 0
  # The cases that need a fault or a second disk skip here: at least the
  # reads, the busy check, a written run and a format must have run.
  local passed; passed=$(sed -n 's/.*PASSED .*\] \([0-9]*\) test.*/\1/p' "$W/guest.log" | tail -1)
  [ "${passed:-0}" -ge 4 ] || fail "only ${passed:-0} device tests ran"
}
c_realdevice_usb() { realdevice usb /dev/sda 0; }
c_realdevice_fdc() { realdevice floppy /dev/fd0 1; }

c_usb_format_unsupported() {
  fat_disk "$W/disk.img" 1440; cp "$W/disk.img" "$W/orig.img"
  # Full format (mode 2) in the extra-sector layout (1): 19 sectors a track,
  # which a USB drive cannot lay down.
  settings "$W/XS.INI" 75=1 77=2 89=0
  boot --usb "$W/disk.img" --put "$W/XS.INI" "$(guest_script <<'EOF'
. /t/lib.sh
tv --disk-a /dev/sda /AF /C2 /E- /I=C:\\XS.INI
EOF
)"
  expect_rc 40
  same "$W/disk.img" "$W/orig.img"
}

c_usb_hd64_refused() {
  fat_disk "$W/src.img" 1440
  head -c 67108864 /dev/urandom > "$W/hd.img"; cp "$W/hd.img" "$W/orig.img"
  boot --usb "$W/hd.img" --put "$W/src.img:SRC.IMG" "$(guest_script <<'EOF'
. /t/lib.sh
tv --disk-a SRC.IMG --disk-b /dev/sda /AC /C2 /E-
EOF
)"
  expect_rc 2
  same "$W/hd.img" "$W/orig.img"
}

c_usb_mounted_refused() {
  fat_disk "$W/src.img" 1440
  fat_disk "$W/disk.img" 1440; cp "$W/disk.img" "$W/orig.img"
  boot --usb "$W/disk.img" --vfat --put "$W/src.img:SRC.IMG" "$(guest_script <<'EOF'
. /t/lib.sh
mkdir -p /mnt && mount -t vfat -o ro /dev/sda /mnt && echo mounted
tv --disk-a SRC.IMG --disk-b /dev/sda /AC /C2 /E-
umount /mnt
EOF
)"
  expect_line mounted
  expect_rc 2
  same "$W/disk.img" "$W/orig.img"
}

# Copies a FAT disk behind $1 to a blank disk behind $2 (usb or floppy) in
# the guest: the target ends as the source was, the source unchanged.
drive_to_drive() {
  local a b
  case "$1-$2" in
    usb-usb) a=sda b=sdb ;;
    floppy-floppy) a=fd0 b=fd1 ;;
    usb-floppy) a=sda b=fd0 ;;
    *) fail "no devices for $1 to $2" ;;
  esac
  fat_disk "$W/src.img" 1440; cp "$W/src.img" "$W/orig.img"
  head -c 1474560 /dev/zero > "$W/disk.img"
  head -c 512 "$W/src.img" > "$W/boot.bin"
  boot "--$1" "$W/src.img" "--$2" "$W/disk.img" --put "$W/boot.bin" "$(guest_script <<EOF
. /t/lib.sh
a=$a; b=$b
n=0; until { [ -b /dev/\$a ] && [ -b /dev/\$b ]; } || [ \$n -gt 50 ]; do sleep 0.1; n=\$((n+1)); done
# Two USB drives come up in either order: the source is the one with its boot sector.
if [ $1 = usb ] && [ $2 = usb ]; then
  guest_io read /dev/sda 0 1 /tmp/s0 && cmp -s /tmp/s0 boot.bin && { a=sda; b=sdb; } || { a=sdb; b=sda; }
fi
echo "source on \$a"
tv --disk-a /dev/\$a --disk-b /dev/\$b /AC /C2
EOF
)"
  expect_rc 0
  same "$W/disk.img" "$W/orig.img"
  same "$W/src.img" "$W/orig.img"
  judge_fat "$W/disk.img"
}

c_usb_to_usb() { drive_to_drive usb usb; }
c_fdc_to_fdc() { drive_to_drive floppy floppy; }
c_usb_to_fdc() { drive_to_drive usb floppy; }

c_fdc_write_protected() { write_protected_target floppy /dev/fd0; }

# Formats the disk behind $1 (--usb or --floppy) as the device $2 in the guest.
format_case() {
  fat_disk "$W/disk.img" 1440
  # Full format, 1.44 MB, no question about the files, a fixed label and serial.
  settings "$W/FMT.INI" 71=0 73=2 77=2 80=GUESTDISK 82=1234-5678 89=0 93=0
  boot "$1" "$W/disk.img" --put "$W/FMT.INI" "$(guest_script <<EOF
. /t/lib.sh
tv --disk-a $2 /AF /C2 /E- /I=C:\\\\FMT.INI
EOF
)"
  expect_rc 0
  [ "$(stat -c %s "$W/disk.img")" = 1474560 ] || fail "the medium changed its size"
  fsck.fat -n "$W/disk.img" >"$W/fsck.log" 2>&1 || { cat "$W/fsck.log"; fail "fsck.fat -n rejects the formatted disk"; }
  mdir -i "$W/disk.img" :: >"$W/mdir.log" 2>&1 || true
  cat "$W/mdir.log"
  grep -q 'Volume in drive : is GUESTDISK' "$W/mdir.log" || fail "the label is not GUESTDISK"
  grep -q 'Serial Number is 1234-5678' "$W/mdir.log" || fail "the serial number is not 1234-5678"
  grep -q 'ONE *BIN' "$W/mdir.log" && fail "the old files are still there"
  return 0
}
c_usb_format() { format_case --usb /dev/sda; }
c_fdc_format() { format_case --floppy /dev/fd0; }

fdc_extra() { [ "$1" = 2880 ] && echo "--fdtype 288" || true; }
# The virtual drive that holds the image: one that takes the image's disks.
image_drive() { [ "$2" = 2880 ] && echo "--drive-$1 2.88M" || true; }

fdc_read() {
  local kb=$1
  fat_disk "$W/disk.img" "$kb"; cp "$W/disk.img" "$W/orig.img"
  # shellcheck disable=SC2046
  boot --floppy "$W/disk.img" $(fdc_extra "$kb") "$(guest_script <<EOF
. /t/lib.sh
tv $(image_drive b "$kb") --disk-a /dev/fd0 --disk-b blank:/out/OUT.IMG /AC /C2
EOF
)"
  expect_rc 0
  same "$W/out/OUT.IMG" "$W/orig.img"
  same "$W/disk.img" "$W/orig.img"
  judge_fat "$W/out/OUT.IMG"
}

fdc_write() {
  local kb=$1
  fat_disk "$W/src.img" "$kb"
  head -c $((kb * 1024)) /dev/zero > "$W/disk.img"
  # shellcheck disable=SC2046
  boot --floppy "$W/disk.img" $(fdc_extra "$kb") --put "$W/src.img:SRC.IMG" "$(guest_script <<EOF
. /t/lib.sh
tv $(image_drive a "$kb") --disk-a SRC.IMG --disk-b /dev/fd0 /AC /C2
EOF
)"
  expect_rc 0
  same "$W/disk.img" "$W/src.img"
  judge_fat "$W/disk.img"
}
c_fdc_read_1440() { fdc_read 1440; }
c_fdc_write_1440() { fdc_write 1440; }
c_fdc_read_720() { fdc_read 720; }
c_fdc_write_720() { fdc_write 720; }
c_fdc_read_2880() { fdc_read 2880; }
c_fdc_write_2880() { fdc_write 2880; }

# --- what the program says of its physical drives ---------------------------

CASES="$CASES
list_drives                device   --list-drives shows two identical USB drives by port, a PC drive, a refused stick; one drive twice is refused
usb_target_protected_early device   a write-protected USB target is said when the copy starts, before the source is read
usb_target_rights_early    device   a USB target the user may only read: the rights are said at the start, at the copy's start and at the end (42)
usb_format_unlisted_said   device   a layout the USB drive does not list is said, the format ends with 40; a 2.88M drive type is warned about
"

# Lines of the guest's output between `== NAME` and the next `== ` line.
section() { awk -v s="== $1" '$0 == s { on = 1; next } /^== / { on = 0 } on' "$W/guest.log"; }
# The number of the first line of the guest's output holding TEXT.
line_of() { grep -nF -- "$1" "$W/guest.log" | head -1 | cut -d: -f1; }

c_list_drives() {
  fat_disk "$W/one.img" 1440; fat_disk "$W/two.img" 1440; fat_disk "$W/fd.img" 1440
  head -c 67108864 /dev/zero > "$W/stick.img"
  for f in one two fd stick; do cp "$W/$f.img" "$W/$f-orig.img"; done
  printf 'mark listed\neject -f usb0\n' > "$W/schedule"
  boot --usb "$W/one.img" --usb "$W/two.img,ro" --usb "$W/stick.img" --floppy "$W/fd.img" --schedule "$W/schedule" \
    "$(guest_script <<'EOF'
. /t/lib.sh
n=0; until [ -b /dev/sdc ] || [ $n -gt 50 ]; do sleep 0.1; n=$((n+1)); done
echo "== first"
trevilon --list-drives; echo "rc=$?"
mark listed
n=0; until trevilon --list-drives | grep -q '^    disk: *none$' || [ $n -gt 50 ]; do sleep 0.2; n=$((n+1)); done
echo "== second"
trevilon --list-drives; echo "rc=$?"
echo "== twice"
fl=$(for d in sda sdb sdc; do [ "$(cat /sys/block/$d/size)" != 131072 ] && echo $d; done | tail -1)
ln -s /dev/$fl /tmp/drive
tv --disk-a /dev/$fl --disk-b /dev/$fl /AC /C2
tv --disk-a /dev/$fl --disk-b /tmp/drive /AC /C2
echo "fl=$fl"
EOF
)"
  local first; first=$(section first)
  echo "$first" | grep -qx 'rc=0' || fail "--list-drives did not end with 0"
  [ "$(echo "$first" | grep -c '^/dev/sd[a-c]: USB floppy drive, QEMU QEMU HARDDISK$')" = 2 ] || fail "not two USB floppy drives listed"
  local ports; ports=$(echo "$first" | sed -n 's/^    port: *\(USB port [0-9.-]*\),.*/\1/p' | sort -u | wc -l)
  [ "$ports" = 2 ] || fail "the two USB drives are not told apart by their ports"
  echo "$first" | grep -qx '    disk:        1.44 MB (18 sectors a track at 500 kbit/s)' || fail "no writable 1.44 MB disk listed"
  echo "$first" | grep -qx '    disk:        1.44 MB (18 sectors a track at 500 kbit/s), write-protected' ||
    fail "the write-protected disk is not listed as such"
  echo "$first" | grep -qx '/dev/fd0: PC floppy drive, 1.44 MB 3.5-inch drive (CMOS type 4)' || fail "no PC floppy drive listed"
  echo "$first" | grep -qx "    port:        drive 0 of the PC's floppy controller" || fail "the PC drive has no controller place"
  echo "$first" | grep -qx '    disk:        a diskette is in' || fail "the PC drive's disk is not seen"
  echo "$first" | grep -q '^/dev/sd[a-c] (QEMU QEMU HARDDISK): holds 67.1 MB, more than a diskette (4 MB at most): not a floppy drive$' ||
    fail "the 64 MB stick is not listed as refused"
  local second; second=$(section second)
  echo "$second" | grep -qx '    disk:        none' || fail "the drive whose medium was taken out is not listed empty"
  local fl; fl=$(sed -n 's/^fl=//p' "$W/guest.log")
  expect_line "trevilon: --disk-a /dev/$fl and --disk-b /dev/$fl name the same drive; give it to one of them (a copy with one drive swaps its disks in that drive)"
  expect_line "trevilon: --disk-a /dev/$fl and --disk-b /tmp/drive name the same drive; give it to one of them (a copy with one drive swaps its disks in that drive)"
  [ "$(grep -cx 'rc=2' "$W/guest.log")" = 2 ] || fail "the same drive twice did not end with 2 both times"
  for f in one two fd stick; do same "$W/$f.img" "$W/$f-orig.img"; done
}

c_usb_target_protected_early() {
  fat_disk "$W/src.img" 1440
  fat_disk "$W/disk.img" 1440; cp "$W/disk.img" "$W/orig.img"
  boot --usb "$W/disk.img,ro" --put "$W/src.img:SRC.IMG" "$(guest_script <<'EOF'
. /t/lib.sh
tv --progress lines --set 28=0 --disk-a SRC.IMG --disk-b /dev/sda /AC /C2 /E-
EOF
)"
  expect_rc 42
  local said read
  said=$(line_of "trevilon: the copy's target B: (/dev/sda) holds a write-protected diskette: the copy cannot be written onto it; put in a writable one")
  read=$(line_of "trevilon: reading A: cylinder 79")
  [ -n "$said" ] || fail "the write-protected target was not said"
  [ -n "$read" ] || fail "no reading of the last cylinder in the output"
  [ "$said" -lt "$read" ] || fail "the write-protected target was said only after the source was read (line $said, read $read)"
  same "$W/disk.img" "$W/orig.img"
}

c_usb_target_rights_early() {
  fat_disk "$W/src.img" 1440
  fat_disk "$W/disk.img" 1440; cp "$W/disk.img" "$W/orig.img"
  boot --usb "$W/disk.img" --put "$W/src.img:SRC.IMG" "$(guest_script <<'EOF'
. /t/lib.sh
echo 'u:x:1000:1000::/tmp:/bin/sh' >> /etc/passwd; echo 'u:x:1000:' >> /etc/group
chmod 0644 /dev/sda
su -p u -c '. /t/lib.sh; tv --progress lines --set 28=0 --disk-a SRC.IMG --disk-b /dev/sda /AC /C2 /E-'
EOF
)"
  expect_rc 42
  local hint="join group disk (sudo usermod -aG disk \$USER, then log in again) or add a udev rule giving you the device"
  expect_line "trevilon: B: is /dev/sda: USB floppy QEMU QEMU HARDDISK, SCSI commands, read-only"
  expect_line "trevilon: /dev/sda: you may read this drive but not write to it, so its disks count as write-protected: $hint"
  expect_line "trevilon: the copy's target B: (/dev/sda) cannot be written: you may not write to the device; $hint"
  expect_line "trevilon: /dev/sda counts as write-protected because you may not write to the device, whatever the diskette's tab: $hint"
  local said read why end
  said=$(line_of "trevilon: the copy's target B: (/dev/sda) cannot be written")
  read=$(line_of "trevilon: reading A: cylinder 79")
  why=$(line_of "trevilon: /dev/sda counts as write-protected")
  end=$(line_of "trevilon: exit code 42")
  [ "$said" -lt "$read" ] || fail "the rights were said only after the source was read"
  [ "$read" -lt "$why" ] && [ "$why" -lt "$end" ] || fail "the reason is not said as the run ends"
  same "$W/disk.img" "$W/orig.img"
}

c_usb_format_unlisted_said() {
  fat_disk "$W/disk.img" 1440; cp "$W/disk.img" "$W/orig.img"
  # Full format (mode 2) in the extra-sector layout (1), which no USB drive lists.
  settings "$W/XS.INI" 75=1 77=2 89=0
  boot --usb "$W/disk.img" --put "$W/XS.INI" "$(guest_script <<'EOF'
. /t/lib.sh
tv --progress lines --disk-a /dev/sda /AF /C2 /E- /I=C:\\XS.INI
tv --drive-a 2.88M --disk-a /dev/sda '/?'
EOF
)"
  local only="the layouts it is taken to make (it lists none): 1.44 MB (18 sectors a track at 500 kbit/s), 720 KB (9 sectors a track at 250 kbit/s)"
  local said end
  said=$(grep -nF "trevilon: /dev/sda: this drive formats only $only; not " "$W/guest.log" | grep -F ": the format is refused before anything is sent to the drive" | head -1 | cut -d: -f1)
  end=$(line_of "trevilon: exit code 40")
  [ -n "$said" ] || fail "the layouts the drive makes were not said"
  [ -n "$end" ] || fail "the format did not end with 40"
  [ "$said" -lt "$end" ] || fail "the layouts were said only after the run ended"
  expect_line "trevilon: --drive-a 2.88M: /dev/sda reads and formats only $only; the 2.88 MB disks of that drive type cannot be read or made in it"
  [ "$(sed -n 's/^rc=\([0-9]*\)$/\1/p' "$W/guest.log" | head -1)" = 40 ] || fail "the format did not end with 40"
  same "$W/disk.img" "$W/orig.img"
}

# --- the duplication tower on three USB drives --------------------------------

CASES="$CASES
usb_tower                  device   --tower onto three USB drives, two disks each swapped through the monitor: every written disk is the source, the write-protected drive's disks refused there while the others go on
"

# Three USB drives, the third write-protected (QEMU keeps a drive's
# read-only mode across a change). Each drive's first disk is in at the
# start; the second goes in once the tower has logged the first. The
# protected drive's second disk is refused before the last copy starts, so
# that the count of four stops a drive that waits rather than one at work.
c_usb_tower() {
  fat_disk "$W/src.img" 1440
  local d
  for d in a0 a1 b0 b1; do head -c 1474560 /dev/zero > "$W/$d.img"; done
  for d in c0 c1; do fat_disk "$W/$d.img" 1440; cp "$W/$d.img" "$W/$d-orig.img"; done
  cat > "$W/schedule" <<EOF
mark usb2-1
eject -f usb2
sleep 1
change usb2 $W/c1.img raw
mark usb0-1
eject -f usb0
sleep 1
change usb0 $W/a1.img raw
mark usb2-2
mark usb1-1
eject -f usb1
sleep 1
change usb1 $W/b1.img raw
EOF
  boot --usb "$W/a0.img" --usb "$W/b0.img" --usb "$W/c0.img,ro" --put "$W/src.img:SRC.IMG" --schedule "$W/schedule" \
    --timeout 200 "$(guest_script <<'EOF'
. /t/lib.sh
n=0; until [ -b /dev/sdc ] || [ $n -gt 50 ]; do sleep 0.1; n=$((n+1)); done
# The drive behind each device, by its USB port (usb0 is on port 1).
for s in sda sdb sdc; do
  port=$(readlink -f /sys/block/$s/device | sed -n 's,.*/[0-9]*-\([0-9]*\):1\.0/.*,\1,p')
  echo "drive $s usb$((port - 1)) ro=$(cat /sys/block/$s/ro)"
  eval "usb_$s=usb$((port - 1))"
done
rm -rf /tmp/pdir
# Each disk the tower logs is marked for the schedule by its drive's ID
# and count. No question about the files on a target (28=0).
{ timeout 150 trevilon --tower SRC.IMG --copies 4 --tower-log /out/tower.log --progress=json --program-dir /tmp/pdir \
    --set 28=0 /dev/sda /dev/sdb /dev/sdc; echo "rc=$?"; } 2>&1 | while IFS= read -r l; do
  case $l in *'"event":"cylinder"'*) continue ;; esac
  echo "$l"
  case $l in '{"event":"disk"'*)
    s=$(echo "$l" | sed -n 's,.*"drive":"/dev/\(sd[a-c]\)".*,\1,p')
    eval "u=\$usb_$s; k=\$((\${n_$s:-0} + 1)); n_$s=\$k"
    mark "$u-$k" ;;
  esac
done
EOF
)"
  local ro; ro=$(sed -n 's/^drive \(sd[a-c]\) usb2 ro=1$/\1/p' "$W/guest.log")
  [ -n "$ro" ] || fail "the write-protected drive usb2 was not found in the guest"
  expect_rc 42
  [ -f "$W/out/tower.log" ] || fail "no tower log came back"
  cat "$W/out/tower.log"
  # One line a disk: two good on each writable drive, two refused on the protected one.
  [ "$(wc -l < "$W/out/tower.log")" = 6 ] || fail "the log does not hold six disks"
  local s good refused
  for s in sda sdb sdc; do
    good=$(grep -c "\"drive\":\"/dev/$s\",\"disk\":\"disk [12]\",\"result\":\"good\",\"exit\":0," "$W/out/tower.log" || true)
    refused=$(grep -c "\"drive\":\"/dev/$s\",\"disk\":\"disk [12]\",\"result\":\"refused\",\"exit\":42,\"reason\":\"message 42: The disk is write-protected.\"" "$W/out/tower.log" || true)
    if [ "$s" = "$ro" ]; then
      [ "$good/$refused" = 0/2 ] || fail "/dev/$s (write-protected): $good good, $refused refused; expected 0 and 2"
    else
      [ "$good/$refused" = 2/0 ] || fail "/dev/$s: $good good, $refused refused; expected 2 and 0"
    fi
  done
  # The others went on copying after the refusal.
  local first_refused last_good
  first_refused=$(grep -n '"result":"refused"' "$W/out/tower.log" | head -1 | cut -d: -f1)
  last_good=$(grep -n '"result":"good"' "$W/out/tower.log" | tail -1 | cut -d: -f1)
  [ "$first_refused" -lt "$last_good" ] || fail "no copy was made after the first refusal"
  expect_line '{"event":"tower_end","exit":42,"good":4,"refused":2,"abandoned":0}'
  for d in a0 a1 b0 b1; do same "$W/$d.img" "$W/src.img"; judge_fat "$W/$d.img"; done
  for d in c0 c1; do same "$W/$d.img" "$W/$d-orig.img"; done
}

# --- driver ------------------------------------------------------------------

# Missing tools skip the guest tests, except in CI, which installs them.
unavailable() {
  if [ -n "${CI:-}" ]; then echo "FAIL: $* (CI installs it: see .ci/run)" >&2; exit 1; fi
  echo "SKIP: $*"; exit 77
}

# A program that takes devices refuses /dev/null as not a drive's device;
# one that does not calls it not a regular file.
program_takes_devices() {
  [ "${TREVILON_GUEST_DEVICES:-}" = 1 ] && return 0
  local d said; d=$(mktemp -d)
  said=$("$BUILD/src/trevilon" --headless --program-dir "$d/p" --disk-a /dev/null /? 2>&1 </dev/null || true)
  rm -rf "$d"
  case $said in *[Dd]evice*) return 0 ;; *) return 1 ;; esac
}

case ${1:-} in
  list) echo "$CASES" | awk 'NF { print $1 }' ;;
  run)
    NAME=${2:?case}; BUILD=$(cd "${3:?build dir}" && pwd)
    row=$(echo "$CASES" | awk -v n="$NAME" '$1 == n')
    [ -n "$row" ] || { echo "no case $NAME" >&2; exit 2; }
    SRCDIR=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$BUILD/CMakeCache.txt")
    CACHE=$BUILD/tests/hardware/cache
    for t in qemu-system-x86_64 socat cpio mkfs.fat mcopy fsck.fat; do
      command -v "$t" >/dev/null || PATH=$PATH:/usr/sbin:/sbin command -v "$t" >/dev/null || unavailable "$t is not installed"
    done
    export PATH=$PATH:/usr/sbin:/sbin
    [ -f "$CACHE/base.cpio" ] || unavailable "no guest kernel in $CACHE (guest_prepare could not fetch it)"
    if [ "$(echo "$row" | awk '{ print $2 }')" = device ] && ! program_takes_devices; then
      echo "SKIP: the program does not take devices yet (--disk-a /dev/null is refused as a file)"; exit 77
    fi
    W=$BUILD/tests/hardware/work/$NAME
    rm -rf "$W"; mkdir -p "$W"
    echo "== $row"
    "c_$NAME"
    # A failed case keeps its media, logs and console for a look.
    rm -rf "$W"
    echo "PASS: $NAME" ;;
  *) sed -n '2,16p' "$0"; exit 2 ;;
esac
