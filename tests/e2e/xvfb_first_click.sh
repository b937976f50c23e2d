#!/bin/sh
# A window script's clicks land where the script says, also the first one
# of a run: the X server's pointer starts in the middle of a screen the
# window fills (over the Copy button) and the window hears of it when it
# opens. The script clicks Quit at once; the program must end with 0, not
# wait at the copy's first disk prompt until its time-out (124).
# Usage: xvfb_first_click.sh TREVILON_EXE. Exit 77 when the tools are missing.
set -u
exe=$1
command -v xvfb-run >/dev/null 2>&1 || { echo "skipped: xvfb-run not installed"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf 'click 320 294\nwait 3000\n' >"$tmp/quit.txt"
for scale in 1 2; do
  w=$((640 * scale)) h=$((480 * scale))
  xvfb-run -a -s "-screen 0 ${w}x${h}x24" env SDL_AUDIODRIVER=dummy \
    "$exe" --scale $scale --pacing real --timeout 20 --program-dir "$tmp/p" --script "$tmp/quit.txt" \
    >"$tmp/window.log" 2>&1
  rc=$?
  if [ $rc != 0 ]; then
    echo "scale $scale: the first click did not reach Quit (exit $rc)"
    cat "$tmp/window.log"
    exit 1
  fi
done
exit 0
