#!/usr/bin/env bash
# scripts/setup on a machine without a package manager: every program of
# this one's PATH but apt-get, dpkg and sudo. With nothing missing it says
# nothing and succeeds; with a program missing it names it and what to
# install, and fails. Given an apt-get (a stand-in that writes down how it
# was called), it installs only the packages of what is missing, and with
# --build-only only those that building and packaging need.
#   setup_test.sh SCRIPTS_SETUP
# Exits 77 (skipped) when this machine itself lacks something setup checks.
set -euo pipefail
setup=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! "$setup" --check 2>"$work/real"; then
  echo "SKIPPED: this machine lacks what setup checks: $(cat "$work/real")"
  exit 77
fi

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# A PATH of links to every program on this one, but the package managers and those named.
path_without() {
  local bin=$work/bin-$RANDOM dir program name skip
  mkdir "$bin"
  IFS=: read -ra dirs <<<"$PATH"
  for dir in "${dirs[@]}"; do
    [[ -d $dir ]] || continue
    for program in "$dir"/*; do
      name=${program##*/}
      [[ -x $program && ! -d $program && ! -e $bin/$name ]] || continue
      case $name in apt | apt-get | apt-cache | dpkg | dpkg-query | sudo) continue ;; esac
      skip=0
      for excluded in "$@"; do [[ $name == "$excluded" ]] && skip=1; done
      [[ $skip -eq 1 ]] || ln -s "$program" "$bin/$name"
    done
  done
  echo "$bin"
}

run_setup() {
  local path=$1
  shift
  status=0
  PATH=$path /bin/bash "$setup" "$@" >"$work/out" 2>"$work/err" || status=$?
}

# Nothing missing, no package manager.
run_setup "$(path_without)"
[[ $status -eq 0 ]] || fail "with nothing missing it exited $status: $(cat "$work/err")"
[[ ! -s $work/out && ! -s $work/err ]] || fail "with nothing missing it said: $(cat "$work/out" "$work/err")"

# gnuplot missing, no package manager: named, with its Debian package, and a failure.
run_setup "$(path_without gnuplot)"
[[ $status -eq 1 ]] || fail "without gnuplot and apt-get it exited $status"
grep -q "^setup: missing gnuplot (the monitor's plots); there is no apt-get here to install Debian's gnuplot-nox" "$work/err" ||
  fail "without gnuplot and apt-get it said: $(cat "$work/out" "$work/err")"

# gnuplot and chromedriver missing, an apt-get at hand: only their packages are asked for.
bin=$(path_without gnuplot chromedriver)
for tool in apt-get sudo; do
  printf '#!/bin/sh\n%s\n' "$( [[ $tool == sudo ]] && echo 'exec "$@"' || echo "echo \"\$*\" >>'$work/apt-get.log'")" >"$bin/$tool"
  chmod +x "$bin/$tool"
done
run_setup "$bin"
# The stand-in installs nothing: what is missing is still missing afterwards.
[[ $status -eq 1 ]] || fail "after an install that did nothing it exited $status"
grep -q "still missing after the install: gnuplot (the monitor's plots) and ChromeDriver" "$work/err" ||
  fail "after an install that did nothing it said: $(cat "$work/err")"
expected="update -qq
install -y -qq --no-install-recommends gnuplot-nox chromium-driver"
[[ $(cat "$work/apt-get.log") == "$expected" ]] || fail "apt-get was called as: $(cat "$work/apt-get.log")"

# --build-only: the test tools missing ask for nothing; help2man missing, only it is asked for.
rm -f "$work/apt-get.log"
run_setup "$bin" --build-only
[[ $status -eq 0 && ! -e $work/apt-get.log ]] ||
  fail "--build-only without gnuplot and chromedriver exited $status and asked for: $(cat "$work/apt-get.log" 2>/dev/null)"
bin=$(path_without gnuplot help2man)
for tool in apt-get sudo; do
  printf '#!/bin/sh\n%s\n' "$( [[ $tool == sudo ]] && echo 'exec "$@"' || echo "echo \"\$*\" >>'$work/apt-get.log'")" >"$bin/$tool"
  chmod +x "$bin/$tool"
done
run_setup "$bin" --build-only
[[ $status -eq 1 ]] || fail "--build-only after an install that did nothing exited $status"
[[ $(tail -n 1 "$work/apt-get.log") == "install -y -qq --no-install-recommends help2man" ]] ||
  fail "--build-only asked apt-get for: $(cat "$work/apt-get.log")"

if [[ $failures -gt 0 ]]; then
  exit 1
fi
echo "setup installs only what is missing and needs no package manager where nothing is"
