#!/usr/bin/env bash
# scripts/check-readme on small documents of its own: blocks run in order
# in a fresh copy of the checkout's tracked files, documents one after the
# other in one copy, a marked block is not run, a marked document has a
# folder of the copy on its PATH, and a failure is found wherever it
# happens: a command, a command put in the background and waited for, one
# left running.
#   check_readme_test.sh SCRIPTS_CHECK_README
set -euo pipefail
check=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# A checkout of its own: a tracked file, an untracked one, and documents.
cd "$work"
git init -q checkout
cd checkout
echo tracked >tracked.txt
echo untracked >untracked.txt
block() { printf '```sh\n%s\n```\n\n' "$1"; }
{
  echo "# Works"
  block 'cat tracked.txt >made.txt'
  echo '<!-- not run by the README check: it would fail -->'
  echo
  block 'false'
  block 'sleep 0.2 &
grep -q tracked made.txt
test ! -e untracked.txt
wait'
} >works.md
{ block 'true'; block 'sh -c "sleep 0.2; exit 3" &
sleep 0.5
wait
echo not reached'; } >background.md
block 'sleep 30 &' >left.md
block 'echo "it went wrong" >&2
exit 4' >fails.md
# Documents run in one copy, one after the other; one runs with a folder of the copy on the PATH.
block 'echo first >made-first.txt' >first.md
block 'grep -q first made-first.txt' >second.md
mkdir tools
printf '#!/bin/sh\necho "a tool of the copy"\n' >tools/tool
chmod +x tools/tool
{ echo '<!-- README check: tools/ on the PATH, as a package installs them -->'; echo; block 'tool | grep -q "of the copy"'; } >onpath.md
{ echo '<!-- README check: absent/ on the PATH -->'; echo; block 'true'; } >nopath.md
git add tracked.txt works.md background.md left.md fails.md first.md second.md tools/tool onpath.md nopath.md

run() {
  local document documents=()
  for document in "$@"; do documents+=("$work/checkout/$document"); done
  status=0
  "$check" "${documents[@]}" >"$work/out" 2>&1 || status=$?
}
said() { grep -qF -- "$1" "$work/out"; }

run works.md
[[ $status -eq 0 ]] || fail "works.md: status $status: $(cat "$work/out")"
said "works.md line 2: cat tracked.txt >made.txt: ok" || fail "works.md: first block: $(cat "$work/out")"
said "works.md line 8: false: not run (it would fail)" || fail "works.md: the marked block: $(cat "$work/out")"
said "works.md line 12: sleep 0.2 &: ok" || fail "works.md: last block: $(cat "$work/out")"
[[ ! -e made.txt ]] || fail "works.md ran in the checkout itself"

run background.md
[[ $status -eq 1 ]] || fail "background.md: status $status"
said "background.md line 5: sh -c \"sleep 0.2; exit 3\" &: FAILED with status 3" || fail "background.md: $(cat "$work/out")"
said "ended with status 3" || fail "background.md does not say what ended badly: $(cat "$work/out")"
! said "not reached" || fail "background.md went on after a failed wait"

run left.md
[[ $status -eq 1 ]] || fail "left.md: status $status"
said "is still running at the block's end" || fail "left.md: $(cat "$work/out")"

run fails.md
[[ $status -eq 1 ]] || fail "fails.md: status $status"
said "fails.md line 1: echo \"it went wrong\" >&2: FAILED with status 4" || fail "fails.md: $(cat "$work/out")"
said "    it went wrong" || fail "fails.md does not show the block's output: $(cat "$work/out")"

run first.md second.md
[[ $status -eq 0 ]] || fail "first.md then second.md: status $status: $(cat "$work/out")"
said "every block of first.md second.md that is run works as written" || fail "first.md then second.md: $(cat "$work/out")"
run second.md
[[ $status -eq 1 ]] || fail "second.md alone found a file of another run: status $status"

run onpath.md
[[ $status -eq 0 ]] || fail "onpath.md: status $status: $(cat "$work/out")"
run nopath.md
[[ $status -eq 1 ]] || fail "nopath.md: status $status"
said "nopath.md runs its commands with absent/ on the PATH, which no document before it made" ||
  fail "nopath.md: $(cat "$work/out")"

if [[ $failures -gt 0 ]]; then
  exit 1
fi
echo "check-readme runs blocks as written and finds their failures"
