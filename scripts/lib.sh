# Shared by scripts/run, scripts/test and scripts/bench.
# shellcheck shell=bash

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${QV_BUILD_DIR:-$ROOT/build}"

PACKAGES=(
  build-essential cmake ninja-build pkg-config python3
  qt6-base-dev qt6-base-dev-tools libqt6sql6-mysql libqt6sql6-psql libqt6sql6-odbc libgl-dev
  libcurl4-openssl-dev libzip-dev nlohmann-json3-dev libsodium-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev
  mariadb-server mariadb-client postgresql postgresql-client unixodbc unixodbc-dev odbc-mariadb
  libssl-dev openssl zip unzip curl python3-croniter
)

sudo_if_needed() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs what is missing; runs apt-get update once, only when something is.
install_deps() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_if_needed apt-get update -qq
    # Services from the packages are not wanted running; the scripts start their own.
    sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

build_project() {
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD_DIR" -j "$(nproc)"
}
