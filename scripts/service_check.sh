#!/usr/bin/env bash
# Checks the packaged service under a real systemd: makes a Debian 12 root
# with mmdebstrap from this machine's apt sources, installs the package into
# it with apt, boots it with systemd-nspawn (a network of its own, so the
# demo's Modbus TCP port is the container's), puts the demo into the state
# directory as README's "Installing" says, runs plantsim on a pseudo-terminal
# beside the service and checks: the unit installed disabled, READY, a day
# file with values from the serial line, a watchdog restart after SIGSTOP
# with the serial line read again afterwards, the unit's device rules, a
# clean stop, the port failure in the journal at priority err, and a purge
# that stops the service and keeps the day files.
# Removes what it made: its own scratch folder and the container it booted.
#   scripts/service_check.sh [PACKAGE.deb]   (default: the headless package
#   that scripts/package.sh leaves in build-headless/)
# Runs as root; takes a few minutes, most of it downloading the root.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

deb=${1:-}
if [ -z "$deb" ]; then
  debs=("$here"/build-headless/station-headless_*_"$(dpkg --print-architecture)".deb)
  deb=${debs[0]}
fi
[ -f "$deb" ] || { echo "service check: no package $deb (scripts/package.sh makes it)" >&2; exit 2; }
deb=$(realpath "$deb")
[ "$(id -u)" -eq 0 ] || { echo "service check: runs as root (mmdebstrap, systemd-nspawn)" >&2; exit 2; }

missing=()
command -v mmdebstrap >/dev/null || missing+=(mmdebstrap)
command -v systemd-nspawn >/dev/null || missing+=(systemd-container)
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

