#!/usr/bin/env bash
# Checks a built package (scripts/package.sh) without installing it on the
# machine: unpacks it into a scratch root, runs the station from there for
# 3 s in a scratch working directory (the service program, and Orvello
# headless when the package has it) and exports the day file written,
# checks every program's --help and manual page, validates the menu entries,
# the service units and the conffiles, and runs lintian.
#   scripts/package_check.sh PACKAGE.deb
set -euo pipefail
deb=$1

scratch=$(mktemp -d "${TMPDIR:-/tmp}/station-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
root="$scratch/root"
dpkg -x "$deb" "$root"
bin="$root/usr/bin"

fail() { echo "package check: $*" >&2; exit 1; }
nodisplay() { env -u DISPLAY -u WAYLAND_DISPLAY "$@"; }

# A run in a fresh copy of the demo, named by --dir from another directory;
# the day file it writes is exported by the packaged Arkivo.
check_run() {
  local work="$scratch/work-$1"
  mkdir "$work"
  cp "$root"/usr/share/station/demo/* "$work"/
  (cd "$scratch" && nodisplay "$bin/$1" "${@:2}" --dir "$work" --settings "$work/orvello.ini" --for 3 \
    </dev/null >/dev/null 2>"$work.err") \
    || { cat "$work.err" >&2; fail "$1 ended with status $?"; }
  local days=("$work"/[0-3][0-9][01][0-9].arh)
  [ -f "${days[0]}" ] || fail "$1 wrote no day file in $work"
  (cd "$scratch" && "$bin/arkivo" --dir "$work" "$(basename "${days[0]}")" >/dev/null) \
    || fail "arkivo could not export ${days[0]}"
  [ "$(wc -l <"${days[0]%.arh}.csv")" -ge 3 ] || fail "the export of ${days[0]} has almost no lines"
}
# The centre's package (station-central) has no station to run.
[ ! -x "$bin/orvellod" ] || check_run orvellod
[ ! -x "$bin/orvello" ] || check_run orvello --headless

for p in "$bin"/*; do
  nodisplay "$p" --help >/dev/null || fail "$(basename "$p") --help"
  [ -f "$root/usr/share/man/man1/$(basename "$p").1.gz" ] || fail "no manual page for $(basename "$p")"
done
for d in "$root"/usr/share/applications/*.desktop; do
  [ -f "$d" ] || continue
  desktop-file-validate "$d"
  icon=$(sed -n 's/^Icon=//p' "$d")
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon $icon"
done

# Every unit as installed, with its program looked up in the scratch root.
units=("$root"/lib/systemd/system/*.service)
[ -f "${units[0]}" ] || fail "no service unit"
for unit in "${units[@]}"; do
  sed "s|^ExecStart=/usr/bin/|ExecStart=$bin/|" "$unit" >"$scratch/$(basename "$unit")"
  MANPATH="$root/usr/share/man" systemd-analyze verify "$scratch/$(basename "$unit")"
done
# What an administrator edits survives an upgrade only as a conffile.
while IFS= read -r f; do
  [ -f "$root$f" ] || fail "conffile $f is not in the package"
done < <(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles 2>/dev/null || true)
for f in $(cd "$root" && find etc -type f 2>/dev/null); do
  dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles 2>/dev/null | grep -qx "/$f" \
    || fail "/$f is not a conffile"
done

# Every warning counts; the one accepted (the demo's code page) is overridden
# in the package itself.
lintian --fail-on warning "$deb"
echo "package check passed: $deb"
