#!/usr/bin/env python3
"""The dashboard in a real browser: a bridge with a virtual wheel, fed by the
player (a drive with a pause halfway) and watched by rig-monitor --web
--report, all on 127.0.0.1; headless Chromium loads the page. Every chart
must hold data points and say its unit, the page's counters, rates, each
slot's use and the command period must match what the monitor wrote to its
CSV files and its summary, the status must go through the bridge's ramps
and parks as they happen, a first view of 1280x720 must show the status,
the figures and the first three charts, the browser must report no error
(a missing icon is one), a narrow window must not scroll sideways, and the
page must say so when the monitor is gone. Then the report, opened from its
file with the network off, must draw the whole run with nothing to fetch,
from its first datagram to its last, show every series' value under the
cursor on every chart, zoom every chart to a drag and back on a
double-click, and draw a gap where the commands paused. Last, the bridge's
incident file of the pause's stall, read by rig-monitor --incident: its
commands are the live monitor's, and its report draws the telemetry the
bridge received and marks the stall on every chart.

  dashboard_browser_test.py BUILD_DIR PLAYER MONITOR BRIDGE [SCREENSHOT [DRIVE_SECONDS]]

docs/dashboard.png is its screenshot of a 25-second drive.

Exits 77 (skipped) when Chromium, its driver or Selenium is missing."""
import csv
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77


def skip(reason):
    print("SKIPPED: " + reason + " (scripts/setup installs chromium, chromium-driver and python3-selenium)")
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.actions.action_builder import ActionBuilder
except ImportError:
    skip("python3-selenium is not installed for " + sys.executable)

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
DRIVER = shutil.which("chromedriver") or ("/usr/bin/chromedriver" if os.path.exists("/usr/bin/chromedriver") else None)
if not CHROMIUM or not DRIVER:
    skip("chromium or chromedriver is not installed")


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(what, condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def browser(work):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + os.path.join(work, "chromium-profile"), "--window-size=1300,1800"]:
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    driver = webdriver.Chrome(service=Service(executable_path=DRIVER), options=options)
    driver.set_page_load_timeout(20)
    driver.set_script_timeout(10)
    return driver


def errors(driver):
    """What the browser reported as errors since the last call: script errors, failed requests."""
    return [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]


def scrolls_sideways(driver):
    return driver.execute_script(
        "return document.documentElement.scrollWidth > document.documentElement.clientWidth")


POINTS = ("return Object.fromEntries(Object.entries(dashboard.charts).map(([id, c]) =>"
          " [id, c.series.slice(1).map((s, i) => c.data[i + 1].filter((v) => v !== null).length)]))")
FIGURES = ["commands", "records", "violations", "malformed_commands", "malformed_records", "longest_gap",
           "ramps", "parks", "command_rate", "record_rate"]


def number(text):
    return float(re.sub(r"[\s\u2009]", "", text))


LIMITS = [1, 1, 1, 2, 2, 2, 10, 10, None]  # the bridge's clamps; the heading has none
SLOTS = ["accel_forward", "accel_right", "accel_up", "rate_x", "rate_y", "rate_z", "roll", "pitch", "heading"]
SLOT_ROWS = ("return [...document.querySelectorAll('#slots tbody tr')]"
             ".map((row) => [...row.cells].slice(0, 6).map((cell) => cell.textContent))")
PERIOD_TITLE = "return document.getElementById('period-title').textContent"


def check_slot_use(check, rows, commands, where):
    """Each slot's row against the CSV: the commands at its limit, their
    share, the peak and the travel; the heading's against half a turn."""
    check(len(rows) == len(SLOTS), "%s: %d rows of slots" % (where, len(rows)))
    for slot, (name, at, share, peak, of, travel) in enumerate(rows[:len(SLOTS)]):
        values = [abs(float(row[SLOTS[slot]])) for row in commands]
        values = [value for value in values if value == value and value != float("inf")]
        limit = LIMITS[slot]
        reference = limit if limit is not None else 18
        at_limit = sum(1 for value in values if limit is not None and value >= limit)
        expected = [SLOTS[slot], "-" if limit is None else str(at_limit),
                    "" if limit is None else "%.1f %%" % (100.0 * at_limit / len(commands)),
                    max(values), "\u00b1%d" % reference, 100.0 * max(values) / reference]
        shown = [name, at.replace("\u2009", ""), share, float(peak), of, float(travel.split()[0])]
        check(shown[:3] == expected[:3] and abs(shown[3] - expected[3]) < 0.0006 and shown[4] == expected[4]
              and abs(shown[5] - expected[5]) < 0.06,
              "%s: slot %s shows %s, the CSV gives %s" % (where, SLOTS[slot], shown, expected))


