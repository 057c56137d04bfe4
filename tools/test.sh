#!/usr/bin/env bash
# Builds the framework and its tests and runs the whole suite: a normal build,
# the same suite under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer, then a short run of every fuzz target.
# SANITIZERS=0 skips the sanitizer builds; FUZZ_SECONDS=0 skips fuzzing.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh

# The editor's window tests want an X display: without one, a private Xvfb
# (installed by tools/install-deps.sh) serves the whole run and goes with it,
# and the display tests then fail rather than skip when they cannot open it
# (TMB_TEST_DISPLAY_REQUIRED). With a DISPLAY of its own a run uses that one,
# and its display tests skip when it does not open.
if [ -z "${DISPLAY:-}" ]; then
  if ! command -v Xvfb >/dev/null; then
    echo "test.sh: no DISPLAY and no Xvfb to start one" >&2
    exit 1
  fi
  xvfb_number_file="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$xvfb_number_file" 2>/dev/null &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null; rm -f "$xvfb_number_file"' EXIT
  for _ in $(seq 300); do
    [ -s "$xvfb_number_file" ] && break
    sleep 0.1
  done
  if [ ! -s "$xvfb_number_file" ]; then
    echo "test.sh: Xvfb did not start" >&2
    exit 1
  fi
  export DISPLAY=":$(head -n1 "$xvfb_number_file")"
  export TMB_TEST_DISPLAY_REQUIRED=1
  echo "Xvfb on $DISPLAY"
fi

# Settings the tests read and write live in the build folder, never in the
# user's own application-data folders (a setting left there by one run, the
# interface scale say, would change the next).
run_suite() {
  local build="$1"; shift
  cmake -S . -B "$build" -G Ninja "$@" >/dev/null
  cmake --build "$build"
  local config="$PWD/$build/test-config"
  rm -rf "$config"
  mkdir -p "$config/user" "$config/common"
  XDG_CONFIG_HOME="$config/user" XDG_CONFIG_DIRS="$config/common" \
    ctest --test-dir "$build" --output-on-failure -j"$(nproc)" ${CTEST_EXCLUDE:+-E "$CTEST_EXCLUDE"}
}

run_suite "${BUILD_DIR:-build}" ${CMAKE_ARGS:-}
if [ "${SANITIZERS:-1}" != "0" ]; then
  run_suite build-asan -DPELMORA_SANITIZE=ON -DPELMORA_BENCH=OFF
  TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tools/tsan.supp" run_suite build-tsan -DPELMORA_TSAN=ON -DPELMORA_BENCH=OFF
fi
if [ "${FUZZ_SECONDS:-15}" != "0" ]; then
  tools/fuzz.sh "${FUZZ_SECONDS:-15}"
fi
