# Helpers for the scripts run in the guest: . /t/lib.sh

# Tells the host's schedule that NAME happened.
mark() { echo "GUEST-MARK $1" > /dev/ttyS1; }

# Waits up to $2 tenths of a second (default 50) until block device $1 has a
# medium (its size is not 0).
wait_medium() {
  n=${2:-50}
  while [ "$n" -gt 0 ]; do
    s=$(cat /sys/block/${1#/dev/}/size 2>/dev/null || echo 0)
    [ "$s" != 0 ] && return 0
    sleep 0.1; n=$((n - 1))
  done
  return 1
}

# Runs the program headless with a fresh program directory; its exit code is
# returned and printed as "rc=N". A program left waiting for input ends with
# 124 after TV_TIMEOUT seconds (default 60); TV_SHOT=FILE keeps its last screen.
tv() {
  rm -rf /tmp/pdir
  trevilon --headless --program-dir /tmp/pdir --timeout "${TV_TIMEOUT:-60}" ${TV_SHOT:+--screenshot "$TV_SHOT"} "$@"
  r=$?
  echo "rc=$r"
  return $r
}
