#!/usr/bin/python3
"""The measuring side of bench/central_load/run.sh: while the stations run,
the store's freshness per station and /api/day's latency; the CPU of each
peer over the window (with --page, also of a headless chromium showing the
page's overview); then, with the stations stopped, the slots of their day
files against the slots stored."""
import argparse
import datetime
import os
import random
import signal
import struct
import subprocess
import threading
import time
import urllib.request

TICK = os.sysconf("SC_CLK_TCK")
NO_VALUE = struct.unpack("<f", struct.pack("<f", 11111.0))[0]


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError, ValueError):
        return 0


def children(parent):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == parent:
                        found.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return found


def descendants(root):
    found, todo = [root], [root]
    while todo:
        for child in children(todo.pop()):
            found.append(child)
            todo.append(child)
    return found


def group_ticks(pids):
    return sum(cpu_ticks(p) for p in pids)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def day_slots(path):
    """Slots of a day file that hold a value in some column."""
    try:
        data = open(path, "rb").read()
    except OSError:
        return 0
    if len(data) < 18:
        return 0
    columns = struct.unpack_from("<h", data, 0)[0]
    area = 18 + 61 * columns
    width = 4 * columns
    count = 0
    for s in range(min(86401, (len(data) - area) // width)):
        values = struct.unpack_from(f"<{columns}f", data, area + s * width)
        if any(v != NO_VALUE for v in values):
            count += 1
    return count


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--work")
    a.add_argument("--stations", type=int)
    a.add_argument("--seconds", type=int)
    a.add_argument("--db")
    a.add_argument("--http")
    a.add_argument("--broker", type=int)
    a.add_argument("--centrald", type=int)
    a.add_argument("--postgres", type=int)
    a.add_argument("--station-pids")
    a.add_argument("--page", action="store_true")
    o = a.parse_args()
    station_pids = [int(line) for line in open(o.station_pids) if line.strip()]
    today = datetime.datetime.utcnow().date().isoformat()
    psql = ["psql", "-X", "-At", "-F", " ", o.db]

    def query(sql):
        return subprocess.run(psql + ["-c", sql], capture_output=True, text=True).stdout.split("\n")

    browser = None
    if o.page:
        # The overview as a dispatcher keeps it open, in a browser of its own.
        browser = subprocess.Popen(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-port=0",
             f"--user-data-dir={o.work}/chromium", "--window-size=1920,1080", f"http://{o.http}/"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=open(f"{o.work}/chromium.log", "w"),
            start_new_session=True)
    # Every station up and publishing (and the page loaded) before the window opens.
    time.sleep(10)
    stop = threading.Event()
    lags, day_times, day_failures = [], [], [0]

    def poll_store():
        while not stop.is_set():
            for line in query("SELECT extract(epoch FROM clock_timestamp()), max(utc) FROM slots "
                              f"WHERE day = '{today}' AND utc > extract(epoch FROM now())::bigint - 300 "
                              "GROUP BY station_id"):
                if line:
                    now, newest = line.split()
                    lags.append(float(now) - float(newest))
            time.sleep(0.5)

    def read_days():
        while not stop.is_set():
            station = f"st{random.randint(1, o.stations)}"
            url = f"http://{o.http}/api/day?station={station}&code=P101&day={today}"
            start = time.monotonic()
            try:
                with urllib.request.urlopen(url, timeout=10) as answer:
                    answer.read()
                day_times.append(time.monotonic() - start)
            except OSError:
                day_failures[0] += 1
            time.sleep(1)

    peers = {"broker": lambda: [o.broker], "centrald": lambda: [o.centrald],
             "PostgreSQL": lambda: [o.postgres] + children(o.postgres), "stations": lambda: station_pids}
    if browser:
        peers["chromium (the overview)"] = lambda: descendants(browser.pid)
    before = {name: group_ticks(pids()) for name, pids in peers.items()}
    started = time.monotonic()
    threads = [threading.Thread(target=poll_store), threading.Thread(target=read_days)]
    for t in threads:
        t.start()
    time.sleep(o.seconds)
    stop.set()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - started
    after = {name: group_ticks(pids()) for name, pids in peers.items()}
    if browser:
        os.killpg(browser.pid, signal.SIGTERM)
        browser.wait()

    # The stations stop; what their day files hold is what the store must hold.
    for pid in station_pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    until = time.monotonic() + 60
    while any(alive(p) for p in station_pids) and time.monotonic() < until:
        time.sleep(0.2)
    recorded = sum(day_slots(os.path.join(o.work, f"st{i}", datetime.datetime.utcnow().strftime("%d%m.arh")))
                   for i in range(1, o.stations + 1))
    stored = -1
    until = time.monotonic() + 120
    while time.monotonic() < until:
        stored = int(query(f"SELECT count(*) FROM slots WHERE day = '{today}' "
                           "AND EXISTS (SELECT 1 FROM unnest(vals) v WHERE v <> 'NaN'::real)")[0] or -1)
        if stored >= recorded:
            break
        time.sleep(1)

    print(f"slots recorded in the day files: {recorded}; stored: {stored}"
          f"{'' if stored == recorded else '  (DIFFERENT)'}")
    print(f"ingest lag (newest stored slot, per station, polled every 0.5 s): p50 {percentile(lags, 50):.2f} s, "
          f"p99 {percentile(lags, 99):.2f} s, max {max(lags, default=float('nan')):.2f} s ({len(lags)} samples)")
    for name in peers:
        share = (after[name] - before[name]) / TICK / elapsed
        per100 = "" if name.startswith("chromium") else f" ({share * 100 / o.stations * 100:.1f} % per 100 stations)"
        print(f"CPU {name}: {share * 100:.1f} % of one core{per100}")
    print(f"/api/day under the load: p50 {percentile(day_times, 50) * 1000:.1f} ms, "
          f"p99 {percentile(day_times, 99) * 1000:.1f} ms ({len(day_times)} requests, {day_failures[0]} failed)")
    size = query("SELECT pg_database_size('central')")[0]
    print(f"database size after the run: {int(size) / 1e6:.1f} MB")


if __name__ == "__main__":
    main()
