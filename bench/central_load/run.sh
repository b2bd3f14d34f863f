#!/usr/bin/env bash
# The centre at scale with the real programs: STATIONS orvellod stations on
# their signal generator (17 channels, a slot a second), each with its own
# login, through one TLS broker (logins and ACL by scripts/central_users.py)
# into centrald and PostgreSQL, for SECONDS; all in a scratch folder removed
# afterwards. Reports slots recorded in the day files and slots stored,
# ingest lag p50/p99 (the store polled twice a second: poll time − the
# newest stored slot's utc, per station), the CPU of the broker, centrald,
# PostgreSQL (all its processes) and the stations, and /api/day's latency
# under the load.
#   bench/central_load/run.sh [STATIONS] [SECONDS]     (default 100 120)
#   BUILD_DIR=DIR   the build tree (default build/); missing programs are built
#   PAGE=1          also a headless chromium showing the page's overview, and its CPU
#   KEEP=1          keeps the scratch folder with the peers' logs
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
stations=${1:-100}
seconds=${2:-120}
build=${BUILD_DIR:-$here/build}
centrald=$build/central/centrald
orvellod=$build/service/orvellod

missing=()
[ -x "$centrald" ] || missing+=(centrald)
[ -x "$orvellod" ] || missing+=(orvellod)
if [ ${#missing[@]} -gt 0 ]; then
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
  cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "${missing[@]}" >&2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/central-load.XXXXXX")
source "$here/scripts/centre_peers.sh"
peers_init "$work"
trap 'stop_all; [ -n "${KEEP:-}" ] && echo "kept: $work" >&2 || rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
# Stations and the centre agree on the day in one zone.
export TZ=UTC

start_postgres >&2
make_certificates
{
  echo "centrald historian"
  for i in $(seq "$stations"); do echo "st$i station"; done
} >"$work/users.txt"
make_logins "$work/users.txt"
# A hundred stations' day of QoS 1 slots fits: nothing is dropped for want of room.
start_broker 10000000 >&2
broker_pid=${pids[-1]}
start_centrald "$centrald" >&2
echo "$("$centrald" --version | head -n 1), PostgreSQL $("$pgbin/postgres" --version | awk '{print $3}'), $(mosquitto -h | head -n 1)"
echo "$(nproc) CPUs; $stations stations for $seconds s"

station_pids=()
for i in $(seq "$stations"); do
  st=$work/st$i
  mkdir -p "$st"
  cp "$here/demo/chanel.bas" "$here/demo/display.dat" "$st/"
  cat >"$st/orvello.ini" <<EOF
[Settings]
Start_ON=1
T_period=1
MqttHost=127.0.0.1
MqttPort=$broker_port
MqttStation=st$i
MqttUser=st$i
MqttPasswordFile=$logins/st$i.password
MqttTls=1
MqttCaFile=$tls/ca.crt
EOF
  "$orvellod" --dir "$st" --settings "$st/orvello.ini" </dev/null >"$st/orvellod.log" 2>&1 &
  started $! orvellod
  station_pids+=($!)
done
printf '%s\n' "${station_pids[@]}" >"$work/stations.pids"

python3 "$here/bench/central_load/measure.py" --work "$work" --stations "$stations" --seconds "$seconds" \
  --db "host=$pg_socket dbname=central user=postgres" --http "127.0.0.1:$http_port" \
  --broker "$broker_pid" --centrald "$centrald_pid" --postgres "$postgres_pid" --station-pids "$work/stations.pids" \
  ${PAGE:+--page}
uptime
