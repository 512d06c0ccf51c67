#!/usr/bin/env bash
# The Windows guide as the .zip carries it (README.txt), read in Notepad:
# Windows line ends on every line, plain ASCII text with no Markdown markup,
# prose that fits without wrapping, every point a rig owner needs, and its
# Windows commands written as their documented syntax has them. Wine's
# netsh is a stub that takes anything and its schtasks knows neither /SC
# nor /TR, so the commands are checked against the syntax here instead.
#   windows_guide_test.sh README-rig-windows.txt
set -euo pipefail
guide=$1
fail() { echo "windows guide: $*" >&2; exit 1; }
[[ -s $guide ]] || fail "$guide is missing or empty"

# Windows line ends throughout, the last line's too.
lines=$(tr -cd '\n' <"$guide" | wc -c)
crlf=$(grep -c $'\r$' "$guide" || true)
[[ $lines -eq $crlf && $(tail -c 2 "$guide" | od -An -c | tr -d ' ') == '\r\n' ]] ||
    fail "$((lines - crlf)) of its $lines lines do not end in CRLF"
text=$(tr -d '\r' <"$guide")

if LC_ALL=C grep -n '[^ -~]' <<<"$text"; then
    fail "characters beyond plain ASCII (above)"
fi
if grep -nE '^(#|```|\||> |\* )|\*\*|`|\]\(' <<<"$text"; then
    fail "Markdown markup, which Notepad shows as it is (above)"
fi
# Prose within 78 columns; commands and console lines (indented) stand whole.
if awk 'length > 78 && !/^  /' <<<"$text" | grep .; then
    fail "prose lines beyond 78 columns (above)"
fi

for topic in 'ipconfig' 'netsh interface ipv4 set address' 'ncpa.cpl' 'OutSim Mode 1' 'OutSim Delay 1' \
             'OutSim IP ' 'OutSim Port 30000' 'OutSim ID 0' 'OutSim Opts 0' 'it writes its cfg.txt anew when it exits' \
             'localport=30000' 'localport=5000' 'More info' 'Run anyway' 'Unblock' '/SC ONLOGON' '--keep-running' \
             'log-file = ' '--log-file ' 'bridge.log.1' '10 MB' 'Inicializace ukoncena' '84 slashes' 'Acc --> X:' \
             'DPS --> roll rate:' 'Ori --> roll:' 'header' 'Datagrams handled:' 'Added latency' 'Skipped ' \
             'Telemetry stalled, parking the platform' 'Interrupted, shutting down' 'When nothing arrives' \
             'telemetry-recorder --bind' 'rig-monitor --web 8080' '--report' 'telemetry-bridge --check' \
             'telemetry-bridge --list-devices --watch' 'time-out and park' 'cable to the platform is pulled' \
             'loses' '130'; do
    grep -qF -- "$topic" <<<"$text" || fail "it lacks \"$topic\""
done
if grep -nE 'scripts/|build/|cmake |/etc/|systemctl|apt ' <<<"$text"; then
    fail "it names the developer's scripts or Linux's tools (above)"
fi

# Every command line of netsh and schtasks, as the documented syntax has it.
commands=$(grep -E '^  (netsh|schtasks) ' <<<"$text" | python3 -c '
import re, shlex, sys

def words(line):
    lexer = shlex.shlex(line, posix=True)
    lexer.whitespace_split = True
    lexer.escape = ""  # Windows paths: a backslash is a backslash
    return list(lexer)

def keyed(args, allowed, required):
    values = {}
    for arg in args:
        key, equals, value = arg.partition("=")
        if not equals or key.lower() not in allowed:
            raise ValueError("not one of " + ", ".join(sorted(allowed)) + ": " + arg)
        values[key.lower()] = value
    missing = [key for key in required if key not in values]
    if missing:
        raise ValueError("lacks " + ", ".join(missing))
    return values

def firewall_rule(args):
    values = keyed(args, {"name", "dir", "action", "protocol", "localport", "remoteport", "remoteip",
                          "localip", "program", "profile", "enable", "description", "interfacetype"},
                   ["name", "dir", "action"])
    if values["dir"] not in ("in", "out") or values["action"] not in ("allow", "block", "bypass"):
        raise ValueError("dir is in or out, action allow, block or bypass")
    if values.get("protocol", "any").lower() not in ("udp", "tcp", "any"):
        raise ValueError("protocol " + values["protocol"])
    if "localport" in values and not re.fullmatch(r"\d{1,5}", values["localport"]):
        raise ValueError("localport " + values["localport"])

def dotted(text):
    return re.fullmatch(r"(\d{1,3}\.){3}\d{1,3}", text) and all(int(o) < 256 for o in text.split("."))

def set_address(args):
    values = keyed(args, {"name", "source", "address", "mask", "gateway", "gwmetric", "type", "subinterface",
                          "store"}, ["name", "source", "address", "mask"])
    if values["source"] != "static" or not dotted(values["address"]) or not dotted(values["mask"]):
        raise ValueError("source=static with a dotted address and mask")

def schtasks(args):
    options = {"/create": {"/tn", "/tr", "/sc", "/f", "/rl", "/ru", "/rp", "/it", "/delay", "/mo", "/st", "/sd"},
               "/run": {"/tn"}, "/delete": {"/tn", "/f"}}
    command, rest = args[0].lower(), args[1:]
    if command not in options:
        raise ValueError("not /Create, /Run or /Delete: " + args[0])
    given, i = {}, 0
    while i < len(rest):
        option = rest[i].lower()
        if option not in options[command]:
            raise ValueError(rest[i] + " is no option of " + args[0])
        takes_value = option not in ("/f", "/it")
        given[option] = rest[i + 1] if takes_value else ""
        i += 2 if takes_value else 1
        if takes_value and i > len(rest):
            raise ValueError(option + " without its value")
    if "/tn" not in given:
        raise ValueError("no /TN")
    if command == "/create":
        if "/tr" not in given or "/sc" not in given:
            raise ValueError("/Create without /TR or /SC")
        if given["/sc"].upper() not in ("MINUTE", "HOURLY", "DAILY", "WEEKLY", "MONTHLY", "ONCE", "ONSTART",
                                        "ONLOGON", "ONIDLE", "ONEVENT"):
            raise ValueError("/SC " + given["/sc"])
        run = given["/tr"]
        if len(run) > 261 or not re.match(r"[A-Za-z]:\\\S+\\telemetry-bridge\.exe( |$)", run):
            raise ValueError("/TR is not a full path of telemetry-bridge.exe within 261 characters: " + run)

failures = 0
for line in sys.stdin:
    line = line.strip()
    args = words(line)
    try:
        if args[0] == "netsh" and [a.lower() for a in args[1:5]] == ["advfirewall", "firewall", "add", "rule"]:
            firewall_rule(args[5:])
        elif args[0] == "netsh" and [a.lower() for a in args[1:4]] == ["interface", "ipv4", "set"] \
                and args[4].lower() == "address":
            set_address(args[5:])
        elif args[0] == "schtasks":
            schtasks(args[1:])
        else:
            raise ValueError("a command this check does not know")
        print("ok: " + line)
    except (ValueError, IndexError) as mistake:
        print("FAILED: " + line + ": " + str(mistake))
        failures += 1
sys.exit(1 if failures else 0)
') || { printf '%s\n' "$commands" >&2; fail "a command is not as its syntax has it"; }
checked=$(grep -c '^ok: ' <<<"$commands" || true)
[[ $checked -ge 5 ]] || fail "only $checked netsh and schtasks commands found"
echo "windows guide: $lines lines, CRLF, plain text; its $checked netsh and schtasks commands as documented"
