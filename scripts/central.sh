#!/usr/bin/env bash
# A whole centre on this machine, for a look at it: in a working directory
# of its own, a private PostgreSQL cluster, a mosquitto broker on a free port
# of 127.0.0.1, centrald (its store made by --init-db), and demo stations,
# each a copy of demo/ with its own plant simulator and orvellod publishing
# to the broker. Prints the page's address on a line of its own; stops
# everything it started on SIGTERM or SIGINT, or after --for.
#   scripts/central.sh [--stations N] [--for SECONDS]
#     --stations N   how many stations (default 3): st1, st2, …
#     --for S        run S seconds, then stop everything and exit 0
#   CENTRAL_WORKDIR=DIR   the working directory (default run/central-DATE)
#   CENTRAL_BUILD_DIR=DIR the build tree the programs come from (default build/);
#                         missing programs are built there first
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
stations=3
seconds=
usage() { echo "usage: scripts/central.sh [--stations N] [--for SECONDS]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --stations) [ $# -ge 2 ] || usage; stations=$2; shift 2 ;;
    --stations=*) stations=${1#*=}; shift ;;
    --for) [ $# -ge 2 ] || usage; seconds=$2; shift 2 ;;
    --for=*) seconds=${1#*=}; shift ;;
    *) usage ;;
  esac
