#!/usr/bin/env bash
# The benchmark keeps within the CPUs it is given: run on the last four this
# test may use, none of its threads is ever allowed a CPU outside them.
#   affinity_test.sh BRIDGE_BENCH [ARGUMENTS...]
# Exits 77 (skipped) with fewer than five CPUs, where the four would be all
# there are, or fewer than four, where the benchmark pins nothing.
set -euo pipefail
bench=$1
shift

# The CPUs this process may use, one a line.
mapfile -t cpus < <(awk '/^Cpus_allowed_list/ { n = split($2, ranges, ","); for (i = 1; i <= n; i++) {
  split(ranges[i], r, "-"); for (c = r[1]; c <= (r[2] == "" ? r[1] : r[2]); c++) print c } }' /proc/self/status)
if [[ ${#cpus[@]} -lt 5 ]]; then
  echo "SKIPPED: ${#cpus[@]} CPUs; the check needs five"
  exit 77
fi
given=("${cpus[@]: -4}")
mask=$(IFS=,; echo "${given[*]}")

work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
taskset -c "$mask" "$bench" "$@" >"$work/out" 2>&1 &
pid=$!
outside=""
samples=0
name=$(basename "$bench")
while kill -0 "$pid" 2>/dev/null; do
  # Until taskset has set the mask and started the benchmark, it is taskset's own.
  if [[ $(cat /proc/"$pid"/comm 2>/dev/null) != "${name:0:15}" ]]; then
    sleep 0.01
    continue
  fi
  for status in /proc/"$pid"/task/*/status; do
    allowed=$(awk '/^Cpus_allowed_list/ { print $2 }' "$status" 2>/dev/null) || continue
    [[ -n $allowed ]] || continue
    samples=$((samples + 1))
    # Every CPU of the thread's list must be one of the four.
    for part in ${allowed//,/ }; do
      for cpu in $(seq "${part%-*}" "${part#*-}"); do
        [[ " ${given[*]} " == *" $cpu "* ]] || outside+="$cpu ($allowed) "
      done
    done
  done
  sleep 0.05
done
status=0
wait "$pid" || status=$?
if [[ $status -ne 0 ]]; then
  cat "$work/out"
  echo "FAILED: the benchmark exited $status"
  exit 1
fi
if [[ -n $outside ]]; then
  echo "FAILED: given CPUs $mask, threads were allowed CPUs $outside"
  exit 1
fi
echo "the benchmark kept to CPUs $mask ($samples samples of its threads)"
