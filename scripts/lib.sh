# Shared by scripts/run, scripts/test and scripts/bench.
# shellcheck shell=bash

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${QV_BUILD_DIR:-$ROOT/build}"
ASAN_BUILD_DIR="${QV_ASAN_BUILD_DIR:-$ROOT/build-asan}"

PACKAGES=(
  build-essential cmake ninja-build pkg-config python3
  qt6-base-dev qt6-base-dev-tools libqt6sql6-mysql libqt6sql6-psql libqt6sql6-odbc libgl-dev
  libcurl4-openssl-dev libzip-dev libdeflate-dev nlohmann-json3-dev libsimdjson-dev libsodium-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev
  mariadb-server mariadb-client postgresql postgresql-client unixodbc unixodbc-dev odbc-mariadb
  libssl-dev openssl zip unzip curl python3-croniter clang-format
  qt6-multimedia-dev fonts-thai-tlwg xvfb xauth libxss-dev libx11-dev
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

# A warning stops the build.
build_project() {
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WARNINGS_AS_ERRORS=ON >/dev/null
  cmake --build "$BUILD_DIR" -j "$(nproc)"
}

# The unit tests once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer, in a build folder of their own.
build_sanitized_tests() {
  cmake -S "$ROOT" -B "$ASAN_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQV_WARNINGS_AS_ERRORS=ON -DQV_SANITIZE=ON >/dev/null
  cmake --build "$ASAN_BUILD_DIR" -j "$(nproc)" --target unit_tests
}

# What the sanitized tests run with. Leak checking stays on; Qt's own
# one-time allocations are named in the suppression file.
sanitizer_environment() {
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$ROOT/tests/sanitizer/lsan.supp:print_suppressions=0}"
}