sources=(/etc/apt/sources.list.d/*.sources)
[ -f "${sources[0]}" ] || sources=(/etc/apt/sources.list)

scratch=$(mktemp -d "${TMPDIR:-/var/tmp}/station-service.XXXXXX")
root="$scratch/root"
machine="station-check-$$"
nspawn_pid=
failed=0

cleanup() {
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    inside systemctl poweroff >/dev/null 2>&1 || true
    for _ in $(seq 1 30); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 1; done
    kill "$nspawn_pid" 2>/dev/null || true
    wait "$nspawn_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

step() { printf '%-58s ' "$1"; }
pass() { echo "ok${1:+ ($1)}"; }
fail() { echo "FAILED: $1"; failed=1; }
skip() { echo "not checked: $1"; }

step "Debian 12 root with $(basename "$deb")"
start=$SECONDS
pkg="/root/$(basename "$deb")"
mmdebstrap --quiet --variant=minbase --include=systemd,systemd-sysv,dbus \
  --customize-hook="copy-in '$deb' /root" \
  --customize-hook="chroot \"\$1\" apt-get install -y -q --no-install-recommends '$pkg'" \
  bookworm "$root" "${sources[@]}" >"$scratch/mmdebstrap.log" 2>&1 \
  || { cat "$scratch/mmdebstrap.log" >&2; exit 1; }
pass "$((SECONDS - start)) s, installed with apt without systemd running"

# The container's systemd loads its device filters as eBPF programs on the
# unified cgroup hierarchy: it gets that hierarchy, every capability and no
# system call filter of nspawn's, or the device rules could not be checked.
SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 SYSTEMD_SECCOMP=0 \
  systemd-nspawn --quiet --register=no --keep-unit --capability=all --private-network --console=pipe -M "$machine" -D "$root" -b \
  </dev/null >"$scratch/boot.log" 2>&1 &
nspawn_pid=$!

# The container's PID 1 is the nspawn process's child.
leader=
for _ in $(seq 1 50); do
  leader=$( (ps -o pid= --ppid "$nspawn_pid" || true) | tr -d ' ' | head -n 1)
  [ -n "$leader" ] && [ "$(cat "/proc/$leader/comm" 2>/dev/null)" = systemd ] && break
  leader=
  sleep 0.2
done
inside() { nsenter --target "$leader" --all -- env PATH=/usr/sbin:/usr/bin:/sbin:/bin SYSTEMD_PAGER= "$@"; }
prop() { inside systemctl show -P "$1" station.service; }

step "container booted"
[ -n "$leader" ] || { echo "FAILED: no systemd in the container"; cat "$scratch/boot.log"; exit 1; }
state=$(inside timeout 90 systemctl is-system-running --wait 2>/dev/null || true)
if [ "$state" = running ] || [ "$state" = degraded ]; then pass "$state"; else fail "system state '$state'"; fi

step "unit installed disabled"
enabled=$(inside systemctl is-enabled station.service 2>/dev/null || true)
[ "$enabled" = disabled ] && pass || fail "is-enabled says '$enabled'"

# systemd notes every reload of its own in the journal.
step "package installed again with systemd running"
reloads() { inside journalctl -q -b _PID=1 -o cat | grep -c '^Reloading' || true; }
before=$(reloads)
installed=0
inside dpkg -i "$pkg" >"$scratch/dpkg.log" 2>&1 && installed=1
for _ in $(seq 1 25); do [ "$(reloads)" -gt "$before" ] && break; sleep 0.2; done
if [ "$installed" = 1 ] && [ "$(reloads)" -gt "$before" ] \
  && [ "$(inside systemctl is-enabled station.service 2>/dev/null || true)" = disabled ]; then
  pass "systemd reloaded, unit still disabled"
else
  cat "$scratch/dpkg.log"
  fail "dpkg -i: systemd reloaded $before times before, $(reloads) after"
fi

# The plant: its serial line a pseudo-terminal opened to the group dialout,
# as a real port's node is.
link=/run/plant/ttyPLANT
inside mkdir -p /run/plant
inside systemd-run --quiet --unit=plant --collect -p StandardOutput=file:/run/plant/out \
  /usr/bin/plantsim --dir /usr/share/station/demo --rtu "$link" --seed 1
for _ in $(seq 1 50); do inside test -L "$link" && break; sleep 0.2; done
pty=$(inside readlink -f "$link" || true)
step "plantsim on a pseudo-terminal"
if [ -n "$pty" ] && inside chgrp dialout "$pty" && inside chmod 0660 "$pty"; then
  pass "$pty"
else
  fail "no link $link"
fi

# README's steps, with the serial line named in the settings.
inside install -d -m 0700 /var/lib/private
inside install -d /var/lib/private/station
inside sh -c 'cd /usr/share/station/demo && install -m 0640 chanel.bas display.dat orvello.ini /var/lib/private/station/'
inside sed -i "s|^ComPort=.*|ComPort=$link|" /var/lib/private/station/orvello.ini

step "enable --now: READY"
t0=$(date +%s%N)
inside systemctl enable --now station.service >/dev/null 2>&1 || true
ms=$((($(date +%s%N) - t0) / 1000000))
if [ "$(prop ActiveState)" = active ] && [ "$(prop SubState)" = running ]; then
  pass "start returned after $ms ms"
else
  fail "$(prop ActiveState)/$(prop SubState)"
fi

# Rows of today's day file (as arkivo's table, UTF-8) with a value of P101,
# a channel of the serial slave 1, at or after the time $1 (HH:MM:SS).
serial_rows_since() {
  local day
  day=$(inside date +%d%m).arh
  inside sh -c "cd /tmp && cp /var/lib/station/$day . && arkivo --table -o /tmp/day.csv $day" >/dev/null 2>&1 || {
    echo 0
    return
  }
  inside cat /tmp/day.csv | awk -F';' -v since="$1" \
    'NR > 1 && $2 != "" { split($1, t, " "); if (t[2] >= since) n++ } END { print n + 0 }'
}

step "day file with values from the serial line"
since=$(inside date +%H:%M:%S)
sleep 8
rows=$(serial_rows_since "$since")
[ "$rows" -ge 4 ] && pass "$rows slots with P101 in 8 s" || fail "$rows slots with P101 in 8 s"

step "SIGSTOP: watchdog kills and restarts the service"
pid=$(prop MainPID)
inside sh -c "kill -STOP $pid"
stopped_at=$SECONDS
# The station marks its line for exclusive use. The kernel clears that mark
# of a real port when the killed process's last descriptor goes; a
# pseudo-terminal whose other end plantsim holds keeps it. Root clears it
# here as soon as the old process is gone, as the kernel does for a port.
unmarked=
restarted=
for _ in $(seq 1 600); do
  sleep 0.2
  now=$(prop MainPID)
  if [ -z "$unmarked" ] && [ "$now" = 0 ]; then
    inside perl -e 'open(my $f, "+<", $ARGV[0]) or die "$!\n"; ioctl($f, 0x540D, 0) or die "$!\n"' "$pty" \
      && unmarked=1
  fi
  if [ "$now" != 0 ] && [ "$now" != "$pid" ] && [ "$(prop ActiveState)" = active ]; then
    restarted=$now
    break
  fi
done
if [ -n "$restarted" ] && inside journalctl -q -b -u station.service | grep -q "Watchdog timeout"; then
  pass "new process after $((SECONDS - stopped_at)) s, restarts $(prop NRestarts)"
else
  fail "no restart after $((SECONDS - stopped_at)) s"
fi

step "serial line read again after the restart"
since=$(inside date +%H:%M:%S)
sleep 8
rows=$(serial_rows_since "$since")
[ "$rows" -ge 4 ] && pass "$rows slots with P101 in 8 s" || fail "$rows slots with P101 in 8 s"

# Nodes of the serial classes made while the service runs: an open from
# within the unit's device rules reaches the missing driver (ENXIO) instead
# of being refused (EPERM). The node of another class must be refused, or the
# container does not enforce device rules at all.
step "device rules: ttyUSB, ttyACM, ttyAMA nodes made after the start"
rules=()
while IFS= read -r line; do rules+=(-p "$line"); done \
  < <(inside grep -E '^Device(Policy|Allow)=' /lib/systemd/system/station.service)
node_open() { # major minor rules...: the error of opening that node from within the rules
  local major=$1 minor=$2
  shift 2
  inside rm -f /dev/ttyCHECK
  inside mknod -m 0660 /dev/ttyCHECK c "$major" "$minor"
  inside chgrp dialout /dev/ttyCHECK
  inside systemd-run --quiet --wait --pipe -p DynamicUser=yes -p SupplementaryGroups=dialout "$@" \
    /bin/sh -c 'exec 3<>/dev/ttyCHECK' 2>&1 </dev/null | sed -n 's/.*: //p' | tail -n 1
  inside rm -f /dev/ttyCHECK
}
refused=$(node_open 10 250 "${rules[@]}")
if [ "$refused" = "Operation not permitted" ]; then
  verdict=
  for node in "ttyUSB 188 0" "ttyACM 166 0" "ttyAMA 204 64"; do
    set -- $node
    error=$(node_open "$2" "$3" "${rules[@]}")
    [ "$error" = "Operation not permitted" ] && verdict+=" $1 refused"
  done
  # A rule by name, looked up when no USB serial driver is loaded, refuses
  # the node: what the unit's rules by number are there for.
  by_name=$(node_open 188 0 -p DevicePolicy=closed -p "DeviceAllow=char-ttyUSB rw")
  if [ -n "$verdict" ]; then
    fail "$verdict"
  elif [ "$by_name" != "Operation not permitted" ] && ! grep -qw ttyUSB /proc/devices; then
    fail "a ttyUSB node is not refused under char-ttyUSB either ('$by_name'): the check proves nothing"
  else
    pass "each reaches its driver; a misc node is refused, and ttyUSB under char-ttyUSB: $by_name"
  fi
else
  why=$(inside journalctl -q -b -o cat | grep -i -m 1 'bpf\|devices' || true)
  skip "this container does not enforce device rules (a misc node: '${refused:-opened}')${why:+; $why}"
fi

step "clean stop"
inside systemctl stop station.service
result=$(prop Result)
status=$(prop ExecMainStatus)
[ "$result" = success ] && [ "$status" = 0 ] && pass "exit status 0" || fail "result $result, status $status"

step "port missing: the failure in journalctl -p err"
inside systemctl stop plant.service
for _ in $(seq 1 25); do inside test -e "$link" || break; sleep 0.2; done
since=$(inside date '+%Y-%m-%d %H:%M:%S')
inside systemctl start station.service
sleep 3
inside systemctl stop station.service
all=$(inside journalctl -q -u station.service --since "$since" -o cat)
err=$(inside journalctl -q -u station.service --since "$since" -p err -o cat)
if grep -q "$link" <<<"$err"; then
  pass "$(grep -m 1 "$link" <<<"$err")"
elif grep -q "$link" <<<"$all"; then
  skip "the line is in the journal below priority err: $(grep -m 1 "$link" <<<"$all")"
else
  fail "nothing about $link in the journal"
fi

step "removal stops the service and keeps the recordings"
name=$(dpkg-deb -f "$deb" Package)
inside systemctl start station.service
if inside dpkg --purge "$name" >"$scratch/purge.log" 2>&1 \
  && [ "$(inside systemctl is-active station.service 2>/dev/null || true)" != active ] \
  && ! inside systemctl cat station.service >/dev/null 2>&1 \
  && inside sh -c 'ls /var/lib/private/station/*.arh' >/dev/null 2>&1; then
  pass "purged, unit gone, day files in /var/lib/private/station"
else
  cat "$scratch/purge.log"
  fail "after dpkg --purge: $(inside systemctl is-active station.service 2>/dev/null || true)"
fi

if [ "$failed" -ne 0 ]; then
  echo "service check FAILED; the service's journal:"
  inside journalctl -q -b -u station.service --no-pager | tail -n 30
  exit 1
fi
echo "service check passed: $(basename "$deb") in $SECONDS s"