def period_figures(text):
    found = re.search(r"p50 ([\d.]+) ms, p99 ([\d.]+) ms", text)
    return found and (found.group(1), found.group(2))


# Every change of the status as the page shows it, [kind, since], from the page's first view on.
RECORD_STATES = """
window.seenStates = [];
const note = () => {
  const kind = document.getElementById('state-kind').textContent;
  const since = document.getElementById('state-since').textContent;
  const last = seenStates[seenStates.length - 1];
  if (!last || last[0] !== kind) seenStates.push([kind, since]);
};
new MutationObserver(note).observe(document.getElementById('state'),
                                   {childList: true, characterData: true, subtree: true});
note();
"""
LEGENDS = ("return Object.fromEntries(Object.entries(dashboard.charts).map(([id, u]) => [id,"
           " [...u.root.querySelectorAll('.u-legend .u-series')].map((row) =>"
           " [row.querySelector('.u-label').textContent, row.querySelector('.u-value').textContent])]))")
# The times of the commands that were steps of a ramp or a park: each phase's, ten at its pace.
STEP_TIMES = ("const c = dashboard.store.commands; return dashboard.store.phases.flatMap(([kind, start, end]) =>"
              " c.filter((row) => row[0] >= start - 1e-7 && row[0] <= end + 1e-7).map((row) => row[0]))")
X_SCALES = "return Object.values(dashboard.charts).map((u) => [u.scales.x.min, u.scales.x.max])"
# The series' colours that must not show in a gap: the first and the third (blue and green).
GAP_PIXELS = """
const [id, time] = arguments;
const u = dashboard.charts[id];
const x = Math.round(u.valToPos(time, 'x', true));
const pixels = u.ctx.getImageData(x - 1, Math.round(u.bbox.top), 3, Math.round(u.bbox.height)).data;
const near = (i, [r, g, b]) => Math.abs(pixels[i] - r) + Math.abs(pixels[i + 1] - g) + Math.abs(pixels[i + 2] - b) < 90;
let count = 0;
for (let i = 0; i < pixels.length; i += 4) if (near(i, [31, 119, 180]) || near(i, [44, 160, 44])) count += 1;
return count;
"""


