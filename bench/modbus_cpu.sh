#!/usr/bin/env bash
# CPU used by a headless station that reads 17 measured channels from a
# pymodbus slave every second ("Source" modbus, 19200 bit/s on a socat
# pseudo-terminal pair), per second of run (target: below 1 % of one core).
# Usage: modbus_cpu.sh PATH/TO/orvello PATH/TO/pymodbus_slave.py [SECONDS]
set -euo pipefail
orvello=$(realpath "${1:?usage: modbus_cpu.sh PATH/TO/orvello PATH/TO/pymodbus_slave.py [SECONDS]}")
slave_script=$(realpath "${2:?usage: modbus_cpu.sh PATH/TO/orvello PATH/TO/pymodbus_slave.py [SECONDS]}")
seconds=${3:-20}

dir=$(mktemp -d)
socat_pid=
slave_pid=
cleanup() {
  [ -n "$slave_pid" ] && kill "$slave_pid" 2>/dev/null || true
  [ -n "$socat_pid" ] && kill "$socat_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

socat pty,raw,echo=0,link="$dir/station.tty" pty,raw,echo=0,link="$dir/slave.tty" 2>"$dir/socat.log" &
socat_pid=$!
for _ in $(seq 100); do [ -e "$dir/slave.tty" ] && break; sleep 0.05; done

# 17 channels on 3 controllers: 8 holding registers of slave 1, 5 input
# registers of slave 2, 4 holding registers of slave 3.
mkfifo "$dir/slave.in"
/usr/bin/python3 "$slave_script" rtu "$dir/slave.tty" 19200 1,2,3 <"$dir/slave.in" >"$dir/slave.out" 2>"$dir/slave.log" &
slave_pid=$!
exec 3>"$dir/slave.in"
for _ in $(seq 300); do grep -q ready "$dir/slave.out" 2>/dev/null && break; sleep 0.1; done
printf 'set h 1 100 1 2 3 4 5 6 7 8\nset i 2 10 1 2 3 4 5\nset h 3 0 1 2 3 4\n' >&3

line() { # code slave register class
  printf '%s\\Канал %s/кПа(0.000,1000.000)0.000;1000.000[-1000.000|1000.000]R>0<1#%s$%s:1~a~%s~0~0~WORD\r\r\n' \
    "$1" "$1" "$2" "$3" "$4"
}
{
  for r in $(seq 0 7); do line "A$r" 1 $((100 + r)) свойство; done
  for r in $(seq 0 4); do line "B$r" 2 $((10 + r)) выход; done
  for r in $(seq 0 3); do line "C$r" 3 "$r" свойство; done
} >"$dir/chanel.bas"
printf '[Settings]\nComPort=%s\nBaudRate=19200\nT_period=1\nSource=modbus\nPollPeriod=1000\n' \
  "$dir/station.tty" >"$dir/settings.ini"

t=$( { TIMEFORMAT='%U %S'; time (cd "$dir" && "$orvello" --headless --settings "$dir/settings.ini" \
      --for "$seconds" < <(sleep $((seconds - 2)); echo status) >"$dir/stdout.txt" 2>"$dir/stderr.txt"); } 2>&1 )
# What the station said (the journal start, a port problem) goes with the figure.
said=$(tr "\n" " " <"$dir/stderr.txt")
awk -v u="${t% *}" -v s="${t#* }" -v n="$seconds" -v e="$said" 'BEGIN {
  cpu = u + s
  printf "17 channels, 3 slaves, every 1 s: CPU %.3f s in %d s: %.3f %% of one core; stderr: %s\n",
    cpu, n, 100 * cpu / n, e }'
grep "^# устройство" "$dir/stdout.txt"
