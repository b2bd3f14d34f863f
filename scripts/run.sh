#!/usr/bin/env bash
# Builds the station, copies demo/ into a fresh working directory and starts
# Orvello there: with its window when there is a display, otherwise headless.
# Extra arguments go to orvello.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

"$here/scripts/deps.sh"
BUILD_DIR="$here/build" "$here/scripts/build.sh" >/dev/null

workdir=${STATION_WORKDIR:-$here/run/station-$(date +%Y%m%d-%H%M%S)}
mkdir -p "$workdir"
cp -r "$here/demo/." "$workdir/"
echo "Working directory: $workdir"
cd "$workdir"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$here/build/shell/orvello" "$@"
else
  exec "$here/build/shell/orvello" --headless "$@"
fi
