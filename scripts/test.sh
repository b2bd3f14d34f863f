#!/usr/bin/env bash
# Builds the unit tests and runs them, then builds everything and runs the
# other tests (ctest labels: unit, peer, process, gui); then builds the plain C++ libraries
# again under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer and runs their tests there too; with clang, runs every fuzz
# target for 20 s.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
# The tests past the unit ones spend most of their time waiting on their peers
# (a broker, a database, a browser, our own programs as children): measured on
# two cores, four at a time kept them a third busy and took half the time.
wait_jobs=${WAIT_JOBS:-$((jobs * 2))}

"$here/scripts/deps.sh"

echo "== build and test"
# Without debug information: the tests need none, and it is an eighth of the
# compile time.
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
# The unit tests first (plain, in-process), so that a broken engine shows
# in minutes; then everything else: peers, our programs as children, pages.
in_two_stages() { # build dir, then the environment for ctest
  local build=$1
  shift
  echo "-- unit tests"
  cmake --build "$build" -j "$jobs" --target unit_tests
  env "$@" ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 -L unit
  echo "-- the other tests"
  cmake --build "$build" -j "$jobs"
  env "$@" ctest --test-dir "$build" --output-on-failure -j "$wait_jobs" --timeout 300 -LE unit
}

in_two_stages "$here/build"

echo "== Debian packages (that build, one without Qt, the centre's), checked in a scratch root"
mapfile -t debs < <(BUILD_DIR="$here/build" "$here/scripts/package.sh")
[ ${#debs[@]} -eq 3 ] || { echo "expected three packages, got: ${debs[*]}" >&2; exit 1; }
for deb in "${debs[@]}"; do
  "$here/scripts/package_check.sh" "$deb"
done

# The sanitizer passes run the whole service (orvellod) for 20 s against a
# simulated slave, with Start and Stop toggled.
service_run="-DSTATION_SERVICE_RUN_SECONDS=20"

echo "== address and undefined-behaviour sanitizers (plain C++ libraries and orvellod)"
asan_flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
# Line tables are all the reports need.
cmake -S "$here" -B "$here/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DSTATION_WITH_QT=OFF -DSTATION_BUILD_BENCH=OFF "$service_run" \
  -DCMAKE_CXX_FLAGS="$asan_flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
in_two_stages "$here/build-asan" \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== thread sanitizer (plain C++ libraries and orvellod)"
cmake -S "$here" -B "$here/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DSTATION_WITH_QT=OFF -DSTATION_BUILD_BENCH=OFF "$service_run" \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1 -g1" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
in_two_stages "$here/build-tsan" TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

if command -v clang++-14 >/dev/null || command -v clang++ >/dev/null; then
  echo "== fuzz targets, 20 s each"
  "$here/scripts/fuzz.sh" 20
fi

echo "== all tests passed"
