#!/bin/sh
# The window shows what a headless screenshot records: the demo screen is
# painted in a window under Xvfb at scales 1 and 2, the X display is
# captured and compared pixel for pixel with the headless PNG (enlarged by
# pixel repetition for scale 2).
# Usage: xvfb_window.sh TREVILON_EXE. Exit 77 when the tools are missing.
set -u
exe=$1
for tool in xvfb-run xwininfo import compare; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool not installed"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if ! "$exe" --headless --pacing warp --program-dir "$tmp/p" --demo-screen --screenshot "$tmp/headless.png" \
     >"$tmp/headless.log" 2>&1; then
  cat "$tmp/headless.log"; exit 1
fi

convert "$tmp/headless.png" -scale 200% "$tmp/headless2.png"

# Keeps the window up while the display is captured (real pacing: seconds).
printf 'wait 8000\n' >"$tmp/hold.txt"
# The screen is large enough that the pointer, at its centre, is outside the
# window and sends it no motion.
for scale in 1 2; do
want=$tmp/headless.png
[ $scale = 1 ] || want=$tmp/headless$scale.png
xvfb-run -a -s "-screen 0 2000x1600x24" sh -c '
  exe=$1; tmp=$2; scale=$3; want=$4
  SDL_AUDIODRIVER=dummy "$exe" --scale $scale --pacing real --program-dir "$tmp/p" --demo-screen \
    --script "$tmp/hold.txt" >"$tmp/window.log" 2>&1 &
  pid=$!
  result=1
  i=0
  while [ $i -lt 40 ]; do
    i=$((i + 1))
    sleep 0.2
    id=$(xwininfo -root -tree | awk "/\"Trevilon/ { print \$1; exit }")
    [ -n "$id" ] || continue
    import -window "$id" "$tmp/window.png" 2>/dev/null || continue
    diff=$(compare -metric AE "$tmp/window.png" "$want" null: 2>&1)
    echo "scale $scale, capture $i: $diff pixels differ"
    if [ "$diff" = 0 ]; then result=0; break; fi
  done
  kill $pid 2>/dev/null
  wait $pid 2>/dev/null
  [ $result = 0 ] || cat "$tmp/window.log"
  exit $result
' sh "$exe" "$tmp" $scale "$want" || exit 1
done
exit 0
