#!/usr/bin/env bash
# The whole arkivo process beside the floor of its work, each a whole process,
# in the same run, unpinned and pinned to one core (taskset -c 0):
#  - a full T = 1 day with 17 columns: arkivo against a plain C program that
#    reads the day file and writes as many bytes as the text has to a new file
#    that it renames (targets: within 1.5 times unpinned, 3 times on one core);
#  - arkivo --version against /bin/true (target: within 3 times);
#  - a T = 60 day against a plain fprintf export (target: no slower);
#  - the T = 1 workbook (--xlsx) beside one of the same cells written by
#    libxlsxwriter (XLSX_REFERENCE): its size (target: no larger) and time
#    (target: at most a third);
#  - arkivo's peak resident memory for a T = 1 day of 17 and of 200 columns,
#    as text and as a workbook (target: the same for both days).
# The text is first checked byte for byte against the fprintf export.
# The files live in a fresh folder under $BENCH_DIR (default /dev/shm, else
# /tmp): on a disk file system, replacing an existing file by a rename makes
# the kernel write the new one out at once, and the disk's time then hides
# the program's.
# Usage: export_floor.sh ARKIVO EXPORT_FLOOR PROCESS_TIME [RUNS [XLSX_REFERENCE]]
set -euo pipefail
arkivo=$(realpath "${1:?usage: export_floor.sh ARKIVO EXPORT_FLOOR PROCESS_TIME [RUNS [XLSX_REFERENCE]]}")
floor=$(realpath "${2:?}")
timer=$(realpath "${3:?}")
runs=${4:-31}
reference=${5:+$(realpath "$5")}
base=${BENCH_DIR:-/dev/shm}
[ -d "$base" ] && [ -w "$base" ] || base=/tmp
dir=$(mktemp -d "$base/export_floor.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"

# Day files with values of every size a plant gives and unwritten slots.
/usr/bin/python3 - <<'PY'
import struct, random
random.seed(5)
def make(path, period, columns):
    slots = 86400 // period + 1
    with open(path, 'wb') as f:
        f.write(struct.pack('<h8H', columns, 2026, 12, 4, 17, 0, 0, 0, 0))
        for j in range(columns):
            f.write(struct.pack('<6d2ifb', 0, 100 + j, 0, 0, 0, 0, 1, 4096 + j, 11111.0, 2))
        pool = [11111.0 if i % 9 == 0 else random.choice(
                    [random.uniform(0, 250), random.uniform(-90, -30), float(i % 2), random.uniform(0, 9600)])
                for i in range(40009)]
        block = struct.pack('<%df' % len(pool), *pool)
        left = slots * columns * 4
        while left > 0:
            f.write(block[:min(left, len(block))])
            left -= len(block)
make('1712.arh', 1, 17)
make('1812.arh', 60, 17)
make('0112.arh', 1, 200)
PY

"$arkivo" 1712.arh >/dev/null
"$floor" fprintf 1712.arh fprintf.csv
if cmp -s 1712.csv fprintf.csv; then
  echo "text: the same bytes as the fprintf export ($(stat -c %s 1712.csv) bytes)"
else
  echo "text: DIFFERS from the fprintf export" >&2
  exit 1
fi
bytes=$(stat -c %s 1712.csv)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

for pin in "" "taskset -c 0"; do
  echo "== ${pin:-unpinned} (medians of $runs runs, ms)"
  a=$($pin "$timer" "$runs" "$arkivo" 1712.arh)
  f=$($pin "$timer" "$runs" "$floor" floor 1712.arh floor.csv "$bytes")
  echo "T=1, C=17:   arkivo $a   floor $f   ratio $(ratio "$a" "$f")"
  v=$($pin "$timer" "$runs" "$arkivo" --version)
  t=$($pin "$timer" "$runs" /bin/true)
  echo "--version:   arkivo $v   /bin/true $t   ratio $(ratio "$v" "$t")"
  a=$($pin "$timer" "$runs" "$arkivo" 1812.arh)
  p=$($pin "$timer" "$runs" "$floor" fprintf 1812.arh fprintf60.csv)
  echo "T=60, C=17:  arkivo $a   fprintf $p   ratio $(ratio "$a" "$p")"
done

if [ -n "$reference" ]; then
  "$arkivo" --xlsx 1712.arh >/dev/null
  "$reference" 1712.arh reference.xlsx
  a=$(stat -c %s 1712.xlsx)
  r=$(stat -c %s reference.xlsx)
  echo "== workbook, T=1, C=17: arkivo $a bytes   libxlsxwriter $r bytes   ratio $(ratio "$a" "$r")"
  slow=$(( runs < 5 ? runs : 5 )) # the reference takes seconds a run
  for pin in "" "taskset -c 0"; do
    a=$($pin "$timer" "$runs" "$arkivo" --xlsx 1712.arh)
    r=$($pin "$timer" "$slow" "$reference" 1712.arh reference.xlsx)
    echo "${pin:-unpinned}: arkivo $a ms   libxlsxwriter $r ms   ratio $(ratio "$a" "$r")"
  done
fi

# Peak resident memory of one whole arkivo process, from the kernel's count.
peak() {
  /usr/bin/python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
}
echo "== peak resident memory, T=1 (KB)"
for day in 1712.arh 0112.arh; do
  echo "$day ($(stat -c %s "$day") bytes): text $(peak "$arkivo" "$day")   workbook $(peak "$arkivo" --xlsx "$day")"
done
