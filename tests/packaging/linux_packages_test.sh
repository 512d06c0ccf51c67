#!/usr/bin/env bash
# The Linux packages as a user gets them, made by CPack from this build: the
# rig's README (no developer paths, the libraries the .tar.gz needs named by
# their Debian packages), the licence and the third-party notices in both;
# the .deb with its copyright file, gnuplot recommended, and the settings as
# the conffile /etc/telemetry-bridge.ini; the .tar.gz without /etc.
#   linux_packages_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "linux packages: $*" >&2; exit 1; }
# The Debian package of a library, by any of the names merged /usr gives it.
owner() {
    local name
    for name in "$1" "/usr$1" "$(readlink -f "$1")"; do
        dpkg -S "$name" 2>/dev/null | head -n 1 | cut -d: -f1 && return
    done
    true
}

(cd "$build" && cpack -G "TGZ;DEB" -B "$work/cpack" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
tgz=$(find "$work/cpack" -maxdepth 1 -name 'telemetry-bridge-*-linux-*.tar.gz' -print -quit)
deb=$(find "$work/cpack" -maxdepth 1 -name 'telemetry-bridge_*.deb' -print -quit)
[[ -n $tgz && -n $deb ]] || fail "cpack made no .tar.gz or no .deb"

mkdir "$work/tgz" "$work/deb"
tar -xzf "$tgz" -C "$work/tgz"
dpkg-deb -x "$deb" "$work/deb"
tree=$(find "$work/tgz" -mindepth 1 -maxdepth 1 -type d -print -quit)
for root in "$tree" "$work/deb/usr"; do
    doc=$root/share/doc/telemetry-bridge
    for name in README.md LICENSE THIRD-PARTY-NOTICES.txt copyright telemetry-bridge.ini docs/tools.md; do
        [[ -f $doc/$name ]] || fail "$root lacks share/doc/telemetry-bridge/$name"
    done
    for program in telemetry-bridge telemetry-player telemetry-recorder rig-monitor; do
        [[ -x $root/bin/$program ]] || fail "$root lacks bin/$program"
    done
    grep -q '^MIT License$' "$doc/LICENSE" || fail "LICENSE is not the MIT licence"
    grep -q 'the telemetry-bridge developers' "$doc/LICENSE" || fail "LICENSE names no copyright holder"
    for notice in 'CLI11' 'cpp-httplib' 'uPlot' 'SDL2' 'Redistribution and use in source and binary forms' \
                  'Permission is hereby granted' 'This notice may not be removed or altered'; do
        grep -q "$notice" "$doc/THIRD-PARTY-NOTICES.txt" || fail "the notices lack \"$notice\""
    done
    readme=$doc/README.md
    grep -q '^## On the rig$' "$readme" || fail "the README lacks \"On the rig\""
    grep -q 'netsh advfirewall firewall add rule' "$readme" || fail "the README lacks the firewall's rule"
    grep -q -- '--virtual-devices' "$readme" || fail "the README lacks the dry run"
    grep -q '^## Upgrading$' "$readme" || fail "the README lacks upgrading"
    grep -q 'last command' "$readme" || fail "the README does not say what a crash leaves"
    if grep -nE 'scripts/|build/|cmake ' "$readme"; then
        fail "the rig's README names the developer's scripts or build"
    fi
done
[[ ! -e $tree/etc ]] || fail "the .tar.gz holds an etc/"

# Every library the programs load beyond the C and C++ runtime, named in the
# README by the Debian package that holds it.
for program in "$tree"/bin/*; do
    while read -r library; do
        case $library in
            libc.so.*|libm.so.*|libstdc++.so.*|libgcc_s.so.*|libpthread.so.*|ld-linux*) continue ;;
        esac
        path=$(ldconfig -p | awk -v lib="$library" '$1 == lib { print $NF; exit }')
        [[ -n $path ]] || fail "$library, which $(basename "$program") needs, is not on this machine"
        package=$(owner "$path")
        [[ -n $package ]] || fail "no Debian package holds $path"
        grep -q "$package" "$tree/share/doc/telemetry-bridge/README.md" ||
            fail "the README does not name $package, which holds $library for $(basename "$program")"
    done < <(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done

control=$(dpkg-deb -f "$deb" Recommends)
[[ $control == *gnuplot* ]] || fail "the .deb recommends \"$control\", not gnuplot"
[[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)" == /etc/telemetry-bridge.ini ]] ||
    fail "the .deb's conffiles are not /etc/telemetry-bridge.ini"
cmp -s "$work/deb/etc/telemetry-bridge.ini" "$work/deb/usr/share/doc/telemetry-bridge/telemetry-bridge.ini" ||
    fail "/etc/telemetry-bridge.ini is not the example"
head -n 1 "$work/deb/usr/share/doc/telemetry-bridge/copyright" |
    grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
    fail "the copyright file is not in Debian's format"
echo "linux packages: $(basename "$tgz") and $(basename "$deb") hold what a rig needs"
