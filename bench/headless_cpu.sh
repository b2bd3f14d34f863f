#!/usr/bin/env bash
# CPU used by a headless station, per second of run: once with 17 measured
# channels, once with only set-point channels and nothing to write.
# Usage: headless_cpu.sh PATH/TO/orvello [SECONDS]
set -euo pipefail
orvello=${1:?usage: headless_cpu.sh PATH/TO/orvello [SECONDS]}
seconds=${2:-20}

line() { # code measured(R|W) archived register
  printf '%s\\Канал %s/кПа(0.000,1000.000)100.000;900.000[50.000|950.000]%s>0<%s#1$%s:1~a~~0~0~\r\r\n' \
    "$1" "$1" "$2" "$3" "$4"
}

run_case() { # title kind
  local title=$1 kind=$2 dir
  dir=$(mktemp -d)
  for i in $(seq 0 16); do line "C$i" "$kind" $((i % 2)) $((4096 + i)); done >"$dir/chanel.bas"
  printf '[Settings]\nComPort=\nBaudRate=9600\nT_period=1\n' >"$dir/settings.ini"
  local t
  t=$( { TIMEFORMAT='%U %S'; time (cd "$dir" && "$orvello" --headless --settings "$dir/settings.ini" \
        --for "$seconds" </dev/null >/dev/null 2>"$dir/stderr.txt"); } 2>&1 )
  rm -rf "$dir"
  awk -v t="$title" -v u="${t% *}" -v s="${t#* }" -v n="$seconds" 'BEGIN {
    cpu = u + s
    printf "%-40s CPU %.3f s in %d s: %.3f %% of one core\n", t, cpu, n, 100 * cpu / n }'
}

run_case "17 measured channels" R
run_case "17 set-point channels, nothing pending" W
