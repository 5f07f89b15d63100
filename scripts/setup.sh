#!/usr/bin/env bash
# Installs everything the build, the program and the test suites need.
# Safe to run again: apt-get and npm ci skip what is already in place.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake pkg-config git curl
  libsqlite3-dev sqlite3 libpq-dev libmariadb-dev libssl-dev libcurl4-openssl-dev
  libssh2-1-dev openssh-server openssh-client
  nlohmann-json3-dev libfmt-dev libcpp-httplib-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-dev openssl
  postgresql-15 postgresql-client-15 mariadb-server mariadb-client
  xvfb xauth dbus dbus-x11 at-spi2-core x11-utils imagemagick xdotool procps
  openbox lintian desktop-file-utils appstream dpkg-dev
  chromium
)
# Node.js with npm may come from another packaging of node; add Debian's only when absent.
command -v node >/dev/null 2>&1 || PACKAGES+=(nodejs)
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page's packages, exactly as the lock file pins them.
if [ -f frontend/package-lock.json ]; then
  stamp=frontend/node_modules/.veltrano-lock
  if [ ! -f "$stamp" ] || ! cmp -s frontend/package-lock.json "$stamp"; then
    (cd frontend && npm ci --no-audit --no-fund --loglevel=error)
    cp frontend/package-lock.json "$stamp"
  fi
fi
if [ -f tests/e2e/package-lock.json ]; then
  stamp=tests/e2e/node_modules/.veltrano-lock
  if [ ! -f "$stamp" ] || ! cmp -s tests/e2e/package-lock.json "$stamp"; then
    (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error)
    cp tests/e2e/package-lock.json "$stamp"
  fi
fi
