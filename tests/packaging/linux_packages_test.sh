#!/usr/bin/env bash
# The Linux packages as a user gets them, made by CPack from this build: the
# Linux guide as the README (no Windows commands, no developer paths, the
# libraries the .tar.gz needs named by their Debian packages), the licence,
# the third-party notices, the example settings with no emulator, the
# bridge's manual page and the systemd unit in both, and no developer
# document; the .deb with its copyright file, gnuplot recommended and the
# settings as the conffile /etc/telemetry-bridge.ini, its bridge running on
# those settings; the .tar.gz without /etc, the guide also at its top. The
# unit passes systemd-analyze verify and says what the service needs.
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
[[ $(find "$work/tgz" -mindepth 1 -maxdepth 1 | wc -l) -eq 1 ]] || fail "the .tar.gz holds more than one folder"
for root in "$tree" "$work/deb/usr"; do
    doc=$root/share/doc/telemetry-bridge
    for name in README.md LICENSE THIRD-PARTY-NOTICES.txt copyright telemetry-bridge.ini; do
        [[ -f $doc/$name ]] || fail "$root lacks share/doc/telemetry-bridge/$name"
    done
    for program in telemetry-bridge telemetry-player telemetry-recorder rig-monitor; do
        [[ -x $root/bin/$program ]] || fail "$root lacks bin/$program"
    done
    # The developer's documents stay in the source.
    if find "$root" -name '*.png' -o -name tools.md -o -name performance.md -o -name developing.md | grep .; then
        fail "$root holds a developer's document"
    fi
    grep -q '^MIT License$' "$doc/LICENSE" || fail "LICENSE is not the MIT licence"
    grep -q 'the telemetry-bridge developers' "$doc/LICENSE" || fail "LICENSE names no copyright holder"
    for notice in 'CLI11' 'cpp-httplib' 'uPlot' 'SDL2' 'Redistribution and use in source and binary forms' \
                  'Permission is hereby granted' 'This notice may not be removed or altered'; do
        grep -q "$notice" "$doc/THIRD-PARTY-NOTICES.txt" || fail "the notices lack \"$notice\""
    done
    grep -qx 'emulator-name =' "$doc/telemetry-bridge.ini" || fail "the example settings name an emulator, which Linux lacks"

    readme=$doc/README.md
    grep -q '^# telemetry-bridge on Linux' "$readme" || fail "the README is not the Linux guide"
    for topic in 'ip -4 addr' 'nmcli connection modify' 'ip addr add' 'ufw allow 30000/udp' 'nft add rule' \
                 'usermod -aG input' 'systemctl enable --now telemetry-bridge' 'journalctl -u telemetry-bridge' \
                 'log-file = ' '/etc/telemetry-bridge.ini' 'cp share/doc/telemetry-bridge/telemetry-bridge.ini bin/' \
                 'OutSim Opts 0' 'Inicializace ukoncena' 'Acc --> X:' 'header' 'last command' \
                 'time-out and park' '--virtual-devices' 'telemetry-recorder' '--report'; do
        grep -qF -- "$topic" "$readme" || fail "the Linux guide lacks \"$topic\""
    done
    if grep -nE 'netsh|joy\.cpl|\.exe|ipconfig|scripts/|build/|cmake |<!--' "$readme"; then
        fail "the Linux guide names Windows' tools, the developer's scripts or build, or the README check's markers"
    fi

    # The manual page opens, and is the bridge's --help.
    page=$root/share/man/man1/telemetry-bridge.1.gz
    [[ -f $page ]] || fail "$root lacks share/man/man1/telemetry-bridge.1.gz (help2man missing when the build was configured?)"
    manual=$(MANWIDTH=80 man -l "$page" 2>&1) || fail "man -l $page failed: $manual"
    for text in 'telemetry-bridge - forward LFS OutSim telemetry' '--keep-running' '--lfs-address ADDRESS' \
                '/etc/telemetry-bridge.ini'; do
        grep -qF -- "$text" <<<"$manual" || fail "the manual page lacks \"$text\": $manual"
    done
    [[ -f $root/lib/systemd/system/telemetry-bridge.service ]] || fail "$root lacks lib/systemd/system/telemetry-bridge.service"
done
[[ ! -e $tree/etc ]] || fail "the .tar.gz holds an etc/"
cmp -s "$tree/README.md" "$tree/share/doc/telemetry-bridge/README.md" || fail "the .tar.gz's top has not the guide as README.md"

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

# The .deb's bridge on the .deb's settings: it starts, with no emulator.
listing=$("$work/deb/usr/bin/telemetry-bridge" --config "$work/deb/etc/telemetry-bridge.ini" --virtual-devices \
          --list-devices 2>&1) || fail "the .deb's bridge with --virtual-devices --list-devices failed: $listing"
for text in 'is an SDL virtual joystick' '<- the wheel' 'No emulator: emulator-name is empty'; do
    grep -qF -- "$text" <<<"$listing" || fail "the .deb's bridge on its own settings did not say \"$text\": $listing"
done

# The unit as the .deb ships it: the keys the service needs, and systemd's
# own check, with ExecStart pointing at the unpacked program.
unit=$work/deb/usr/lib/systemd/system/telemetry-bridge.service
for key in 'ExecStart=/usr/bin/telemetry-bridge --keep-running' 'KillSignal=SIGTERM' 'Restart=on-failure' \
           'RestartPreventExitStatus=2' 'SuccessExitStatus=130' 'DynamicUser=yes' 'SupplementaryGroups=input' \
           'LogsDirectory=telemetry-bridge' 'WantedBy=multi-user.target'; do
    grep -qx -- "$key" "$unit" || fail "the unit lacks \"$key\""
done
command -v systemd-analyze >/dev/null || fail "no systemd-analyze to check the unit (Debian: systemd, which scripts/setup installs)"
mkdir "$work/unit"
sed "s|^ExecStart=/usr/bin/|ExecStart=$work/deb/usr/bin/|" "$unit" >"$work/unit/telemetry-bridge.service"
verified=0
said=$(systemd-analyze verify --man=no "$work/unit/telemetry-bridge.service" 2>&1) || verified=$?
[[ $verified -eq 0 && -z $said ]] || fail "systemd-analyze verify (status $verified): $said"
echo "linux packages: $(basename "$tgz") and $(basename "$deb") hold what a rig needs"
