#!/usr/bin/python3
"""The dispatching room's overview under a fleet: 100 stations (orvellod on
its built-in signal generator, each publishing live samples and slots)
through one broker into centrald, and the overview open in headless
chromium for a while (60 s by default).

Measured over that window:
  - the CPU of the page's renderer: its main thread's task time from the
    DevTools Performance metrics, and the renderer processes' user + system
    time from /proc (target: under 10 % of one core);
  - the time from a station's slot to its value on the page, median and
    p99 (target: under 1.5 s): every change of a tile's value is stamped in
    the page when it is made, and timed from the slot of the values the tile
    shows (the live sample's or the last slot's "utc", which the tile keeps
    in its data-utc).

    bench/central_page/run.py [--stations N] [--seconds S]

Needs the build tree's programs (BUILD_DIR, default ./build): centrald,
orvellod and the page (central/www); PostgreSQL 15, mosquitto, chromium and
chromedriver, python3-selenium. Everything runs in one mkdtemp folder,
removed at the end; every process is stopped by its pid.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "central", "www", "tests"))
import peers  # noqa: E402
from browser import Browser  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


class GeneratorStation:
    """orvellod on its built-in signal generator with the demo's channel base."""

    def __init__(self, scratch, broker, station_id):
        self.dir = scratch.folder(f"station-{station_id}")
        for f in ("chanel.bas", "display.dat"):
            shutil.copy(os.path.join(SOURCE, "demo", f), self.dir)
        self.settings = os.path.join(self.dir, "station.ini")
        with open(self.settings, "w") as f:
            f.write("\n".join(["[Settings]", "Start_ON=1", "T_period=1", "MqttHost=127.0.0.1",
                               f"MqttPort={broker.port}", f"MqttStation={station_id}", "MqttLive=1",
                               "MqttBackfillDays=0"]) + "\n")
        self.proc = None

    def start(self):
        self.err = open(os.path.join(self.dir, "orvellod.err"), "w")
        self.proc = subprocess.Popen([peers.program("ORVELLOD"), "--settings", self.settings], cwd=self.dir,
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=self.err)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            try:
                self.proc.stdin.write(b"quit\n")
                self.proc.stdin.flush()
                self.proc.wait(timeout=10)
            except (BrokenPipeError, ValueError, subprocess.TimeoutExpired):
                peers.stop(self.proc)


# In the page: every change of a tile's value, stamped when it was made.
OBSERVER = """
window.__changes = [];
const grid = document.getElementById('tiles');
new MutationObserver((list) => {
  const t = Date.now() / 1000;
  for (const m of list) {
    const box = m.target.parentElement && m.target.parentElement.closest('.kv');
    const tile = box && box.closest('.tile');
    if (tile && tile.dataset.utc) window.__changes.push([tile.dataset.station, Number(tile.dataset.utc), t]);
  }
}).observe(grid, {characterData: true, subtree: true});
"""


def renderer_pids():
    pids = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmd = f.read().split(b"\0")
        except OSError:
            continue
        # Chromium rewrites its command line into one string: look at the whole.
        if cmd and b"chrom" in os.path.basename(cmd[0].split(b" ")[0]) and b"--type=renderer" in b" ".join(cmd):
            pids.append(int(pid))
    return pids


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / TICKS


DURATIONS = ("TaskDuration", "ScriptDuration", "RecalcStyleDuration", "LayoutDuration")


