#!/usr/bin/env bash
# Installs the Debian packages Corvane needs to build, run and test. Installs only what is
# missing, so running it again costs nothing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config   # toolchain
  libgtest-dev libbenchmark-dev      # tests and benchmarks
  libsystemd-dev                     # journal and service notification
  unixodbc unixodbc-dev odbcinst     # the ODBC driver manager databases are reached through
  libsqliteodbc                      # SQLite ODBC driver: the default data source, no server
  odbc-mariadb odbc-postgresql       # MariaDB and PostgreSQL ODBC drivers
  mariadb-server postgresql-15       # throwaway database servers the tests start
  bsdutils                           # logger(1): a syslog client the tests send with
  util-linux                         # unshare(1): fault tests in a private mount namespace
  libssl-dev openssl                 # TLS listeners; openssl(1) makes the tests' certificates
  nlohmann-json3-dev                 # JSON: the control socket and rules as text
  qt6-base-dev                       # the desktop front end (Core, Gui, Widgets, Test)
  fonts-dejavu-core                  # without fonts Qt draws boxes, and says nothing
  xvfb xauth                         # xvfb-run: the screenshot test on an X server
  trayer                             # a system tray on that server: the tray tests
  systemd                            # systemd-analyze: the service unit's check
  dpkg-dev file                      # cpack -G DEB: dpkg-shlibdeps finds the package's dependencies
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 "${missing[@]}"
fi
