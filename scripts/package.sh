#!/usr/bin/env bash
# Builds the Debian packages: configures and builds as scripts/build.sh does,
# then lets CPack make each package, and prints their paths, one a line.
#   scripts/package.sh
#     build/station_VERSION_amd64.deb (or into $BUILD_DIR), and before it
#     station-headless_VERSION_amd64.deb from a build without Qt, tests and
#     benchmarks in build-headless/ (or $HEADLESS_BUILD_DIR), and
#     station-central_VERSION_amd64.deb, the centre alone, from the same
#     build (configured again for the centre's package, nothing is compiled
#     twice); the full package's path is printed last.
#   scripts/package.sh CMAKE-ARGUMENTS...
#     one package from $BUILD_DIR configured with these arguments
#     (-DSTATION_WITH_QT=OFF makes station-headless, with
#     -DSTATION_PACKAGE_CENTRAL=ON station-central).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}

# Builds into $1 with the CMake arguments after it and prints the package.
package() {
  local dir=$1
  shift
  BUILD_DIR="$dir" "$here/scripts/build.sh" "$@" >&2
  (cd "$dir" && cpack -G DEB >/dev/null)
  local name version deb
  name=$(sed -n 's/^set(CPACK_PACKAGE_NAME "\(.*\)")$/\1/p' "$dir/CPackConfig.cmake")
  version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$dir/CPackConfig.cmake")
  deb="$dir/${name}_${version}_$(dpkg --print-architecture).deb"
  test -f "$deb"
  echo "$deb"
}

"$here/scripts/deps.sh"
if [ $# -gt 0 ]; then
  package "$build" "$@"
else
  # Only the programs: the headless package's code is tested in the full build.
  # The centre's package differs only in what is installed, so its build is
  # the headless one.
  plain=${HEADLESS_BUILD_DIR:-$here/build-headless}
  package "$plain" -DSTATION_WITH_QT=OFF -DSTATION_BUILD_TESTS=OFF -DSTATION_BUILD_BENCH=OFF \
    -DSTATION_PACKAGE_CENTRAL=OFF
  package "$plain" -DSTATION_PACKAGE_CENTRAL=ON
  package "$build"
fi
