#!/usr/bin/env bash
# orvellod --version against /bin/true, each a whole process (median of RUNS),
# unpinned and pinned to one core (taskset -c 0): a program asked only for its
# version opens no MQTT or TLS library (target: within 2 times).
# Usage: orvellod_version.sh ORVELLOD PROCESS_TIME [RUNS]
set -euo pipefail
orvellod=$(realpath "${1:?usage: orvellod_version.sh ORVELLOD PROCESS_TIME [RUNS]}")
timer=$(realpath "${2:?}")
runs=${3:-501}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for pin in "" "taskset -c 0"; do
  v=$($pin "$timer" "$runs" "$orvellod" --version)
  t=$($pin "$timer" "$runs" /bin/true)
  echo "${pin:-unpinned}: orvellod --version $v ms   /bin/true $t ms   ratio $(ratio "$v" "$t") (target 2)"
done
