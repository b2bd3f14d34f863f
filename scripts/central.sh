#!/usr/bin/env bash
# A whole centre on this machine, for a look at it: in a working directory
# of its own, a private PostgreSQL cluster, a mosquitto broker on a free port
# of 127.0.0.1, centrald (its store made by --init-db), and demo stations,
# each a copy of demo/ with its own plant simulator and orvellod publishing
# to the broker. Locked down as a centre is: the broker speaks only TLS
# (certificates of the working directory's own authority, tls/) and takes
# only the logins written by scripts/central_users.py (logins/): centrald
# as a historian, each station under its own id, and a dispatcher. The
# page takes live values from the broker's TLS websockets listener on
# 127.0.0.1 (centrald's WebsocketUrl; a browser has to trust tls/ca.crt for
# it, else the page lives on the centre's last slots). Prints the page's
# address on a line of its own, then the websockets address on another,
# and each login as "login: NAME PASSWORD ROLE"; stops everything it
# started on SIGTERM or SIGINT, or after --for.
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
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) usage ;;
  esac
done
[[ $stations =~ ^[1-9][0-9]*$ ]] || { echo "--stations: a whole number from 1" >&2; exit 2; }
[ -z "$seconds" ] || [[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "--for: whole seconds from 1" >&2; exit 2; }

build=${CENTRAL_BUILD_DIR:-$here/build}
centrald=$build/central/centrald
orvellod=$build/service/orvellod
plantsim=$build/tools/plant_simulator/plantsim

"$here/scripts/deps.sh"
missing=()
for p in "$centrald" "$orvellod" "$plantsim"; do
  [ -x "$p" ] || missing+=("$(basename "$p")")
done
# The page centrald serves: its files and browser libraries, copied by the build.
[ -f "$build/central/www/vendor/uPlot.iife.min.js" ] || missing+=(central_www)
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
  [ -f "$build/central/www/index.html" ] || { echo "the build made no page in $build/central/www" >&2; exit 1; }
fi

work=${CENTRAL_WORKDIR:-$here/run/central-$(date +%Y%m%d-%H%M%S)}
mkdir -p "$work"
work=$(cd "$work" && pwd)
echo "Working directory: $work"

source "$here/scripts/centre_peers.sh"
peers_init "$work"
echo "PostgreSQL..."
start_postgres
make_certificates
{
  echo "centrald historian"
  for i in $(seq "$stations"); do echo "st$i station"; done
  echo "dispatcher engineer"
} >"$work/users.txt"
make_logins "$work/users.txt"
echo "mosquitto..."
# The centre's session is lasting: what the stations send while centrald
# restarts waits for it in the broker.
start_broker 100000
echo "centrald..."
page_logins=1
start_centrald "$centrald"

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
  set_setting "$ini" MqttStationName "Котельная $i"
  set_setting "$ini" MqttTls 1
  set_setting "$ini" MqttCaFile "$tls/ca.crt"
  set_setting "$ini" MqttUser "st$i"
  set_setting "$ini" MqttPasswordFile "$logins/st$i.password"
  "$orvellod" --dir "$st" --settings "$ini" </dev/null >"$st/orvellod.log" 2>&1 &
  started $! orvellod
done

echo "Logins (the broker's and the page's; the broker's authority is $tls/ca.crt):"
printf '%s\n' "$logins_out"
echo "The centre's page:"
echo "http://127.0.0.1:$http_port/"
echo "Its live values (the broker's websockets, centrald's WebsocketUrl):"
echo "wss://127.0.0.1:$websockets_port/"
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
