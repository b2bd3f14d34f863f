#!/usr/bin/env bash
# Checks a built package (scripts/package.sh) without installing it on the
# machine: unpacks it into a scratch root, runs the headless station from
# there in a scratch working directory for 3 s and exports the day file it
# wrote, validates the menu entries and the service unit, and runs lintian.
#   scripts/package_check.sh [build/station_VERSION_ARCH.deb]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
deb=${1:-$(ls "$here"/build/station_*_"$(dpkg --print-architecture)".deb | tail -n 1)}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/station-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
root="$scratch/root"
work="$scratch/work"
dpkg -x "$deb" "$root"
mkdir "$work"
cp "$root"/usr/share/station/demo/* "$work"/

fail() { echo "package check: $*" >&2; exit 1; }

# The station from the package, in a directory that is not the current one.
(cd "$scratch" && env -u DISPLAY -u WAYLAND_DISPLAY \
  "$root/usr/bin/orvello" --headless --dir "$work" --settings "$work/orvello.ini" --for 3 \
  </dev/null >/dev/null 2>"$scratch/orvello.err") \
  || { cat "$scratch/orvello.err" >&2; fail "orvello --headless ended with status $?"; }
shopt -s nullglob
days=("$work"/[0-3][0-9][01][0-9].arh)
[ ${#days[@]} -ge 1 ] || fail "no day file in $work"
(cd "$scratch" && "$root/usr/bin/arkivo" --dir "$work" "$(basename "${days[0]}")" >/dev/null) \
  || fail "arkivo could not export ${days[0]}"
csv="${days[0]%.arh}.csv"
# One line per slot of the day at the archive period of the demo (1 s), the
# ones of the run among them.
[ "$(wc -l <"$csv")" -ge 3 ] || fail "the export of ${days[0]} has almost no lines"

for p in orvello kanavel vistrel arkivo; do
  env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/$p" --help >/dev/null || fail "$p --help"
  [ -f "$root/usr/share/man/man1/$p.1.gz" ] || fail "no manual page for $p"
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$p.svg" ] || fail "no icon for $p"
  desktop-file-validate "$root/usr/share/applications/$p.desktop"
done

# The unit as installed, with its program looked up in the scratch root.
sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$root/lib/systemd/system/station.service" \
  >"$scratch/station.service"
MANPATH="$root/usr/share/man" systemd-analyze verify "$scratch/station.service"

lintian --fail-on error "$deb"
echo "package check passed: $deb"
