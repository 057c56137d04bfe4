#!/usr/bin/env bash
# Builds the framework and its tests and runs the whole suite: a normal build,
# the same suite under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer, then a short run of every fuzz target.
# SANITIZERS=0 skips the sanitizer builds; FUZZ_SECONDS=0 skips fuzzing.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh

run_suite() {
  local build="$1"; shift
  cmake -S . -B "$build" -G Ninja "$@" >/dev/null
  cmake --build "$build"
  ctest --test-dir "$build" --output-on-failure -j"$(nproc)" ${CTEST_EXCLUDE:+-E "$CTEST_EXCLUDE"}
}

run_suite "${BUILD_DIR:-build}" ${CMAKE_ARGS:-}
if [ "${SANITIZERS:-1}" != "0" ]; then
  run_suite build-asan -DPELMORA_SANITIZE=ON -DPELMORA_BENCH=OFF
  TSAN_OPTIONS="halt_on_error=1" run_suite build-tsan -DPELMORA_TSAN=ON -DPELMORA_BENCH=OFF
fi
if [ "${FUZZ_SECONDS:-15}" != "0" ]; then
  tools/fuzz.sh "${FUZZ_SECONDS:-15}"
fi
