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
    the page, matched to the newest live sample of that station (heard by a
    subscriber of our own) that shows that value, and timed from the
    sample's slot (its "utc").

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
import threading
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


class LiveListener:
    """mosquitto_sub on every station's live topic: (station, utc, values, heard)."""

    def __init__(self, broker):
        self.samples = {}  # station → [(utc, {code: value}, heard)]
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-v",
                                      "-t", "station/+/live"], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                     text=True, encoding="utf-8")
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        for line in self.proc.stdout:
            heard = time.time()
            topic, _, payload = line.partition(" ")
            try:
                msg = json.loads(payload)
            except ValueError:
                continue
            station = topic.split("/")[1]
            values = {v["code"]: v["value"] for v in msg.get("values", []) if isinstance(v, dict)}
            with self.lock:
                self.samples.setdefault(station, []).append((msg.get("utc"), values, heard))

    def stop(self):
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
    if (tile) window.__changes.push([tile.dataset.station, box.dataset.code, m.target.data, t]);
  }
}).observe(grid, {characterData: true, subtree: true});
"""


def parse_shown(text):
    t = text.strip().replace(",", ".").replace("\u2212", "-")
    try:
        return float(t)
    except ValueError:
        return None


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
        if cmd and b"chrom" in os.path.basename(cmd[0]) and b"--type=renderer" in cmd:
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


def task_duration(browser):
    metrics = browser.driver.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]
    return next(m["value"] for m in metrics if m["name"] == "TaskDuration")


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
    browser = listener = None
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
        listener = LiveListener(broker)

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
        t0, cpu0, task0 = time.monotonic(), cpu_seconds(pids), task_duration(browser)
        time.sleep(args.seconds)
        t1, cpu1, task1 = time.monotonic(), cpu_seconds(pids), task_duration(browser)
        changes = browser.js("return window.__changes")
        with open("/proc/loadavg") as f:
            load = f.read().split()[:3]

        decimals = {}
        with peers.urllib.request.urlopen(centre.url + "/api/stations", timeout=5) as r:
            for s in json.loads(r.read()):
                for c in (s.get("meta") or {}).get("channels", []):
                    decimals[(s["id"], c["code"])] = c.get("decimals", 1)
        with listener.lock:
            samples = {k: list(v) for k, v in listener.samples.items()}
        latencies, unmatched = [], 0
        for station, code, text, shown in changes:
            value = parse_shown(text)
            if value is None:
                continue
            half = 0.5 * 10 ** -decimals.get((station, code), 1) + 1e-9
            match = None
            for utc, values, heard in reversed(samples.get(station, [])):
                if heard > shown + 0.05:  # heard after it was shown: not its source
                    continue
                v = values.get(code)
                if v is not None and abs(v - value) <= half:
                    match = utc
                    break
            if match is None:
                unmatched += 1
                continue
            latencies.append(shown - match)

        span = t1 - t0
        print(f"stations {args.stations}, window {span:.0f} s, load average {' '.join(load)}")
        print(f"renderer main thread (DevTools TaskDuration): {100 * (task1 - task0) / span:.1f} % of one core")
        print(f"renderer processes ({len(pids)}, /proc user+system): {100 * (cpu1 - cpu0) / span:.1f} % of one core"
              " (target under 10 %)")
        if latencies:
            print(f"slot to page: {len(latencies)} values ({unmatched} unmatched), median "
                  f"{statistics.median(latencies):.2f} s, p99 {percentile(latencies, 99):.2f} s, "
                  f"max {max(latencies):.2f} s (target under 1.5 s)")
        else:
            print(f"slot to page: no value matched ({len(changes)} changes seen)")
        print("uptime:", subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    finally:
        if browser:
            browser.close()
        if listener:
            listener.stop()
        for p in reversed(started):
            try:
                p.stop()
            except Exception as e:
                print(f"stopping {type(p).__name__}: {e}", file=sys.stderr)
        scratch.remove()


if __name__ == "__main__":
    main()
