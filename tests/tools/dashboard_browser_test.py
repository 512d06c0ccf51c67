#!/usr/bin/env python3
"""The dashboard in a real browser: a bridge with a virtual wheel, fed by the
player and watched by rig-monitor --web --report, all on 127.0.0.1; headless
Chromium loads the page. Every chart must hold data points, the page's
counters, each slot's use and the command period must match what the
monitor wrote to its CSV files and its summary,
the browser must report no error (a missing icon is one), and a narrow
window must not scroll sideways. Then the report, opened from its file with
the network off, must draw the whole run with nothing to fetch.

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


def main():
    build, player, monitor, bridge = sys.argv[1:5]
    screenshot = sys.argv[5] if len(sys.argv) > 5 else os.path.join(build, "dashboard.png")
    drive = sys.argv[6] if len(sys.argv) > 6 else "4"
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

        rig = subprocess.Popen([bridge, str(lfs), str(platform), str(simulink), "1"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(rig)
        time.sleep(0.5)
        subprocess.run([player, "--quiet", "--synthetic", drive, "--rate", "100", "--to", "127.0.0.1:%d" % lfs],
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
        # Each command chart draws the limit the bridge clamps its slots to.
        titles = driver.execute_script(
            "return Object.fromEntries([...document.querySelectorAll('.chart')].map("
            "(box) => [box.id, box.querySelector('h2').textContent]))")
        for chart, limit in [("acceleration", "±1"), ("rates", "±2"), ("orientation", "±10")]:
            check(titles.get("chart-" + chart, "").endswith("limit " + limit),
                  "chart %s does not draw its limit %s: %r" % (chart, limit, titles.get("chart-" + chart)))
        for chart in ["heading", "wheel"]:
            check("limit" not in titles.get("chart-" + chart, "limit"), "chart %s draws a limit" % chart)
        # The legend's shades are the charts' own, one for each kind.
        shades = driver.execute_script(
            "const of = (id) => getComputedStyle(document.getElementById(id)).backgroundColor.replace(/ /g, '');"
            "return {ramp: [of('ramp-shade'), dashboard.shades.ramp], park: [of('park-shade'), dashboard.shades.park]}")
        for kind, (legend, chart) in shades.items():
            check(legend == chart.replace(" ", ""), "the legend's %s shade is %s, the charts' %s" % (kind, legend, chart))
        check(shades["ramp"][1] != shades["park"][1], "ramps and parks share a shade")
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

        with open(platform_csv) as rows:
            commands = list(csv.DictReader(rows))
        with open(simulink_csv) as rows:
            records = list(csv.DictReader(rows))
        check(len(commands) > 75 * float(drive), "only %d commands in the CSV" % len(commands))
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
        # The start-up ramp shows in the command stream, and the park when the drive stops.
        check(number(shown["ramps"]) >= 1, "no ramp found: " + shown["ramps"])
        check(number(shown["parks"]) >= 1, "no park found: " + shown["parks"])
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
        for name in ["commands", "records", "violations", "malformed_commands", "ramps", "parks"]:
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
        fetched = driver.execute_script("return performance.getEntriesByType('resource').map((r) => r.name)")
        check(not fetched, "the report fetched %s" % fetched)
        reported = errors(driver)
        check(not reported, "the report reported errors: %s" % reported)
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
