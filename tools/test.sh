#!/usr/bin/env bash
# Builds the framework and its tests and runs the whole suite: a normal build,
# the same suite under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer, then the fuzz targets (their seed corpus replayed, then a
# short run of each).
# SANITIZERS=0 skips the sanitizer builds; FUZZ_SECONDS=0 skips fuzzing.
#
# Each stage prints one line with its time; what a stage printed goes to a
# log in its build folder, and a stage that fails prints its failures in full
# (the tests that failed with their output, or the build's errors).
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
jobs="$(nproc)"

# stage NAME LOG COMMAND...: runs the command with its output in LOG and
# prints one line; on failure prints what the command printed, less the lines
# of tests that passed, and stops the run.
stage() {
  local name="$1" log="$2"; shift 2
  local t0=$SECONDS
  mkdir -p "$(dirname "$log")"
  if "$@" >"$log" 2>&1; then
    local summary
    summary=$(grep -E "tests passed|^fuzz: " "$log" | tail -n 1 || true)
    printf '%-28s %5ds  %s\n' "$name" $((SECONDS - t0)) "$summary"
  else
    printf '%-28s %5ds  FAILED (log: %s)\n' "$name" $((SECONDS - t0)) "$log"
    grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed|^\[[0-9]+/[0-9]+\] ' "$log" | tail -n 400
    exit 1
  fi
}

stage "dependencies" "build-logs/install-deps.log" tools/install-deps.sh

# A fresh run's four build trees and the compiler cache take about 9 GB
# (plain 2.1, ASan 4.3, TSan 1.2, fuzz 0.6, cache 0.7). With less room than
# that the run says so here, rather than only in a linker's error later.
# Trees that already exist need less, so this only warns.
free_kb=$(df -Pk . | awk 'NR == 2 { print $4 }')
if [ -n "$free_kb" ] && [ "$free_kb" -lt $((10 * 1024 * 1024)) ]; then
  echo "test.sh: only $((free_kb / 1024)) MB free on the checkout's disk;" \
    "a fresh run's build trees and compiler cache take about 9 GB" >&2
fi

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
run_tests() {
  local build="$1"
  local config="$PWD/$build/test-config"
  rm -rf "$config"
  mkdir -p "$config/user" "$config/common"
  XDG_CONFIG_HOME="$config/user" XDG_CONFIG_DIRS="$config/common" \
    ctest --test-dir "$build" --output-on-failure -j"$jobs" ${CTEST_EXCLUDE:+-E "$CTEST_EXCLUDE"}
}
build_tree() {
  local build="$1"; shift
  cmake -S . -B "$build" -G Ninja "$@" && cmake --build "$build"
}
suite() {
  local label="$1" build="$2"; shift 2
  stage "$label build" "$build/logs/build.log" build_tree "$build" "$@"
  stage "$label tests" "$build/logs/tests.log" run_tests "$build"
}

suite "plain" "${BUILD_DIR:-build}" ${CMAKE_ARGS:-}
if [ "${SANITIZERS:-1}" != "0" ]; then
  suite "asan+ubsan" build-asan -DPELMORA_SANITIZE=ON -DPELMORA_BENCH=OFF
  TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tools/tsan.supp" \
    suite "tsan (thread tests)" build-tsan -DPELMORA_TSAN=ON -DPELMORA_BENCH=OFF
fi
if [ "${FUZZ_SECONDS:-15}" != "0" ]; then
  FUZZ_JOBS="${FUZZ_JOBS:-$jobs}" stage "fuzz" "${FUZZ_BUILD_DIR:-build-fuzz}/logs/fuzz.log" tools/fuzz.sh "${FUZZ_SECONDS:-15}"
fi
echo "test.sh: all stages passed in $((SECONDS - started)) s"
