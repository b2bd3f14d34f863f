#!/usr/bin/env bash
# Builds the station, copies demo/ into a fresh working directory and starts
# Orvello there: with its window when there is a display, otherwise headless.
# The demo's plant, plantsim, runs beside it (its link "plant.tty" in the
# working directory is the serial port, a free port of 127.0.0.1 the TCP
# units; both are written into the demo's settings) and is stopped when
# Orvello ends; STATION_PLANT=none runs on the built-in generator
# instead. Extra arguments go to orvello.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

"$here/scripts/deps.sh"
mkdir -p "$here/build"
log="$here/build/run-build.log"
echo "Building (log: $log)..."
if ! BUILD_DIR="$here/build" "$here/scripts/build.sh" >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "Build failed; full log: $log" >&2
  exit 1
fi

workdir=${STATION_WORKDIR:-$here/run/station-$(date +%Y%m%d-%H%M%S)}
mkdir -p "$workdir"
cp -r "$here/demo/." "$workdir/"
echo "Working directory: $workdir"
cd "$workdir"

# The demo brings its own settings (acquisition on, trend colours), so the
# user's stored settings are neither used nor changed; --settings overrides.
settings=(--settings "$workdir/orvello.ini")
for a in "$@"; do
  case "$a" in --settings|--settings=*) settings=() ;; esac
done

# Sets KEY=VALUE in the demo's settings, in place of the line it had.
set_setting() {
  local key=$1 value=$2 tmp
  tmp=$(mktemp "$workdir/orvello.ini.XXXXXX")
  grep -v "^$key=" "$workdir/orvello.ini" >"$tmp" || true
  if [ -n "$value" ]; then
    awk -v line="$key=$value" '{ print } /^\[Settings\]$/ { print line }' "$tmp" >"$workdir/orvello.ini"
    rm -f "$tmp"
  else
    mv "$tmp" "$workdir/orvello.ini"
  fi
}

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  orvello=("$here/build/shell/orvello")
else
  orvello=("$here/build/shell/orvello" --headless)
fi

if [ "${STATION_PLANT:-}" = none ]; then
  set_setting Source ""
  exec "${orvello[@]}" "${settings[@]}" "$@"
fi

link="$workdir/plant.tty"
set_setting ComPort "$link"
plantlog="$workdir/plantsim.log"
"$here/build/tools/plant_simulator/plantsim" --rtu "$link" --tcp 127.0.0.1:0 </dev/null >"$plantlog" 2>&1 &
plant=$!
stop_plant() {
  kill "$plant" 2>/dev/null || true
  wait "$plant" 2>/dev/null || true
}
trap stop_plant EXIT
for _ in $(seq 100); do
  grep -q "готов" "$plantlog" 2>/dev/null && break
  if ! kill -0 "$plant" 2>/dev/null; then
    cat "$plantlog" >&2
    echo "plantsim did not start; STATION_PLANT=none runs the demo on the generator" >&2
    exit 1
  fi
  sleep 0.1
done
ready=$(grep -m 1 "готов" "$plantlog" || true)
port=$(sed -n 's/.*TCP 127\.0\.0\.1:\([0-9]*\);.*/\1/p' <<<"$ready")
if [ -z "$port" ]; then
  cat "$plantlog" >&2
  echo "plantsim did not say where it listens" >&2
  exit 1
fi
set_setting LanPort "$port"
echo "Plant: $ready"
"${orvello[@]}" "${settings[@]}" "$@"
