#!/bin/sh
# Builds the Debian package and checks it as a user would meet it: unpacked
# into an empty directory, run from there headless on a copy job (its first
# run fills a new program directory from share/trevilon), its manual page
# rendered, its desktop entry validated, lintian run on it.
#   packaging/package-check.sh [BUILD_DIR]   (default: build, configured already)
set -eu
build=${1:-build}
src=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "package-check: $*" >&2; exit 1; }

cmake --build "$build"
(cd "$build" && cpack -G DEB) >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/trevilon_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "cpack did not write $deb"
echo "== $deb"
dpkg-deb -f "$deb" Package Version Depends

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/root"
dpkg-deb -x "$deb" "$tmp/root"
for f in usr/bin/trevilon usr/share/trevilon/TREVILON.INI usr/share/trevilon/TREVILON.LNG \
         usr/share/trevilon/DEUTSCH.LNG usr/share/trevilon/trevilon.dat usr/share/trevilon/SAMPLE.IMG \
         usr/share/trevilon/sample/README.TXT usr/share/man/man1/trevilon.1.gz \
         usr/share/applications/trevilon.desktop usr/share/icons/hicolor/48x48/apps/trevilon.png \
         usr/share/doc/trevilon/copyright usr/share/doc/trevilon/changelog.gz usr/share/doc/trevilon/README.md; do
  [ -f "$tmp/root/$f" ] || fail "the package lacks $f"
done

# Run where it lies, moved after unpacking, by a user who has never run it.
mv "$tmp/root" "$tmp/unpacked"
exe=$tmp/unpacked/usr/bin/trevilon
[ "$("$exe" --version | head -n 1)" = "trevilon $version" ] || fail "--version does not begin 'trevilon $version'"
cmp "$src/README.md" "$tmp/unpacked/usr/share/doc/trevilon/README.md" || fail "the package's README.md is not the source tree's"
mkdir "$tmp/home" "$tmp/work"
export HOME="$tmp/home"
unset XDG_CONFIG_HOME
export MTOOLS_SKIP_CHECK=1
mkfs=$(command -v mkfs.fat || echo /usr/sbin/mkfs.fat)
"$mkfs" -C -n PACKAGE -i 12345678 "$tmp/work/SRC.img" 1440 >/dev/null
printf 'a file on the source disk\r\n' > "$tmp/work/HELLO.TXT"
mcopy -i "$tmp/work/SRC.img" "$tmp/work/HELLO.TXT" ::/
code=0
(cd "$tmp/work" && "$exe" --headless --pacing warp --timeout 10 --disk-a SRC.img --disk-b blank:OUT.img /AC /C2) ||
  code=$?
[ "$code" -eq 0 ] || fail "the copy job ended with exit code $code"
cmp "$tmp/work/SRC.img" "$tmp/work/OUT.img" || fail "the copy differs from its source"
fsck.fat -n "$tmp/work/OUT.img" >/dev/null || fail "fsck.fat finds faults in the copy"
[ "$(mtype -i "$tmp/work/OUT.img" ::/HELLO.TXT)" = "$(cat "$tmp/work/HELLO.TXT")" ] || fail "the copy's file differs"
prog=$HOME/.config/trevilon
for f in TREVILON.INI TREVILON.LNG DEUTSCH.LNG trevilon.dat SAMPLE.IMG; do
  cmp "$tmp/unpacked/usr/share/trevilon/$f" "$prog/$f" || fail "the first run did not copy $f into $prog"
done
echo "copy job from the unpacked package: exit 0, copy equals source, program directory filled"

# The manual page renders without a complaint from man or groff.
LC_ALL=C MANWIDTH=80 man --warnings -l "$tmp/unpacked/usr/share/man/man1/trevilon.1.gz" >"$tmp/man.txt" 2>"$tmp/man.err" ||
  fail "man -l failed: $(cat "$tmp/man.err")"
[ ! -s "$tmp/man.err" ] || fail "man -l warns: $(cat "$tmp/man.err")"
grep -q -- '--disk-a' "$tmp/man.txt" || fail "the rendered manual page lacks the options"
# Beside --help: the program's switches, the jobs, the exit codes and the rest.
for section in 'PROGRAM SWITCHES' EXAMPLES 'EXIT STATUS' SETTINGS SCRIPTS 'PHYSICAL DRIVES' FILES; do
  grep -q "^$section\$" "$tmp/man.txt" || fail "the rendered manual page has no $section section"
done
for switch in /AC /AF /C0 /C1 /C2 /E+ '/S+, /S-' '/+, /0, /-' /I= /L=; do
  grep -q -F -- "$switch" "$tmp/man.txt" || fail "the rendered manual page does not explain $switch"
done
echo "man -l: $(wc -l < "$tmp/man.txt") lines, no warnings"

if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate "$tmp/unpacked/usr/share/applications/trevilon.desktop" 2>&1) || fail "$out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
  echo "desktop-file-validate: clean"
fi

# lintian: no error; warnings and notes are shown.
lintian --display-info --pedantic "$deb" > "$tmp/lintian.txt" 2>&1 || true
grep -E '^[EWIPXO]: ' "$tmp/lintian.txt" || true
! grep -q '^E: ' "$tmp/lintian.txt" || fail "lintian reports errors on $deb"
grep -q '^E:\|^W:' "$tmp/lintian.txt" || echo "lintian: no error, no warning"
echo "package check passed"
