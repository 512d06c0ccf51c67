#!/usr/bin/env bash
# The incident recorder end to end, on 127.0.0.1: a bridge with virtual
# devices, fed by the player (a drive with a pause: a stall) and watched by
# rig-monitor, writes the stall's file; the project's reader (rig-monitor
# --incident) and the player read it; played to a fresh bridge, it gives
# the platform the same commands, bit for bit, for the part the telemetry
# drove (the two monitors' CSV files). Then what goes wrong with the
# folder: one that cannot be made, a write that fails (a file size limit,
# as a full disk does), a folder removed while the bridge runs and a
# marker (SIGUSR1) after it: one line each, the commands as ever.
#   incident_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*"
  for log in "$work"/*.log; do echo "--- $log"; grep -v '^Acc\|^DPS\|^Ori\|^////' "$log" || true; done
  exit 1
}

free_port() {
  python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wait_for LOG TEXT SECONDS
wait_for() {
  local until=$((SECONDS + $3))
  while ! grep -q -- "$2" "$1" 2>/dev/null; do
    ((SECONDS < until)) || fail "no \"$2\" in $1 within $3 s"
    sleep 0.1
  done
}

# start_bridge NAME FOLDER [OPTIONS...]: a bridge and a monitor of its commands; sets inbound, bridge,
# monitor. The bridge runs under `launch` (none by default); its console goes through a pipe, which no
# limit of the bridge's files holds.
launch=()
start_bridge() {
  local name=$1 folder=$2
  shift 2
  inbound=$(free_port)
  local platform simulink
  platform=$(free_port)
  simulink=$(free_port)
  "$build/rig-monitor" --address 127.0.0.1 --platform-port "$platform" --simulink-port "$simulink" --quiet \
    --platform-csv "$work/$name-platform.csv" --simulink-csv "$work/$name-simulink.csv" >"$work/$name-monitor.log" 2>&1 &
  monitor=$!
  pids+=("$monitor")
  wait_for "$work/$name-monitor.log" "watching" 10
  "${launch[@]}" "$build/telemetry-bridge" --virtual-devices --priority normal --lfs-address 127.0.0.1 \
    --lfs-port "$inbound" --platform-address 127.0.0.1 --platform-port "$platform" --simulink-port "$simulink" \
    --incident-folder "$folder" "$@" </dev/null > >(cat >"$work/$name.log") 2>&1 &
  bridge=$!
  pids+=("$bridge")
  wait_for "$work/$name.log" "Waiting for telemetry" 10
}

# stop NAME: Ctrl+C to the bridge, then to its monitor.
stop() {
  kill -INT "$bridge"
  wait "$bridge" || fail "$1: the bridge's exit status $?"
  kill -INT "$monitor"
  wait "$monitor" || true
}

drive() { "$build/telemetry-player" --to "127.0.0.1:$inbound" --synthetic 4 --pause 1.5 --quiet >"$work/$1-player.log" 2>&1; }

# --- A stall's file, read back and replayed.
start_bridge first "$work/incidents"
drive first
wait_for "$work/first.log" "Incident recorded in " 15
stop first
file=$(ls "$work"/incidents/*_stall.pcapng)
grep -q "Incident recorded in $file: a stall of the telemetry parked the platform" "$work/first.log" ||
  fail "the console's line names another file than $file"

"$build/rig-monitor" --incident "$file" --platform-csv "$work/file-platform.csv" --simulink-csv "$work/file-simulink.csv" \
  --report "$work/incident.html" >"$work/file-monitor.log" 2>&1 || fail "rig-monitor --incident: status $?"
grep -q '"marks":\[.*"incident","incident: stall' "$work/incident.html" || fail "the report marks no stall"

start_bridge replayed "$work/replayed-incidents"
"$build/telemetry-player" "$file" --to "127.0.0.1:$inbound" --quiet >"$work/replayed-player.log" 2>&1 ||
  fail "the player cannot play $file"
received=$(grep -o 'sent [0-9]* datagrams' "$work/replayed-player.log" | grep -o '[0-9]*')
sent=$(grep -o 'Datagrams handled: [0-9]*' "$work/first.log" | grep -o '[0-9]*$')
sleep 1
stop replayed
[[ $received -gt 100 ]] || fail "the player played $received datagrams of $file"

# The commands of the main loop before the stall (the ramp's are paced by
# time, not telemetry): as the file holds them from the first run, and as
# the second run's monitor got them, the same values in the same order.
python3 - "$work/file-platform.csv" "$work/first-platform.csv" "$work/replayed-platform.csv" <<'EOF' || fail "the replay's commands differ"
import csv, sys
def rows(path):
    with open(path) as f:
        return [r[1:] for r in csv.reader(f)][1:]
held, original, replayed = (rows(p) for p in sys.argv[1:])
# The file holds what the first run sent, as its monitor got it.
if held != original[:len(held)] or len(held) < 100:
    sys.exit("the file's %d commands are not the first run's %d" % (len(held), len(original)))
# Twenty commands into the main loop, forty of them, where the drive is still moving.
start = 10 + 20
part = held[start:start + 40]
joined = ["|".join(r) for r in replayed]
needle = "|".join(part[0])
if needle not in joined:
    sys.exit("the replay never sent the file's command " + needle)
at = joined.index(needle)
if replayed[at:at + len(part)] != part:
    sys.exit("the replay's commands part from the file's after " + needle)
print("the replay gave the file's %d commands of the main loop, bit for bit" % len(part))
EOF

# --- A folder that cannot be made: one line, the bridge goes on.
start_bridge impossible /dev/null/incidents
drive impossible
wait_for "$work/impossible.log" "Incident recorder: cannot make the folder /dev/null/incidents: " 15
stop impossible
[[ $(grep -c "Incident recorder:" "$work/impossible.log") -eq 1 ]] || fail "not one line of the folder"
grep -q "Incident recorder: cannot make the folder /dev/null/incidents: .*; the bridge goes on" "$work/impossible.log" ||
  fail "the folder's line"

# --- A write that fails: the bridge's files of at most 8 blocks of 512 bytes, the signal of a file too large ignored.
launch=(bash -c 'trap "" XFSZ; ulimit -f 8; exec "$@"' limited)
start_bridge limited "$work/limited"
launch=()
drive limited
wait_for "$work/limited.log" "Incident recorder: cannot write $work/limited/" 15
stop limited
[[ $(grep -c "Incident recorder:" "$work/limited.log") -eq 1 ]] || fail "not one line of the failed write"
[[ -z $(ls "$work/limited") ]] || fail "a file that failed was left: $(ls "$work/limited")"

# --- The folder removed while the bridge runs, then a marker: the folder is made again for it.
start_bridge removed "$work/removed"
drive removed
wait_for "$work/removed.log" "Incident recorded in " 15
rm -rf "$work/removed"
kill -USR1 "$bridge"
"$build/telemetry-player" --to "127.0.0.1:$inbound" --synthetic 6 --quiet >/dev/null 2>&1
wait_for "$work/removed.log" "_marker.pcapng: the operator's marker" 15
stop removed
[[ -n $(ls "$work"/removed/*_marker.pcapng) ]] || fail "no marker's file in the folder made again"

# The commands went on as in the first run of the same drive, whatever the files did: as many, give or
# take the few datagrams that the ramps' time takes more or less.
first=$(($(wc -l <"$work/first-platform.csv") - 1))
for name in impossible limited; do
  commands=$(($(wc -l <"$work/$name-platform.csv") - 1))
  ((commands >= first - 5 && commands <= first + 5)) || fail "$name: $commands commands, the first run $first"
done
echo "the stall's file read back and replayed; each failure one line, the commands as ever ($first and $sent datagrams)"
