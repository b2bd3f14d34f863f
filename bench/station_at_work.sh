#!/usr/bin/env bash
# The station at work beside the floor of its work: orvellod on the demo
# against its own plantsim, and a plain libmodbus program making the same
# requests once a second and writing one slot with one pwrite, against
# another plantsim, side by side for SECONDS (default 60). Printed for each:
# CPU (all threads, from /proc/PID/task/*/schedstat), wake-ups (voluntary and
# involuntary context switches of all threads) and resident memory, and the
# ratios station/floor; once unpinned, once with both on one core, and once
# with the station started on today's file with every slot written, as late
# in the day, so that its reload fills the whole trend buffers. A second floor
# runs beside them (on a third plantsim) that also waits for the silence
# which ends each RTU reply, as the station's bus discipline does: two of the
# station's wake-ups for each serial request against the plain floor's one.
# Targets: CPU and wake-ups within 2 times the floor, resident memory at most 11 MB.
# Usage: station_at_work.sh ORVELLOD PLANTSIM FLOOR DEMO_DIR [SECONDS]
set -euo pipefail
usage="usage: station_at_work.sh ORVELLOD PLANTSIM FLOOR DEMO_DIR [SECONDS]"
orvellod=$(realpath "${1:?$usage}")
plantsim=$(realpath "${2:?$usage}")
floor=$(realpath "${3:?$usage}")
demo=$(realpath "${4:?$usage}")
seconds=${5:-60}
warmup=5

root=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

# Starts a plantsim in dir on dir/plant.tty and a free TCP port; sets $port.
start_plant() {
  local dir=$1
  "$plantsim" --dir "$dir" --rtu "$dir/plant.tty" --tcp 127.0.0.1:0 </dev/null >"$dir/plantsim.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q "готов" "$dir/plantsim.log" 2>/dev/null && break; sleep 0.1; done
  port=$(sed -n 's/.*TCP 127\.0\.0\.1:\([0-9]*\);.*/\1/p' "$dir/plantsim.log" | head -n 1)
  [ -n "$port" ] || { cat "$dir/plantsim.log" >&2; exit 1; }
}

# The station's read plan from plantsim's register list: consecutive
# registers of one line, unit and function share a request (at most 125);
# set-points are read back once at the start only and are left out.
requests() {
  (cd "$1" && "$plantsim" --list) | awk 'NR > 1 && $0 !~ /уставка/ {
      line = tolower($1); unit = $2; fn = $3 + 0; reg = $4 + 0
      if (n && line == l[n] && unit == u[n] && fn == f[n] && reg == s[n] + c[n] && c[n] < 125) { c[n]++; next }
      if (n && line == l[n] && unit == u[n] && fn == f[n] && reg < s[n] + c[n]) next
      n++; l[n] = line; u[n] = unit; f[n] = fn; s[n] = reg; c[n] = 1
    }
    END { for (i = 1; i <= n; i++) printf "%s:%d:%d:%d:%d\n", l[i], u[i], f[i], s[i], c[i] }'
}

