#!/usr/bin/env bash
# Builds the station, copies demo/ into a fresh working directory and starts
# Orvello there: with its window when there is a display, otherwise headless.
# Extra arguments go to orvello.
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

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$here/build/shell/orvello" "${settings[@]}" "$@"
else
  exec "$here/build/shell/orvello" --headless "${settings[@]}" "$@"
fi
