# Helpers for the scripts run in the guest: . /t/lib.sh

# Tells the host's schedule that NAME happened.
mark() { echo "GUEST-MARK $1" > /dev/ttyS1; }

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
