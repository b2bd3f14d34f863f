#!/usr/bin/env bash
# Memory of a headless station under Start/Stop churn: orvellod on two
# set-point channels (one archived), toggled by "stop" and "start" commands
# paced a millisecond apart; the resident set size after a warm-up and after
# the toggles (target: growth below 1 MB for 20 000 toggles).
# Usage: start_stop_churn.sh PATH/TO/orvellod [TOGGLES]
set -euo pipefail
orvellod=$(realpath "${1:?usage: start_stop_churn.sh PATH/TO/orvellod [TOGGLES]}")
toggles=${2:-20000}

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
line() { # code archived register
  printf '%s\\Канал %s/кПа(0.000,1000.000)100.000;900.000[50.000|950.000]W>%s<%s#1$%s:1~a~~0~0~\r\r\n' \
    "$1" "$1" "$2" "$3" "$3"
}
{ line SP1 1 4096; line SP2 0 4097; } >"$dir/chanel.bas"
printf '[Settings]\nComPort=\nBaudRate=9600\nT_period=60\n' >"$dir/settings.ini"

cd "$dir"
/usr/bin/python3 - "$orvellod" "$dir/settings.ini" "$toggles" "${@:3}" <<'PY'
import subprocess, sys, time
orvellod, settings, toggles = sys.argv[1], sys.argv[2], int(sys.argv[3])
p = subprocess.Popen([orvellod] + sys.argv[4:] + ["--settings", settings], stdin=subprocess.PIPE,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

def rss_kb():
    with open(f"/proc/{p.pid}/status") as f:
        for l in f:
            if l.startswith("VmRSS:"):
                return int(l.split()[1])

def threads():
    with open(f"/proc/{p.pid}/status") as f:
        for l in f:
            if l.startswith("Threads:"):
                return int(l.split()[1])

def toggle(n):
    for i in range(n):
        p.stdin.write(b"stop\n" if i % 2 == 0 else b"start\n")
        p.stdin.flush()
        time.sleep(0.001)

time.sleep(1)
toggle(2000)          # warm-up: allocator arenas and caches reach their size
time.sleep(2)
before = rss_kb()
began = time.monotonic()
toggle(toggles)
took = time.monotonic() - began
time.sleep(2)
after = rss_kb()
print(f"{toggles} start/stop toggles in {took:.1f} s, {threads()} threads alive after")
print(f"RSS before {before} kB, after {after} kB, growth {after - before} kB")
p.stdin.write(b"quit\n")
p.stdin.close()
p.wait(timeout=30)
PY
