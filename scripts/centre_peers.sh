# shellcheck shell=bash
# The peers of a centre in a working directory of its own, for scripts that
# source this file (scripts/central.sh, bench/central_ingest/run.sh): a
# private PostgreSQL cluster on a Unix socket, a mosquitto broker with
# persistence on a free port of 127.0.0.1, and centrald with its store made
# by --init-db. Every process started is recorded and stop_all stops them, by
# pid, in the reverse order.
#   peers_init WORKDIR; start_postgres; start_broker [MAX_QUEUED]; start_centrald CENTRALD
# After them: $pg_socket, $broker_port, $http_port, $centrald_pid, $postgres_pid.
# Locked down (scripts/central.sh): make_certificates, then make_logins
# USERS.txt before start_broker; the broker then speaks only TLS and takes
# only those logins, and centrald logs in as "centrald" (a historian). With
# TLS the broker also has the page's websockets listener on 127.0.0.1
# ($websockets_port, the same certificates and logins), which centrald's
# WebsocketUrl names.
# The sourcing script sets $here, the repository.

pgbin=/usr/lib/postgresql/15/bin
pids=()
names=()

fail() { echo "$(basename "$0"): $*" >&2; exit 1; }
started() { pids+=("$1"); names+=("$2"); }

# Stops one recorded process: SIGTERM (SIGINT for PostgreSQL, its fast
# shutdown; SIGTERM would wait for the sessions to end), SIGKILL after 10 s.
stop_one() {
  local pid=$1 name=$2
  if [ "$name" = postgres ]; then kill -INT "$pid" 2>/dev/null || true
  else kill -TERM "$pid" 2>/dev/null || true; fi
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
stop_all() {
  trap - EXIT INT TERM
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    [ -z "${pids[i]}" ] || stop_one "${pids[i]}" "${names[i]}"
  done
  pids=()
  names=()
}
# Stops one of the recorded processes now (centrald for a backlog, say).
stop_recorded() {
  local i
  for ((i = 0; i < ${#pids[@]}; i++)); do
    if [ "${pids[i]}" = "$1" ]; then stop_one "$1" "${names[i]}"; pids[i]=; fi
  done
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
listening() {
  python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', int(sys.argv[1])), 1)" "$1"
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

peers_init() {
  work=$1
  trap stop_all EXIT
  trap 'stop_all; exit 0' INT TERM
  # initdb and the server refuse to run as root: then they run as
  # "postgres", which needs to pass through the working directory.
  as_postgres=()
  if [ "$(id -u)" -eq 0 ]; then
    as_postgres=(/usr/bin/setpriv --reuid=postgres --regid=postgres --init-groups --)
    chmod o+x "$work"
  fi
}

start_postgres() {
  local pg=$work/postgres
  pg_socket=$pg/socket
  mkdir -p "$pg_socket"
  [ "$(id -u)" -ne 0 ] || chown postgres:postgres "$pg" "$pg_socket"
  # As root the cluster runs as "postgres", which must be let through every
  # folder above the working directory (a private mktemp folder is not).
  "${as_postgres[@]}" test -x "$pg" \
    || fail "the user postgres cannot enter $pg: let it through the folders above it (chmod o+x) or choose another CENTRAL_WORKDIR"
  if [ ! -f "$pg/data/PG_VERSION" ]; then
    "${as_postgres[@]}" "$pgbin/initdb" -D "$pg/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 \
      >"$pg/initdb.log" 2>&1 || { cat "$pg/initdb.log" >&2; fail "initdb failed"; }
  fi
  "${as_postgres[@]}" "$pgbin/postgres" -D "$pg/data" -k "$pg_socket" -c listen_addresses= \
    </dev/null >"$pg/server.log" 2>&1 &
  postgres_pid=$!
  started "$postgres_pid" postgres
  await "$postgres_pid" PostgreSQL "$pgbin/pg_isready" -q -h "$pg_socket"
  local psql=(psql -X -q -v ON_ERROR_STOP=1 -h "$pg_socket" -U postgres -d postgres)
  "${psql[@]}" -tAc "SELECT 1 FROM pg_database WHERE datname = 'central'" | grep -q 1 \
    || "${psql[@]}" -c "CREATE DATABASE central"
}

# A certificate authority of this working directory and the broker's
# certificate for 127.0.0.1 (tls/), made once: stations keep trusting it
# from run to run.
make_certificates() {
  tls=$work/tls
  [ ! -f "$tls/server.crt" ] || return 0
  mkdir -p "$tls"
  local log=$tls/openssl.log
  {
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=centre authority" \
      -keyout "$tls/ca.key" -out "$tls/ca.crt" &&
      openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$tls/server.key" -out "$tls/server.csr" &&
      printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$tls/server.ext" &&
      openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" -CAcreateserial \
        -days 3650 -extfile "$tls/server.ext" -out "$tls/server.crt"
  } >"$log" 2>&1 || { cat "$log" >&2; fail "openssl made no certificates"; }
  chmod 600 "$tls/ca.key" "$tls/server.key"
}

# The broker's password file and ACL (logins/) from a list of users, by
# scripts/central_users.py; its "login: NAME PASSWORD ROLE" lines are in
# $logins_out, and each password in logins/NAME.password.
make_logins() {
  logins=$work/logins
  logins_out=$("$here/scripts/central_users.py" "$1" "$logins") || fail "central_users.py failed"
  local word name password role
  while read -r word name password role; do
    [ "$word" = login: ] || continue
    (umask 077 && printf '%s\n' "$password" >"$logins/$name.password")
  done <<<"$logins_out"
}

# MAX_QUEUED: messages the broker keeps for a lasting session that is away
# (0: no bound); the default holds a day of one station and a little more.
start_broker() {
  local mq=$work/mosquitto
  mkdir -p "$mq"
  broker_port=$(free_port)
  websockets_port=
  [ -z "${tls:-}" ] || websockets_port=$(free_port)
  {
    echo "listener $broker_port 127.0.0.1"
    if [ -n "${tls:-}" ]; then
      echo "cafile $tls/ca.crt"
      echo "certfile $tls/server.crt"
      echo "keyfile $tls/server.key"
      echo "tls_version tlsv1.2"
    fi
    if [ -n "${logins:-}" ]; then
      echo "allow_anonymous false"
      echo "password_file $logins/mosquitto.passwd"
      echo "acl_file $logins/mosquitto.acl"
    else
      echo "allow_anonymous true"
    fi
    if [ -n "${tls:-}" ]; then
      # The page's live feed: TLS websockets on 127.0.0.1 only (named by its
      # interface: a websockets listener given an address, or bound with
      # bind_interface, answers on every interface).
      echo "listener $websockets_port lo"
      echo "protocol websockets"
      echo "cafile $tls/ca.crt"
      echo "certfile $tls/server.crt"
      echo "keyfile $tls/server.key"
      echo "tls_version tlsv1.2"
    fi
    echo "persistence true"
    echo "persistence_location $mq/"
    echo "max_queued_messages ${1:-100000}"
    echo "max_inflight_messages 1000"
    echo "log_dest file $mq/mosquitto.log"
    # As root the broker would change to its own user, which cannot write here.
    [ "$(id -u)" -ne 0 ] || echo "user root"
  } >"$mq/mosquitto.conf"
  mosquitto -c "$mq/mosquitto.conf" </dev/null >"$mq/stderr.log" 2>&1 &
  started $! mosquitto
  await "$!" mosquitto listening "$broker_port"
  [ -z "$websockets_port" ] || await "$!" mosquitto listening "$websockets_port"
}

# Writes centrald's settings and makes the store (the first time in this
# run: the ports are new each run), then starts it.
start_centrald() {
  local centrald=$1
  if [ -z "${http_port:-}" ]; then
    http_port=$(free_port)
    cat >"$work/centrald.ini" <<EOF
[Settings]
BrokerHost=127.0.0.1
BrokerPort=$broker_port
ClientId=centrald
WriteConnection=host=$pg_socket dbname=central user=central_ingest
ReadConnection=host=$pg_socket dbname=central user=central_api
HttpListen=127.0.0.1:$http_port
SpoolDir=$work/spool
WwwDir=$(dirname "$centrald")/www
EOF
    if [ -n "${tls:-}" ]; then
      printf 'BrokerTls=1\nBrokerCaFile=%s\n' "$tls/ca.crt" >>"$work/centrald.ini"
      printf 'WebsocketUrl=wss://127.0.0.1:%s/\n' "$websockets_port" >>"$work/centrald.ini"
    fi
    if [ -n "${logins:-}" ]; then
      printf 'BrokerUser=centrald\nBrokerPasswordFile=%s\n' "$logins/centrald.password" >>"$work/centrald.ini"
      # With page_logins set, the page and the API take the same logins as
      # the broker (the benchmarks read the API without).
      [ -z "${page_logins:-}" ] || printf 'UsersFile=%s\n' "$logins/centrald.users" >>"$work/centrald.ini"
    fi
    "$centrald" --settings "$work/centrald.ini" --init-db </dev/null >"$work/init-db.log" 2>&1 \
      || { cat "$work/init-db.log" >&2; fail "centrald --init-db failed"; }
    cat "$work/init-db.log"
  fi
  "$centrald" --settings "$work/centrald.ini" </dev/null >>"$work/centrald.log" 2>&1 &
  centrald_pid=$!
  started "$centrald_pid" centrald
  await "$centrald_pid" centrald listening "$http_port"
}
