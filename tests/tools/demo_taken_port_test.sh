#!/usr/bin/env bash
# The demo with one of its ports taken: one clear line naming the port, exit
# status 1, and nothing started or built. First on the bridge's own ports,
# of which the test holds 5005 itself unless another program already does,
# which the demo must report all the same; then on ports given by option
# and environment, one of them held by the test; then a port that is none.
set -euo pipefail
demo=$1
work=$(mktemp -d)
trap 'kill "$holder" 2>/dev/null || true; rm -rf "$work"' EXIT

# Holds 5005 where it can and a port the system chooses, and names two more
# that were free a moment ago.
python3 -c '
import socket, sys, time
def bound(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", port))
    return s
try:
    fixed = bound(5005)
except OSError:
    pass  # taken already: the demo must see that too
held = bound(0)
free = [bound(0) for _ in range(2)]
ports = [held.getsockname()[1]] + [s.getsockname()[1] for s in free]
for s in free:
    s.close()
print("ready", *ports, flush=True)
time.sleep(30)
' >"$work/holder" &
holder=$!
for _ in $(seq 50); do grep -q ready "$work/holder" && break; sleep 0.1; done
read -r _ held lfs simulink <"$work/holder"

# Runs the demo with the arguments after STATUS; fails unless it ends with
# STATUS, one line on its error stream that matches PATTERN, and no build.
refused() {
  local status=$1 pattern=$2 ended=0
  shift 2
  timeout 20 "$@" >"$work/out" 2>"$work/err" || ended=$?
  if [[ $ended -ne $status ]]; then
    echo "the demo exited $ended, not $status: $*"; cat "$work/out" "$work/err"; exit 1
  fi
  if ! grep -Eq "$pattern" "$work/err" || [[ $(wc -l <"$work/err") -ne 1 ]]; then
    echo "not one clear line matching $pattern: $*"; cat "$work/err"; exit 1
  fi
  if grep -q 'building' "$work/out"; then
    echo "the demo went on to build: $*"; cat "$work/out"; exit 1
  fi
  echo "the demo refuses: $(cat "$work/err")"
}

refused 1 '^demo: UDP port (30000|5005|5000) is taken by another program; the demo needs 30000, 5005 and 5000 free$' \
  "$demo"
# The option wins over the environment.
refused 1 "^demo: UDP port $held is taken by another program; the demo needs $lfs, $held and $simulink free\$" \
  env DEMO_LFS_PORT="$lfs" DEMO_PLATFORM_PORT=5005 DEMO_SIMULINK_PORT="$simulink" "$demo" --platform-port "$held"
refused 2 '^demo: --simulink-port \(or DEMO_SIMULINK_PORT\) is not a port number \(1-65535\): "70000"$' \
  "$demo" --lfs-port "$lfs" --simulink-port=70000