def thread_seconds(pid):
    """{thread name: CPU seconds} of one process."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                raw = f.read()
        except OSError:
            continue
        name = raw[raw.index("(") + 1:raw.rindex(")")]
        fields = raw.rsplit(")", 1)[1].split()
        out[name] = out.get(name, 0) + (int(fields[11]) + int(fields[12])) / TICKS
    return out


def durations(browser):
    metrics = browser.driver.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]
    return {m["name"]: m["value"] for m in metrics if m["name"] in DURATIONS}


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--stations", type=int, default=100)
    ap.add_argument("--seconds", type=int, default=60)
    args = ap.parse_args()
    build = os.path.abspath(os.environ.get("BUILD_DIR", os.path.join(SOURCE, "build")))
    os.environ.setdefault("CENTRALD", os.path.join(build, "central", "centrald"))
    os.environ.setdefault("ORVELLOD", os.path.join(build, "service", "orvellod"))
    os.environ.setdefault("WWW_DIR", os.path.join(build, "central", "www"))

    scratch = peers.Scratch()
    started = []
    browser = None
    try:
        def starting(p):
            started.append(p)
            p.start()
            return p
        postgres = starting(peers.Postgres(scratch))
        broker = starting(peers.Broker(scratch))
        centre = starting(peers.Centrald(scratch, postgres, broker))
        ids = [f"s{i:03d}" for i in range(args.stations)]
        for sid in ids:
            starting(GeneratorStation(scratch, broker, sid))

        def all_online():
            try:
                with peers.urllib.request.urlopen(centre.url + "/api/stations", timeout=5) as r:
                    s = json.loads(r.read())
            except Exception:
                return False
            return sum(1 for x in s if x["state"] == "online" and x["meta"]) >= len(ids)
        if not peers.eventually(all_online, 120, 1):
            raise RuntimeError("not every station came online at the centre")

        browser = Browser()
        browser.open(centre.url + "/#/")
        browser.wait(lambda: len(browser.driver.find_elements("css selector", ".tile")) >= len(ids), 60, "every tile")
        browser.wait(lambda: browser.text("#link-state") == "брокер: на связи", 30, "the page's broker link")
        time.sleep(5)  # the page settled
        browser.js(OBSERVER)
        browser.driver.execute_cdp_cmd("Performance.enable", {"timeDomain": "timeTicks"})
        pids = renderer_pids()
        each0 = {p: cpu_seconds([p]) for p in pids}
        busiest = max(pids, key=lambda p: each0[p]) if pids else None
        threads0 = thread_seconds(busiest) if busiest else {}
        t0, cpu0, task0 = time.monotonic(), cpu_seconds(pids), durations(browser)
        time.sleep(args.seconds)
        t1, cpu1, task1 = time.monotonic(), cpu_seconds(pids), durations(browser)
        changes = browser.js("return window.__changes")
        browser.shot("bench-overview-100")
        threads1 = thread_seconds(busiest) if busiest else {}
        by_thread = sorted(((n, 100 * (v - threads0.get(n, 0)) / (t1 - t0)) for n, v in threads1.items()),
                           key=lambda x: -x[1])
        each = sorted(((cpu_seconds([p]) - each0[p]) / (t1 - t0) * 100 for p in pids), reverse=True)
        with open("/proc/loadavg") as f:
            load = f.read().split()[:3]

        latencies = [shown - utc for _, utc, shown in changes]

        span = t1 - t0
        print(f"stations {args.stations}, window {span:.0f} s, load average {' '.join(load)}")
        share = {k: 100 * (task1[k] - task0[k]) / span for k in DURATIONS}
        print(f"renderer main thread (DevTools TaskDuration): {share['TaskDuration']:.1f} % of one core "
              f"(script {share['ScriptDuration']:.1f} %, style {share['RecalcStyleDuration']:.1f} %, "
              f"layout {share['LayoutDuration']:.1f} %)")
        print(f"renderer processes ({len(pids)}, /proc user+system): {100 * (cpu1 - cpu0) / span:.1f} % of one core"
              f" (target under 10 %; each: {', '.join(f'{x:.1f}' for x in each)} %)")
        print("busiest renderer's threads: " + ", ".join(f"{n} {v:.1f} %" for n, v in by_thread if v >= 0.1))
        if latencies:
            print(f"slot to page: {len(latencies)} values, median "
                  f"{statistics.median(latencies):.2f} s, p99 {percentile(latencies, 99):.2f} s, "
                  f"max {max(latencies):.2f} s (target under 1.5 s)")
        else:
            print(f"slot to page: no value matched ({len(changes)} changes seen)")
        print("uptime:", subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    finally:
        if browser:
            browser.close()
        for p in reversed(started):
            try:
                p.stop()
            except Exception as e:
                print(f"stopping {type(p).__name__}: {e}", file=sys.stderr)
        scratch.remove()


if __name__ == "__main__":
    main()
