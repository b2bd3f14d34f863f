#!/usr/bin/env bash
# The centre's ingest under load, through real peers started here as
# scripts/central.sh starts them: a private PostgreSQL cluster, mosquitto
# with persistence and centrald, in a scratch working directory removed
# afterwards; the load generator (central_ingest_load) plays the stations.
#   bench/central_ingest/run.sh [live] [STATIONS] [SECONDS]
#     100 stations × 17 channels, a slot a second (QoS 1) and live values,
#     for 120 s: slots published and stored, ingest lag p50/p99, CPU of
#     centrald and of PostgreSQL per 100 stations
#   bench/central_ingest/run.sh backlog [STATIONS] [SLOTS]
#     a day's backlog (86400 slots a station) published as fast as the broker
#     takes it while centrald runs: the ingest rate as a multiple of real time
#     (target: at least 100×)
#   bench/central_ingest/run.sh backlog-stopped [STATIONS] [SLOTS]
#     the same backlog published while centrald is stopped (its lasting
#     session queues it in the broker: max_queued_messages has no bound
#     here, and the broker holds it all in memory, about 1 kB a slot), then
#     centrald started and the rate at which it catches up
#   BUILD_DIR=DIR   the build tree (default build/); missing programs are built
#   KEEP=1          keeps the scratch folder with the peers' logs
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
mode=${1:-live}
case "$mode" in live | backlog | backlog-stopped) ;; *) echo "usage: $0 [live|backlog|backlog-stopped] [STATIONS] [SECONDS|SLOTS]" >&2; exit 2 ;; esac
stations=${2:-100}
build=${BUILD_DIR:-$here/build}
centrald=$build/central/centrald
load=$build/bench/central_ingest_load

missing=()
[ -x "$centrald" ] || missing+=(centrald)
[ -x "$load" ] || missing+=(central_ingest_load)
if [ ${#missing[@]} -gt 0 ]; then
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
  cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "${missing[@]}" >&2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/central-ingest.XXXXXX")
source "$here/scripts/centre_peers.sh"
peers_init "$work"
trap 'stop_all; [ -n "${KEEP:-}" ] && echo "kept: $work" >&2 || rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
# Stations and the centre agree on the day and its slots in one zone.
export TZ=UTC

start_postgres >&2
if [ "$mode" = live ]; then start_broker >&2; else start_broker 0 >&2; fi
start_centrald "$centrald" >&2
db="host=$pg_socket dbname=central user=postgres"
echo "centrald $("$centrald" --version | head -n 1), PostgreSQL $("$pgbin/postgres" --version | awk '{print $3}'), $(mosquitto -h | head -n 1)"

case "$mode" in
  live)
    "$load" --port "$broker_port" --db "$db" --stations "$stations" --seconds "${3:-120}" \
      --measure "centrald=$centrald_pid" --measure "PostgreSQL=$postgres_pid"
    ;;
  backlog)
    "$load" --port "$broker_port" --db "$db" --stations "$stations" --backlog "${3:-86400}" \
      --measure "centrald=$centrald_pid" --measure "PostgreSQL=$postgres_pid"
    ;;
  backlog-stopped)
    # centrald has subscribed once: its session stays in the broker while it is away.
    sleep 2
    stop_recorded "$centrald_pid"
    "$load" --port "$broker_port" --db "$db" --stations "$stations" --backlog "${3:-86400}" --publish-only
    start_centrald "$centrald" >&2
    "$load" --db "$db" --stations "$stations" --drain "${3:-86400}"
    ;;
esac
