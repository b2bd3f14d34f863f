#!/usr/bin/env bash
# Builds the Debian package build/station_VERSION_amd64.deb (or into
# $BUILD_DIR): configures and builds as scripts/build.sh does, then lets CPack
# make the package; prints the package's path last. Arguments go to CMake:
# -DSTATION_WITH_QT=OFF makes station-headless_VERSION_amd64.deb, without
# the window programs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}

"$here/scripts/deps.sh"
BUILD_DIR="$build" "$here/scripts/build.sh" "$@"
(cd "$build" && cpack -G DEB >/dev/null)
name=$(sed -n 's/^set(CPACK_PACKAGE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb="$build/${name}_${version}_$(dpkg --print-architecture).deb"
test -f "$deb"
echo "$deb"
