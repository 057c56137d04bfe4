#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short while.
# Usage: tools/fuzz.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-15}"
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found; skipped"
  exit 0
fi
build="${FUZZ_BUILD_DIR:-build-fuzz}"
CC=clang CXX=clang++ cmake -S tests/fuzz -B "$build" -G Ninja >/dev/null
cmake --build "$build"
# Crash, slow-unit, leak and timeout inputs go into the build folder, never
# into the checkout.
artifacts="$build/artifacts"
mkdir -p "$artifacts"
for target in "$build"/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$build/corpus-$name"
  mkdir -p "$corpus"
  echo "fuzz: $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$artifacts/$name-" "$corpus" 2>"$build/$name.log" || {
    tail -n 40 "$build/$name.log"
    echo "fuzz: $name FAILED"
    exit 1
  }
  grep -E "^#[0-9]+ *DONE" "$build/$name.log" | tail -n 1 || true
done
