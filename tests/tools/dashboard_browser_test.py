#!/usr/bin/env python3
"""The dashboard in a real browser: a bridge with a virtual wheel, fed by the
player and watched by rig-monitor --web, all on 127.0.0.1; headless Chromium
loads the page. Every chart must hold data points, and the page's counters
must match what the monitor wrote to its CSV files and its summary.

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
                 "--user-data-dir=" + os.path.join(work, "chromium-profile"), "--window-size=1300,1400"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    driver = webdriver.Chrome(service=Service(executable_path=DRIVER), options=options)
    driver.set_page_load_timeout(20)
    driver.set_script_timeout(10)
    return driver


def number(text):
    return float(re.sub(r"[\s\u2009]", "", text))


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
        monitor_out = open(os.path.join(work, "monitor.out"), "w+")
        watcher = subprocess.Popen(
            [monitor, "--quiet", "--web", "127.0.0.1:0", "--window", "20", "--platform-port", str(platform),
             "--simulink-port", str(simulink), "--platform-csv", platform_csv, "--simulink-csv", simulink_csv],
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
        shown = {name: driver.find_element("id", name).text for name in
                 ["commands", "records", "violations", "malformed_commands", "malformed_records", "longest_gap",
                  "ramps", "parks", "command_rate", "record_rate"]}
        print("page shows:", shown)
        points = driver.execute_script(
            "return Object.fromEntries(Object.entries(dashboard.charts).map(([id, c]) =>"
            " [id, c.series.slice(1).map((s, i) => c.data[i + 1].filter((v) => v !== null).length)]))")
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
        driver.save_screenshot(screenshot)
        print("screenshot:", screenshot)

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
