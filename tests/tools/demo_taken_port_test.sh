#!/usr/bin/env bash
# The demo with one of its ports taken: one clear line naming the port, exit
# status 1, and nothing started or built. Ports the demo uses are the
# bridge's own; the test holds 5005 itself unless another program already
# does, which the demo must report all the same.
set -euo pipefail
demo=$1
work=$(mktemp -d)
trap 'kill "$holder" 2>/dev/null || true; rm -rf "$work"' EXIT

python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
try:
    s.bind(("127.0.0.1", 5005))
except OSError:
    pass  # taken already: the demo must see that too
print("ready", flush=True)
time.sleep(30)
' >"$work/holder" &
holder=$!
for _ in $(seq 50); do grep -q ready "$work/holder" && break; sleep 0.1; done

status=0
timeout 20 "$demo" >"$work/out" 2>"$work/err" || status=$?
if [[ $status -ne 1 ]]; then
    echo "the demo exited $status, not 1"; cat "$work/out" "$work/err"; exit 1
fi
if ! grep -Eq '^demo: UDP port (30000|5005|5000) is taken by another program' "$work/err" || [[ $(wc -l <"$work/err") -ne 1 ]]; then
    echo "not one clear line:"; cat "$work/err"; exit 1
fi
if grep -q 'building' "$work/out"; then
    echo "the demo went on to build:"; cat "$work/out"; exit 1
fi
echo "the demo refuses a taken port: $(cat "$work/err")"
