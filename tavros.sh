#!/usr/bin/env bash
# Builds and runs TAVROS on a fresh Debian 12 machine.
#   ./tavros.sh test   build everything and run every test (plus the sanitizer build of the core)
#   ./tavros.sh run    build and run the editor on the bundled sample database
#   ./tavros.sh run cli ARGS...        the command-line tool instead
#   ./tavros.sh run --screenshots DIR  one PNG per page and dialog, in English and German
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=$(nproc 2>/dev/null || echo 2)

PACKAGES=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev pxlib-dev libcli11-dev
          qt6-base-dev libgl-dev libxkbcommon-dev qt6-qpa-plugins fonts-dejavu-core)

ensure_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Run as root:" >&2
    echo "  apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

configure_build() { # dir, extra cmake args...
  local dir=$1; shift
  local launcher=()
  # Rebuilds after small changes are much cheaper through the compiler cache, where there is one.
  if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@"
  cmake --build "$dir" -j "$JOBS"
}

cmd_test() {
  ensure_packages
  configure_build "$ROOT/build" -DTAVROS_WERROR=ON -DTAVROS_TEST_HOOKS=ON
  (cd "$ROOT/build" && ctest -j "$JOBS" --output-on-failure --timeout 1200)
  # Memory and undefined-behaviour faults in the core show up only under the sanitizers.
  configure_build "$ROOT/build-asan" -DTAVROS_WERROR=ON -DTAVROS_SANITIZE=ON \
    -DTAVROS_CORE_ONLY=ON -DTAVROS_BUILD_BENCH=OFF -DTAVROS_TEST_HOOKS=ON -DCMAKE_BUILD_TYPE=Debug
  (cd "$ROOT/build-asan" && ASAN_OPTIONS=detect_leaks=1 ctest -j "$JOBS" --output-on-failure --timeout 1800)
}

cmd_run() {
  ensure_packages
  # The shipped program carries no fault-injection hooks.
  configure_build "$ROOT/build-run" -DTAVROS_BUILD_TESTS=OFF -DTAVROS_BUILD_BENCH=OFF \
    -DTAVROS_TEST_HOOKS=OFF
  local cli="$ROOT/build-run/src/app/tavros-cli"
  local editor="$ROOT/build-run/src/app/tavros"
  local sample="$ROOT/sample-db"
  if [ ! -f "$sample/KVTMain.db" ]; then
    "$cli" make-sample "$sample" --priceable
  fi
  if [ "${1:-}" = "cli" ]; then
    shift
    exec "$cli" "$@"
  fi
  case "${1:-}" in
    --screenshots) exec "$editor" --database "$sample" "$@" ;;
  esac
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display to show the editor on (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
    echo "  pictures of every window:  ./tavros.sh run --screenshots shots" >&2
    echo "  the command-line tool:     ./tavros.sh run cli --help" >&2
    exit 1
  fi
  # The open dialog starts in the sample database.
  exec "$editor" --database "$sample" "$@"
}

case "${1:-}" in
  test) shift; cmd_test "$@" ;;
  run) shift; cmd_run "$@" ;;
  *) echo "usage: $0 test|run" >&2; exit 2 ;;
esac
