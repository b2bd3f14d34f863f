#!/usr/bin/env bash
# Builds the Debian package build/station_VERSION_amd64.deb (or into
# $BUILD_DIR): configures and builds as scripts/build.sh does, then lets CPack
# make the package; prints the package's path last.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}

"$here/scripts/deps.sh"
BUILD_DIR="$build" "$here/scripts/build.sh" "$@"
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/station_${version}_$(dpkg --print-architecture).deb"
test -f "$deb"
echo "$deb"