def median_rate(times):
    """Per whole second from the first, the median over the seconds that had
    any, the one still open left out: as the bridge and the monitor count."""
    counts = {}
    for time in times:
        second = int(time - times[0])
        counts[second] = counts.get(second, 0) + 1
    closed = sorted(count for second, count in counts.items() if second != int(times[-1] - times[0]))
    return closed[(len(closed) + 1) // 2 - 1] if closed else None


def check_states(check, seen, phases):
    """The status went through each ramp and park as it happened, each
    change dated as the monitor found the phase."""
    kinds = [kind for kind, _ in seen]
    print("status changes:", seen)
    expected = ["waiting", "ramping", "streaming", "parking", "parked", "ramping", "streaming", "parking", "parked"]
    rest = iter(kinds)
    check(all(kind in rest for kind in expected), "the status went %s, not through %s" % (kinds, expected))
    dated = [(kind, float(since.split()[1])) for kind, since in seen if re.fullmatch(r"since [\d.]+ s", since)]
    for kind, start in [("ramping" if phase[0] == "ramp" else "parking", phase[1]) for phase in phases]:
        check(any(each == kind and abs(since - start) < 0.051 for each, since in dated),
              "no %s since %.1f s among %s" % (kind, start, seen))


def check_first_view(check, driver):
    """A screen of 1280x720 shows the status, the figures and the first three charts."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": 1280, "height": 720, "deviceScaleFactor": 1, "mobile": False})
    time.sleep(0.5)
    boxes = driver.execute_script(
        "window.scrollTo(0, 0); return [innerWidth, innerHeight, Object.fromEntries(['state', 'figures',"
        " 'chart-acceleration', 'chart-rates', 'chart-orientation'].map((id) => [id,"
        " document.getElementById(id).getBoundingClientRect().toJSON()]))]")
    width, height, rects = boxes
    print("first view %dx%d:" % (width, height), {id: (r["left"], r["top"], r["right"], r["bottom"])
                                                 for id, r in rects.items()})
    check((width, height) == (1280, 720), "the view is %dx%d" % (width, height))
    for id, rect in rects.items():
        check(rect["top"] >= 0 and rect["left"] >= 0 and rect["bottom"] <= height and rect["right"] <= width
              and rect["height"] > 0, "%s is not within the first view: %s" % (id, rect))
    check(not scrolls_sideways(driver), "the first view scrolls sideways")
    driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def pointer_to(driver, chart, time_or_share):
    """Where a time (or a share of the width) falls on a chart, in the window's pixels."""
    return driver.execute_script(
        "const [id, at, share] = arguments; const u = dashboard.charts[id];"
        " u.root.scrollIntoView({block: 'center'}); const r = u.over.getBoundingClientRect();"
        " return [r.left + (share ? at * r.width : u.valToPos(at, 'x')), r.top + r.height / 2]",
        chart, time_or_share[0], time_or_share[1])


def check_hover(check, driver, commands):
    """The cursor on the acceleration chart: every chart's legend gives its
    series' values there, as the CSV has them."""
    # A quarter into the run: the drive, before the pause halfway.
    driving = float(commands[len(commands) // 4]["time_s"])
    x, y = pointer_to(driver, "acceleration", (driving, False))
    actions = ActionBuilder(driver)
    actions.pointer_action.move_to_location(int(x), int(y))
    actions.perform()
    time.sleep(0.3)
    legends = driver.execute_script(LEGENDS)
    print("legends under the cursor:", legends)
    by_time = {"%.3f" % float(row["time_s"]): row for row in commands}
    shown = legends.get("acceleration", [["", ""]])[0][1].replace(" s", "")
    row = by_time.get(shown)
    check(row is not None, "the cursor's time %r is no command's" % shown)
    if row is None:
        return
    for chart, slots in [("acceleration", SLOTS[0:3]), ("rates", SLOTS[3:6]), ("orientation", SLOTS[6:8]),
                         ("heading", SLOTS[8:9])]:
        values = legends.get(chart, [])
        check(len(values) == len(slots) + 1 and values[0][1] == shown + " s",
              "chart %s's legend is at %s, not %s" % (chart, values[:1], shown))
        for (label, value), slot in zip(values[1:], slots):
            check(value != "–" and abs(float(value) - float(row[slot])) <= 0.0005 + 1e-9,
                  "chart %s shows %s %s, the CSV %s at %s s" % (chart, label, value, row[slot], shown))
    wheel = legends.get("wheel", [])
    check(len(wheel) == 6 and all(value != "–" for _, value in wheel),
          "the wheel's legend has no values under the cursor: %s" % wheel)
    check(wheel and abs(float(wheel[0][1].replace(" s", "")) - float(shown)) < 0.02,
          "the wheel's cursor is at %s, the acceleration's at %s" % (wheel[:1], shown))


def check_zoom(check, driver, first, last):
    """A drag across a chart zooms every chart to it; a double-click back to the whole run."""
    before = driver.execute_script(X_SCALES)
    check(all(abs(a - first) < 1e-6 and abs(b - last) < 1e-6 for a, b in before),
          "the report's time axes %s are not its first to its last datagram, %.6f to %.6f" % (before, first, last))
    (x0, y), (x1, _) = pointer_to(driver, "rates", (0.3, True)), pointer_to(driver, "rates", (0.6, True))
    wanted = driver.execute_script(
        "const u = dashboard.charts.rates; const r = u.over.getBoundingClientRect();"
        " return [u.posToVal(arguments[0] - r.left, 'x'), u.posToVal(arguments[1] - r.left, 'x')]",
        int(x0), int(x1))
    actions = ActionBuilder(driver)
    actions.pointer_action.move_to_location(int(x0), int(y)).pointer_down().move_to_location(
        int((x0 + x1) / 2), int(y)).move_to_location(int(x1), int(y)).pointer_up()
    actions.perform()
    time.sleep(0.3)
    zoomed = driver.execute_script(X_SCALES)
    print("zoomed to", zoomed[0], "for", wanted)
    step = (last - first) / 500  # a pixel or two of the chart
    check(all(abs(a - wanted[0]) < step and abs(b - wanted[1]) < step for a, b in zoomed),
          "the drag from %s to %s zoomed the charts to %s" % (wanted[0], wanted[1], zoomed))
    x, y = pointer_to(driver, "heading", (0.5, True))
    actions = ActionBuilder(driver)
    actions.pointer_action.move_to_location(int(x), int(y)).double_click()
    actions.perform()
    time.sleep(0.3)
    check(driver.execute_script(X_SCALES) == before, "a double-click left the charts at %s" % zoomed)


def check_gap(check, driver, commands):
    """The stall before a park is drawn as a gap: no line crosses it, while
    one crosses the stream beside it."""
    times = [float(row["time_s"]) for row in commands]
    longest, at = max((b - a, (a + b) / 2) for a, b in zip(times, times[1:]))
    gap = driver.execute_script("return dashboard.store.gap")
    check(longest > gap, "no gap of more than %s s among the commands" % gap)
    in_gap = driver.execute_script(GAP_PIXELS, "acceleration", at)
    streaming = driver.execute_script(GAP_PIXELS, "acceleration", times[len(times) // 4])
    print("series pixels: %d in the gap of %.3f s at %.3f s, %d in the stream" % (in_gap, longest, at, streaming))
    check(in_gap == 0 and streaming > 0, "the gap at %.3f s has %d pixels of a line, the stream %d"
          % (at, in_gap, streaming))
    nulls = driver.execute_script(
        "const d = dashboard.charts.acceleration.data; return d[0].filter((t, i) => d[1][i] === null)")
    check(any(abs(t - at) < 1e-6 for t in nulls), "no null in the data at the gap (%.3f s): %s" % (at, nulls))


# Where each chart draws the stall's mark: the colour of the canvas's pixel on the mark's line.
MARK_PIXELS = """
const [time] = dashboard.store.marks.find((mark) => mark[1] === 'incident');
return Object.fromEntries(Object.entries(dashboard.charts).map(([id, u]) => {
  const x = Math.round(u.valToPos(time, 'x', true)), y = Math.round(u.bbox.top + u.bbox.height / 2);
  return [id, Array.from(u.ctx.getImageData(x, y, 1, 1).data)];
}));"""


def check_incident(check, driver, monitor, work, folder, commands):
    """The stall's file: its commands as the live monitor got them, its report with the telemetry and the mark."""
    files = [name for name in os.listdir(folder) if name.endswith("_stall.pcapng")] if os.path.isdir(folder) else []
    check(len(files) == 1, "the bridge wrote no single stall's file: %s" % files)
    if len(files) != 1:
        return
    report = os.path.join(work, "incident.html")
    platform_csv = os.path.join(work, "incident-platform.csv")
    done = subprocess.run([monitor, "--incident", os.path.join(folder, files[0]), "--report", report,
                           "--platform-csv", platform_csv, "--simulink-csv", os.path.join(work, "incident-simulink.csv")],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=30)
    check(done.returncode == 0, "rig-monitor --incident: status %d, %s" % (done.returncode, done.stdout))
    with open(platform_csv) as held:
        values = [[row[key] for key in SLOTS] for row in csv.DictReader(held)]
    live = [[row[key] for key in SLOTS] for row in commands]
    check(len(values) > 50 and values == live[:len(values)],
          "the file's %d commands are not the live monitor's first ones" % len(values))
    driver.get("file://" + report)
    wait_for("the incident report's charts", lambda: driver.execute_script("return window.dashboard && dashboard.events()"), 10)
    points = driver.execute_script(POINTS)
    print("incident report, points per series:", points)
    check(min(points.get("telemetry", [0])) > 50, "the incident report's telemetry: %s" % points.get("telemetry"))
    marks = driver.execute_script("return dashboard.store.marks")
    kinds = [mark[1] for mark in marks]
    check(kinds.count("incident") == 1 and "phase" in kinds, "the incident report's marks: %s" % marks)
    check(driver.find_element("id", "marks-legend").is_displayed(), "the incident report's legend has no marks")
    for chart, pixel in driver.execute_script(MARK_PIXELS).items():
        check(pixel[0] > 150 and pixel[1] < 80 and pixel[2] < 80 and pixel[3] > 0,
              "chart %s draws no red mark at the stall: %s" % (chart, pixel))
    reported = errors(driver)
    check(not reported, "the incident report reported errors: %s" % reported)


def main():
    build, player, monitor, bridge = sys.argv[1:5]
    screenshot = sys.argv[5] if len(sys.argv) > 5 else os.path.join(build, "dashboard.png")
    # Long enough for whole seconds of streaming between the ramps and the parks.
    drive = sys.argv[6] if len(sys.argv) > 6 else "8"
    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)
            print("FAILED: " + message)

    work = tempfile.mkdtemp(prefix="dashboard-browser-")
    processes = []
    driver = None
    try:
        lfs, platform, simulink = free_udp_port(), free_udp_port(), free_udp_port()
        platform_csv, simulink_csv = os.path.join(work, "platform.csv"), os.path.join(work, "simulink.csv")
        report = os.path.join(work, "the run.html")
        monitor_out = open(os.path.join(work, "monitor.out"), "w+")
        watcher = subprocess.Popen(
            [monitor, "--quiet", "--web", "127.0.0.1:0", "--window", "20", "--platform-port", str(platform),
             "--simulink-port", str(simulink), "--platform-csv", platform_csv, "--simulink-csv", simulink_csv,
             "--report", report],
            stdout=monitor_out, stderr=subprocess.STDOUT)
        processes.append(watcher)

        def url():
            with open(monitor_out.name) as out:
                found = re.search(r"dashboard on (http://127\.0\.0\.1:\d+/)", out.read())
                return found and found.group(1)
        page = wait_for("the monitor's dashboard line", url, 10)

        driver = browser(work)
        driver.get(page)
        wait_for("the first event", lambda: driver.execute_script("return window.dashboard && dashboard.events()"), 10)
        driver.execute_script(RECORD_STATES)

        # The bridge ends 3 s after the drive, parked; the pause of 2 s halfway parks it and ramps it again.
        incidents = os.path.join(work, "incidents")
        rig = subprocess.Popen([bridge, str(lfs), str(platform), str(simulink), "3", incidents],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(rig)
        time.sleep(0.5)
        subprocess.run([player, "--quiet", "--synthetic", drive, "--pause", "2", "--rate", "100",
                        "--to", "127.0.0.1:%d" % lfs],
                       check=True, stdout=subprocess.DEVNULL, timeout=30 + float(drive))
        # Three datagrams of a wrong length to the platform's port: counted, not written.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as intruder:
            for size in (12, 35, 37):
                intruder.sendto(bytes(size), ("127.0.0.1", platform))
        check(rig.wait(timeout=15) == 0, "the bridge did not end by itself with status 0")

        # The streams have ended: the counters come to rest.
        def settled():
            first = driver.find_element("id", "commands").text
            time.sleep(0.5)
            return first != "-" and first == driver.find_element("id", "commands").text and first
        wait_for("the counters to settle", settled, 10)
        time.sleep(0.3)
        shown = {name: driver.find_element("id", name).text for name in FIGURES}
        print("page shows:", shown)
        points = driver.execute_script(POINTS)
        print("points per series:", points)
        for chart in ["acceleration", "rates", "orientation", "heading", "wheel"]:
            check(chart in points and all(count > 0 for count in points[chart]),
                  "chart %s has a series without data points: %s" % (chart, points.get(chart)))
        # Each chart says its unit as the platform gets it; each command chart draws the limit its slots are clamped to.
        titles = driver.execute_script(
            "return Object.fromEntries([...document.querySelectorAll('.chart')].map("
            "(box) => [box.id, box.querySelector('h2').textContent]))")
        for chart, unit in [("acceleration", "m/s² × 0.1 — limit ±1"), ("rates", "°/s × 0.1 — limit ±2"),
                            ("orientation", "° × 0.1 — limit ±10"), ("heading", "° × 0.1"),
                            ("wheel", "axes −1 to 1, paddles 0 or 1")]:
            check(titles.get("chart-" + chart, "").endswith(", " + unit),
                  "chart %s does not say %s: %r" % (chart, unit, titles.get("chart-" + chart)))
        # The legend's shades are the charts' own, one for each kind.
        shades = driver.execute_script(
            "const of = (id) => getComputedStyle(document.getElementById(id)).backgroundColor.replace(/ /g, '');"
            "return {ramp: [of('ramp-shade'), dashboard.shades.ramp], park: [of('park-shade'), dashboard.shades.park]}")
        for kind, (legend, chart) in shades.items():
            check(legend == chart.replace(" ", ""), "the legend's %s shade is %s, the charts' %s" % (kind, legend, chart))
        check(shades["ramp"][1] != shades["park"][1], "ramps and parks share a shade")
        phases = driver.execute_script("return dashboard.store.phases")
        check_states(check, driver.execute_script("return seenStates"), phases)
        check_first_view(check, driver)
        driver.save_screenshot(screenshot)
        print("screenshot:", screenshot)
        # A phone's width: the charts shrink to it, and nothing scrolls sideways.
        driver.set_window_size(360, 900)
        time.sleep(0.5)
        check(not scrolls_sideways(driver), "a window 360 pixels wide scrolls sideways")
        widths = driver.execute_script("return Object.values(dashboard.charts).map((c) => c.width)")
        check(all(width <= 360 for width in widths), "charts wider than the window: %s" % widths)
        reported = errors(driver)
        check(not reported, "the live page reported errors: %s" % reported)

        watcher.send_signal(signal.SIGINT)
        status = watcher.wait(timeout=10)
        monitor_out.seek(0)
        summary = monitor_out.read()
        print(summary)
        check(status == 3, "the monitor, which saw malformed commands, exited %d rather than 3" % status)
        # The monitor gone: the page says so, where the lines are.
        lost = wait_for("the page to tell the monitor is gone", lambda: driver.execute_script(
            "return document.getElementById('state-kind').textContent === 'disconnected'"), 10)
        check(lost, "the page did not tell that the monitor is gone")

        with open(platform_csv) as rows:
            commands = list(csv.DictReader(rows))
        with open(simulink_csv) as rows:
            records = list(csv.DictReader(rows))
        # A second of each half goes to the ramp, whose datagrams move no command but its steps.
        check(len(commands) > 60 * (float(drive) - 2), "only %d commands in the CSV" % len(commands))
        check(number(shown["commands"]) == len(commands),
              "the page shows %s commands, the CSV holds %d" % (shown["commands"], len(commands)))
        check(number(shown["records"]) == len(records),
              "the page shows %s records, the CSV holds %d" % (shown["records"], len(records)))
        beyond = sum(1 for row in commands if row["within_limits"] == "0")
        check(number(shown["violations"]) == beyond,
              "the page shows %s violations, the CSV %d" % (shown["violations"], beyond))
        check(number(shown["malformed_commands"]) == 3 and "(3 malformed)" in summary,
              "malformed commands: page %s, summary %r" % (shown["malformed_commands"], summary))
        check(number(shown["malformed_records"]) == 0, "malformed records on the page: " + shown["malformed_records"])
        times = [float(row["time_s"]) for row in commands]
        gap = max(b - a for a, b in zip(times, times[1:]))
        page_gap = float(shown["longest_gap"].split()[0])
        check(abs(page_gap - gap) < 0.006, "longest gap: page %s, CSV %.6f s" % (shown["longest_gap"], gap))
        # While streaming, as the bridge counts: about the player's 100 a second, the pause, the ramps' and
        # the parks' steps left out.
        stream = set(row["time_s"] for row in commands) - set(
            "%.6f" % time for time in driver.execute_script(STEP_TIMES))
        for name, rows in [("command_rate", [row for row in commands if row["time_s"] in stream]),
                           ("record_rate", records)]:
            expected = median_rate([float(row["time_s"]) for row in rows])
            check(shown[name] != "-" and abs(number(shown[name]) - expected) <= 1 and 90 <= expected <= 110,
                  "%s: the page shows %s, the CSV's median is %s" % (name, shown[name], expected))
        check(re.search(r"while streaming \d+ commands/s, \d+ records/s", summary) is not None,
              "the summary tells no rates: %r" % summary)
        # The start-up ramp shows in the command stream, a park and a ramp at the pause, and the park when the drive stops.
        check(number(shown["ramps"]) >= 2, "not both ramps found: " + shown["ramps"])
        check(number(shown["parks"]) >= 2, "not both parks found: " + shown["parks"])
        slot_rows = driver.execute_script(SLOT_ROWS)
        check_slot_use(check, slot_rows, commands, "the live page")
        period = period_figures(driver.execute_script(PERIOD_TITLE))
        check(period is not None and period == period_figures(summary),
              "the page's command period %s, the summary's %s" % (period, period_figures(summary)))
        # At 100 Hz, on a loaded machine too: the stream's median period is about 10 ms.
        check(period is not None and 8.0 <= float(period[0]) <= 12.0 and float(period[1]) >= float(period[0]),
              "the command period: %s" % (period,))
        for slot in SLOTS:
            check(re.search(r"\n  %s +(\d+|-) " % slot, summary) is not None, "the summary has no line for " + slot)

        # The report: from its file, with the network off and the monitor gone.
        check("report in " + report + " " in summary, "the summary does not name the report: %r" % summary)
        driver.set_window_size(1300, 1800)
        driver.execute_cdp_cmd("Network.enable", {})
        driver.execute_cdp_cmd("Network.emulateNetworkConditions",
                               {"offline": True, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
        driver.get("file://" + report)
        wait_for("the report's charts", lambda: driver.execute_script("return window.dashboard && dashboard.events()"), 10)
        points = driver.execute_script(POINTS)
        print("report, points per series:", points)
        for chart in ["acceleration", "rates", "orientation", "heading", "wheel"]:
            check(chart in points and all(count > 0 for count in points[chart]),
                  "the report's chart %s has a series without data points: %s" % (chart, points.get(chart)))
        check(points.get("acceleration", [0])[0] == len(commands),
              "the report draws %s commands, the CSV holds %d" % (points.get("acceleration"), len(commands)))
        in_report = {name: driver.find_element("id", name).text for name in FIGURES}
        for name in ["commands", "records", "violations", "malformed_commands", "ramps", "parks", "command_rate",
                     "record_rate"]:
            check(in_report[name] == shown[name], "the report shows %s %s, the live page showed %s"
                  % (name, in_report[name], shown[name]))
        check(driver.execute_script(SLOT_ROWS) == slot_rows, "the report's slots differ from the live page's")
        check(period_figures(driver.execute_script(PERIOD_TITLE)) == period, "the report's command period differs")
        # Every period of the stream is in the histogram: all but the steps of
        # the ramps and parks, ten each, less one for a ramp that began the run.
        counted = driver.execute_script("return dashboard.store.period.bins.reduce((sum, bin) => sum + bin[1], 0)")
        phases = driver.execute_script("return dashboard.store.phases")
        first = float(commands[0]["time_s"])
        taken_back = 10 * len(phases) - sum(1 for phase in phases if abs(phase[1] - first) < 1e-6)
        check(counted == len(commands) - 1 - taken_back,
              "the histogram holds %d periods; %d commands, %d phases" % (counted, len(commands), len(phases)))
        status = driver.find_element("id", "status").text
        check(status.startswith("the whole run, "), "the report's status: %r" % status)
        state = driver.execute_script("return document.getElementById('state-kind').textContent")
        check(state == "parked", "the report ends %r, not parked" % state)
        run_times = [float(row["time_s"]) for row in commands + records]
        check_zoom(check, driver, min(run_times), max(run_times))
        check_hover(check, driver, commands)
        check_gap(check, driver, commands)
        fetched = driver.execute_script("return performance.getEntriesByType('resource').map((r) => r.name)")
        check(not fetched, "the report fetched %s" % fetched)
        reported = errors(driver)
        check(not reported, "the report reported errors: %s" % reported)
        check_incident(check, driver, monitor, work, incidents, commands)
    finally:
        if driver:
            driver.quit()
        for process in processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("the dashboard works in Chromium")
    return 0


if __name__ == "__main__":
    sys.exit(main())
