#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ (only the libraries they need),
# writes their seed corpus from the formats, and runs every target for
# SECONDS (default 60), two at a time. Prints the executions of each target;
# fails when any target finds something (the input lands in build-fuzz/findings/).
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-$here/build-fuzz}
jobs=${JOBS:-$(nproc)}
cxx=$(command -v clang++-14 || command -v clang++ || true)
if [[ -z $cxx ]]; then
  echo "fuzz.sh: clang++ is not installed (scripts/deps.sh installs it)" >&2
  exit 1
fi

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$cxx" \
  -DSTATION_WITH_QT=OFF -DSTATION_BUILD_TESTS=OFF -DSTATION_BUILD_BENCH=OFF -DSTATION_BUILD_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" --target fuzz_all -j "$jobs"

rm -rf "$build/seeds"
"$build/fuzz/fuzz_seeds" "$here/demo" "$build/seeds" >/dev/null
mkdir -p "$build/findings" "$build/logs"

run_target() { # name
  local name=$1 corpus="$build/corpus/$1"
  mkdir -p "$corpus"
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$name-" "$corpus" "$build/seeds/$name" >"$build/logs/$name.log" 2>&1; then
    echo "ok"
  else
    echo "FINDING"
  fi >"$build/logs/$name.result"
}

targets=(station_channel_base editor_channel_base display_file day_file_header archive_reload csv_export
         headless_commands ini_settings mqtt_state)
# Two at a time: a CI machine has two cores.
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  run_target "${targets[i]}" &
  if ((i + 1 < ${#targets[@]})); then run_target "${targets[i + 1]}" & fi
  wait
done

failed=0
printf '%-22s %14s  %s\n' target executions result
for name in "${targets[@]}"; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$name.log" | tail -1)
  result=$(cat "$build/logs/$name.result")
  printf '%-22s %14s  %s\n' "$name" "${runs:-?}" "$result"
  if [[ $result != ok ]]; then
    failed=1
    tail -30 "$build/logs/$name.log" >&2
  fi
done
exit "$failed"