# CPU ns, context switches and resident kB of a process, all its threads.
sample() {
  local pid=$1 cpu=0 sw=0 t
  for t in /proc/"$pid"/task/*; do
    read -r ns _ <"$t/schedstat" || continue
    cpu=$((cpu + ns))
    sw=$((sw + $(awk '/ctxt_switches/ { n += $2 } END { print n + 0 }' "$t/status" 2>/dev/null || echo 0)))
  done
  echo "$cpu $sw $(awk '/^VmRSS/ { print $2 }' /proc/"$pid"/status)"
}

# Today's file of the demo with every slot written (as a run that recorded
# the whole day would leave it): the station makes it, then each value gets
# the middle of the first channel's range.
fill_day() {
  local dir=$1 day
  (cd "$dir" && "$orvellod" --settings "$dir/orvello.ini" --for 3 </dev/null >/dev/null 2>&1) || true
  day=$(ls "$dir"/*.arh | head -n 1)
  python3 - "$day" <<'PY'
import os, struct, sys
path = sys.argv[1]
with open(path, "r+b") as f:
    columns = struct.unpack("<h", f.read(2))[0]
    area = 18 + 61 * columns
    f.seek(area)
    f.write(struct.pack("<f", 50.0) * ((os.path.getsize(path) - area) // 4))
PY
}

run_pair() { # title pin [full]
  local title=$1 pin=$2 full=${3:-} sdir fdir gdir sport fport gport
  sdir=$(mktemp -d "$root/station.XXXXXX")
  fdir=$(mktemp -d "$root/floor.XXXXXX")
  gdir=$(mktemp -d "$root/gap.XXXXXX")
  cp -r "$demo/." "$sdir/"
  cp -r "$demo/." "$fdir/"
  cp -r "$demo/." "$gdir/"
  start_plant "$sdir"; sport=$port; local splant=${pids[-1]}
  start_plant "$fdir"; fport=$port; local fplant=${pids[-1]}
  start_plant "$gdir"; gport=$port; local gplant=${pids[-1]}
  sed -i -e "s|^ComPort=.*|ComPort=$sdir/plant.tty|" -e "s|^LanHost=.*|LanHost=127.0.0.1|" \
    -e "s|^LanPort=.*|LanPort=$sport|" "$sdir/orvello.ini"
  baud=$(sed -n 's/^BaudRate=//p' "$sdir/orvello.ini")
  [ -z "$full" ] || fill_day "$sdir"

  (cd "$sdir" && exec $pin "$orvellod" --settings "$sdir/orvello.ini" --for $((seconds + warmup + 30)) \
      </dev/null >/dev/null 2>"$sdir/stderr.txt") &
  local station=$!
  pids+=($station)
  # The slot's size from the day file's column count.
  local day columns=0
  for _ in $(seq 100); do
    day=$(ls "$sdir"/*.arh 2>/dev/null | head -n 1 || true)
    [ -n "$day" ] && columns=$(od -An -tu2 -N2 "$day" | tr -d ' ')
    [ "${columns:-0}" -gt 0 ] && break
    sleep 0.1
  done
  mapfile -t plan < <(requests "$fdir")
  $pin "$floor" "$fdir/plant.tty" "$baud" 127.0.0.1 "$fport" "$fdir/floor.arh" $((4 * columns)) \
      $((seconds + warmup + 30)) "${plan[@]}" >"$fdir/floor.out" 2>&1 &
  local floorpid=$!
  pids+=($floorpid)
  $pin "$floor" --frame-gap "$gdir/plant.tty" "$baud" 127.0.0.1 "$gport" "$gdir/floor.arh" $((4 * columns)) \
      $((seconds + warmup + 30)) "${plan[@]}" >"$gdir/floor.out" 2>&1 &
  local gappid=$!
  pids+=($gappid)

  sleep "$warmup"
  read -r sc0 sw0 _ < <(sample "$station")
  read -r fc0 fw0 _ < <(sample "$floorpid")
  read -r gc0 gw0 _ < <(sample "$gappid")
  sleep "$seconds"
  read -r sc1 sw1 srss < <(sample "$station")
  read -r fc1 fw1 frss < <(sample "$floorpid")
  read -r gc1 gw1 grss < <(sample "$gappid")
  kill "$station" "$floorpid" "$gappid" 2>/dev/null || true
  wait "$station" "$floorpid" "$gappid" 2>/dev/null || true
  kill "$splant" "$fplant" "$gplant" 2>/dev/null || true
  wait "$splant" "$fplant" "$gplant" 2>/dev/null || true

  echo "== $title: ${#plan[@]} requests a second (${plan[*]}), slot of $((4 * columns)) bytes, $seconds s"
  awk -v n="$seconds" -v sc=$((sc1 - sc0)) -v fc=$((fc1 - fc0)) -v gc=$((gc1 - gc0)) \
      -v sw=$((sw1 - sw0)) -v fw=$((fw1 - fw0)) -v gw=$((gw1 - gw0)) -v sr="$srss" -v fr="$frss" -v gr="$grss" 'BEGIN {
    printf "%-13s %10s %12s %10s\n", "", "CPU %", "wake-ups/s", "RSS MB"
    printf "%-13s %10.4f %12.2f %10.2f\n", "orvellod", 100 * sc / (n * 1e9), sw / n, sr / 1024
    printf "%-13s %10.4f %12.2f %10.2f\n", "floor", 100 * fc / (n * 1e9), fw / n, fr / 1024
    printf "%-13s %10.4f %12.2f %10.2f\n", "floor+gap", 100 * gc / (n * 1e9), gw / n, gr / 1024
    printf "%-13s %10.2f %12.2f %10.2f   (targets: 2, 2, RSS at most 11 MB)\n", "ratio",
      fc ? sc / fc : 0, fw ? sw / fw : 0, fr ? sr / fr : 0
    printf "%-13s %10.2f %12.2f\n", "ratio to gap", gc ? sc / gc : 0, gw ? sw / gw : 0 }'
  grep -h "failed" "$fdir/floor.out" || cat "$fdir/floor.out"
  grep -h "failed" "$gdir/floor.out" || cat "$gdir/floor.out"
}

echo "load: $(uptime)"
run_pair "unpinned" ""
run_pair "on one core (taskset -c 0)" "taskset -c 0"
run_pair "unpinned, started on a day file with every slot written" "" full
echo "load: $(uptime)"