done
[[ $stations =~ ^[1-9][0-9]*$ ]] || { echo "--stations: a whole number from 1" >&2; exit 2; }
[ -z "$seconds" ] || [[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "--for: whole seconds from 1" >&2; exit 2; }

build=${CENTRAL_BUILD_DIR:-$here/build}
centrald=$build/central/centrald
orvellod=$build/service/orvellod
plantsim=$build/tools/plant_simulator/plantsim
pgbin=/usr/lib/postgresql/15/bin

"$here/scripts/deps.sh"
missing=()
for p in "$centrald" "$orvellod" "$plantsim"; do
  [ -x "$p" ] || missing+=("$(basename "$p")")
done
if [ ${#missing[@]} -gt 0 ]; then
  mkdir -p "$build"
  log="$build/central-build.log"
  echo "Building ${missing[*]} (log: $log)..."
  if ! { [ -f "$build/CMakeCache.txt" ] || cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo; } \
      >"$log" 2>&1 || ! cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "${missing[@]}" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "Build failed; full log: $log" >&2
    exit 1
  fi
  for p in "$centrald" "$orvellod" "$plantsim"; do
    [ -x "$p" ] || { echo "the build made no $p" >&2; exit 1; }
  done
fi

work=${CENTRAL_WORKDIR:-$here/run/central-$(date +%Y%m%d-%H%M%S)}
mkdir -p "$work"
work=$(cd "$work" && pwd)
echo "Working directory: $work"

# Everything started, in order; stopped in the reverse order, by pid.
pids=()
names=()
started() { pids+=("$1"); names+=("$2"); }
stop_all() {
  trap - EXIT INT TERM
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    # PostgreSQL's fast shutdown is SIGINT; SIGTERM would wait for the
    # sessions to end.
    if [ "${names[i]}" = postgres ]; then kill -INT "$pid" 2>/dev/null || true
    else kill -TERM "$pid" 2>/dev/null || true; fi
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  pids=()
}
trap stop_all EXIT
trap 'stop_all; exit 0' INT TERM
fail() { echo "central: $*" >&2; exit 1; }

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# Waits up to 10 s for a command to succeed while process $1 lives.
await() {
  local pid=$1 what=$2
  shift 2
  for _ in $(seq 100); do
    "$@" >/dev/null 2>&1 && return 0
    kill -0 "$pid" 2>/dev/null || fail "$what ended at its start (its log is in $work)"
    sleep 0.1
  done
  fail "$what did not start in 10 s (its log is in $work)"
}

# initdb and the server refuse to run as root: then they run as "postgres",
# which needs to pass through the working directory.
as_postgres=()
if [ "$(id -u)" -eq 0 ]; then
  as_postgres=(/usr/bin/setpriv --reuid=postgres --regid=postgres --init-groups --)
  chmod o+x "$work"
fi

echo "PostgreSQL..."
pg=$work/postgres
mkdir -p "$pg/socket"
[ "$(id -u)" -ne 0 ] || chown postgres:postgres "$pg" "$pg/socket"
if [ ! -f "$pg/data/PG_VERSION" ]; then
  "${as_postgres[@]}" "$pgbin/initdb" -D "$pg/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 \
    >"$pg/initdb.log" 2>&1 || { cat "$pg/initdb.log" >&2; fail "initdb failed"; }
fi
"${as_postgres[@]}" "$pgbin/postgres" -D "$pg/data" -k "$pg/socket" -c listen_addresses= \
  </dev/null >"$pg/server.log" 2>&1 &
started $! postgres
await "$!" PostgreSQL "$pgbin/pg_isready" -q -h "$pg/socket"
psql=(psql -X -q -v ON_ERROR_STOP=1 -h "$pg/socket" -U postgres)
"${psql[@]}" -d postgres -tAc "SELECT 1 FROM pg_database WHERE datname = 'central'" | grep -q 1 \
  || "${psql[@]}" -d postgres -c "CREATE DATABASE central"

echo "mosquitto..."
mq=$work/mosquitto
mkdir -p "$mq"
broker_port=$(free_port)
{
  echo "listener $broker_port 127.0.0.1"
  echo "allow_anonymous true"
  # The centre's session is lasting: what the stations send while centrald
  # restarts waits for it, up to this many messages.
  echo "persistence true"
  echo "persistence_location $mq/"
  echo "max_queued_messages 100000"
  echo "log_dest file $mq/mosquitto.log"
  # As root the broker would change to its own user, which cannot write here.
  [ "$(id -u)" -ne 0 ] || echo "user root"
} >"$mq/mosquitto.conf"
mosquitto -c "$mq/mosquitto.conf" </dev/null >"$mq/stderr.log" 2>&1 &
started $! mosquitto
await "$!" mosquitto python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', int(sys.argv[1])), 1)" \
  "$broker_port"

echo "centrald..."
http_port=$(free_port)
www=$here/central/www
cat >"$work/centrald.ini" <<EOF
[Settings]
BrokerHost=127.0.0.1
BrokerPort=$broker_port
ClientId=centrald
WriteConnection=host=$pg/socket dbname=central user=central_ingest
ReadConnection=host=$pg/socket dbname=central user=central_api
HttpListen=127.0.0.1:$http_port
SpoolDir=$work/spool
WwwDir=$www
EOF
"$centrald" --settings "$work/centrald.ini" --init-db </dev/null >"$work/init-db.log" 2>&1 \
  || { cat "$work/init-db.log" >&2; fail "centrald --init-db failed"; }
cat "$work/init-db.log"
"$centrald" --settings "$work/centrald.ini" </dev/null >"$work/centrald.log" 2>&1 &
started $! centrald
await "$!" centrald python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', int(sys.argv[1])), 1)" \
  "$http_port"

# Sets KEY=VALUE in a station's settings, in place of the line it had.
set_setting() {
  local file=$1 key=$2 value=$3 tmp
  tmp=$(mktemp "$file.XXXXXX")
  grep -v "^$key=" "$file" >"$tmp" || true
  awk -v line="$key=$value" '{ print } /^\[Settings\]$/ { print line }' "$tmp" >"$file"
  rm -f "$tmp"
}

for i in $(seq "$stations"); do
  st=$work/st$i
  echo "station st$i..."
  mkdir -p "$st"
  cp -r "$here/demo/." "$st/"
  # Each plant its own seed, so that the stations differ.
  "$plantsim" --dir "$st" --rtu "$st/plant.tty" --tcp 127.0.0.1:0 --seed "$i" </dev/null >"$st/plantsim.log" 2>&1 &
  started $! plantsim
  await "$!" "plantsim of st$i" grep -q "готов" "$st/plantsim.log"
  lan=$(sed -n 's/.*TCP 127\.0\.0\.1:\([0-9]*\);.*/\1/p' "$st/plantsim.log" | head -n 1)
  [ -n "$lan" ] || fail "plantsim of st$i did not say where it listens"
  ini=$st/orvello.ini
  set_setting "$ini" ComPort "$st/plant.tty"
  set_setting "$ini" LanPort "$lan"
  set_setting "$ini" MqttHost 127.0.0.1
  set_setting "$ini" MqttPort "$broker_port"
  set_setting "$ini" MqttStation "st$i"
  "$orvellod" --dir "$st" --settings "$ini" </dev/null >"$st/orvellod.log" 2>&1 &
  started $! orvellod
done

echo "The centre's page:"
echo "http://127.0.0.1:$http_port/"
if [ -n "$seconds" ]; then
  sleep "$seconds" &
else
  echo "Ctrl+C stops it all."
  sleep infinity &
fi
# The sleep is a child too: a signal interrupts the wait, the trap stops it all.
started $! sleep
wait $! || true
stop_all
exit 0
