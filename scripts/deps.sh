#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks
# need. Safe to run again: it installs only what is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev libqt6svg6
  libqcustomplot-dev libqcustomplot2.1-qt6
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  fonts-dejavu-core
  xvfb xauth
  qt6-translations-l10n qt6-serialport-dev
  libmosquitto-dev mosquitto mosquitto-clients openssl nlohmann-json3-dev
  zlib1g-dev unzip python3-openpyxl
  libxlsxwriter-dev
  python3-pymodbus python3-serial python3-serial-asyncio socat
  clang libclang-rt-14-dev llvm-14
  systemd desktop-file-utils
  libmodbus-dev
  postgresql-15 libpq-dev libcpp-httplib-dev util-linux
  help2man locales groff man-db lintian dpkg-dev fakeroot file
  chromium chromium-driver python3-selenium
)

# The page's browser libraries come from npm (central/www/package-lock.json),
# with the machine's Node.js; npm ci runs only when node_modules is missing or
# the lockfile changed since it last ran.
www_libraries() {
  local www="$here/central/www" stamp sum
  stamp="$www/node_modules/.lockfile.sha256"
  command -v npm >/dev/null || { echo "npm not found: the page's libraries need Node.js with npm" >&2; exit 1; }
  sum=$(sha256sum "$www/package-lock.json" | cut -d' ' -f1)
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sum" ]; then
    return
  fi
  (cd "$www" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$sum" >"$stamp"
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  www_libraries
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
www_libraries
