#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short while.
#
# Usage: tools/fuzz.sh [SECONDS]   replay every target's seed corpus, then fuzz
#                                  each for SECONDS (15) from those seeds
#        tools/fuzz.sh --merge     fold what the build folder's corpora found
#                                  into the seed corpora, minimised
#
# Seeds: tests/fuzz/corpus/<target>/ holds a few valid inputs that reach
# deep, every input that once failed (as regression-<what>) and what a merge
# kept (named by SHA-1). Each seed runs once before the timed part, so a
# regression fails the run even when the timed part would not find it again;
# a seed slower than a minute fails the replay as a slow unit (an
# input kept because it once timed out fails again if its slowness returns);
# the timed part starts from the seeds and writes what it finds into
# <build>/corpus-<target>, never into the checkout. Now and then, after longer
# runs, `tools/fuzz.sh --merge` keeps the smallest set of inputs that covers
# what seeds and build corpus cover together (libFuzzer's -merge=1) as the new
# merged seeds; seeds with names of their own always stay. Review the sizes it
# prints (a target's seeds: a few hundred KB at most) and commit the result.
#
# FUZZ_JOBS=N runs N targets at a time (1); FUZZ_BUILD_DIR names the build
# folder (build-fuzz). Crash, slow-unit, leak and timeout inputs go to
# <build>/artifacts. Output: one line per target; a failure in full.
set -euo pipefail
cd "$(dirname "$0")/.."
merge=0
seconds=15
case "${1:-}" in
  --merge) merge=1 ;;
  "") ;;
  *) seconds="$1" ;;
esac
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found; skipped"
  exit 0
fi
build="${FUZZ_BUILD_DIR:-build-fuzz}"
seeds_root=tests/fuzz/corpus
jobs="${FUZZ_JOBS:-1}"
# Every seed runs in well under a second; a minute is a slow unit however
# busy the machine.
seed_timeout=60
mkdir -p "$build"
if ! { CC=clang CXX=clang++ cmake -S tests/fuzz -B "$build" -G Ninja && cmake --build "$build"; } >"$build/build.log" 2>&1; then
  tail -n 40 "$build/build.log"
  echo "fuzz: build FAILED (log: $build/build.log)"
  exit 1
fi
artifacts="$build/artifacts"
mkdir -p "$artifacts"

kilobytes() { du -sk --apparent-size "$1" 2>/dev/null | cut -f1; }
count() { find "$1" -maxdepth 1 -type f 2>/dev/null | wc -l; }

# Merges one target's seeds and build corpus into a minimal set. Seeds with
# a name of their own (the hand-made ones and every regression-<what>) always
# stay; the merged set, named by the SHA-1 of each input, replaces the
# earlier merged seeds.
merge_target() {
  local target="$1" name seeds corpus fresh
  name=$(basename "$target")
  seeds="$seeds_root/$name"
  corpus="$build/corpus-$name"
  fresh="$build/merge-$name"
  mkdir -p "$seeds" "$corpus"
  rm -rf "$fresh"
  mkdir -p "$fresh"
  if ! "$target" -merge=1 -artifact_prefix="$artifacts/$name-" "$fresh" "$seeds" "$corpus" >"$build/$name.merge.log" 2>&1; then
    tail -n 40 "$build/$name.merge.log"
    echo "fuzz: $name merge FAILED (log: $build/$name.merge.log)"
    return 1
  fi
  local f sum
  for f in "$seeds"/*; do
    [ -f "$f" ] || continue
    if [[ "$(basename "$f")" =~ ^[0-9a-f]{40}$ ]]; then
      rm -f "$f"
    else
      sum=$(sha1sum "$f" | cut -d' ' -f1)
      rm -f "$fresh/$sum"
    fi
  done
  cp "$fresh"/* "$seeds"/ 2>/dev/null || true
  rm -rf "$fresh"
  local size
  size=$(kilobytes "$seeds")
  printf 'fuzz: %-20s merged: %d seeds, %d KB%s\n' "$name" "$(count "$seeds")" "$size" \
    "$([ "$size" -gt 300 ] && echo ' (over 300 KB: keep only the named seeds, or fewer merged ones)')"
}

# Replays one target's seeds, then fuzzes it; writes its summary line to
# <build>/<target>.summary and its failure report to <build>/<target>.failure.
run_target() {
  local target="$1" name seeds corpus log
  name=$(basename "$target")
  seeds="$seeds_root/$name"
  corpus="$build/corpus-$name"
  log="$build/$name.log"
  rm -f "$build/$name.summary" "$build/$name.failure"
  mkdir -p "$corpus"
  local inputs=()
  if [ -d "$seeds" ]; then
    mapfile -t inputs < <(find "$seeds" -maxdepth 1 -type f | sort)
  fi
  if [ "${#inputs[@]}" -gt 0 ] &&
    ! "$target" -timeout="$seed_timeout" -artifact_prefix="$artifacts/$name-" "${inputs[@]}" \
      >"$build/$name.replay.log" 2>&1; then
    {
      tail -n 40 "$build/$name.replay.log"
      echo "fuzz: $name FAILED on a seed: $({ grep -E '^Running: ' "$build/$name.replay.log" || true; } | tail -n 1 | cut -d' ' -f2-)"
    } >"$build/$name.failure"
    return 1
  fi
  local dirs=("$corpus")
  [ "${#inputs[@]}" -gt 0 ] && dirs+=("$seeds")
  if ! "$target" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$artifacts/$name-" \
    "${dirs[@]}" >"$log" 2>&1; then
    {
      tail -n 40 "$log"
      echo "fuzz: $name FAILED; input: $({ grep -oE 'Test unit written to .*' "$log" || true; } | tail -n 1 | cut -d' ' -f5-)"
    } >"$build/$name.failure"
    return 1
  fi
  local done_line
  done_line=$({ grep -E '^#[0-9]+[[:space:]]+DONE' "$log" || true; } | tail -n 1 |
    sed -E 's/^#([0-9]+)[[:space:]]+DONE[[:space:]]+(cov: [0-9]+ ft: [0-9]+).*/\1 runs, \2/')
  printf 'fuzz: %-20s %ss, %d seeds, %s, corpus %d files %d KB\n' "$name" "$seconds" "${#inputs[@]}" \
    "${done_line:-no DONE line}" "$(count "$corpus")" "$(kilobytes "$corpus")" >"$build/$name.summary"
}

targets=()
for target in "$build"/fuzz_*; do
  [ -x "$target" ] && [ -f "$target" ] && targets+=("$target")
done

if [ "$merge" = 1 ]; then
  for target in "${targets[@]}"; do
    merge_target "$target"
  done
  exit 0
fi

status=0
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
wait || true
for target in "${targets[@]}"; do
  name=$(basename "$target")
  if [ -f "$build/$name.failure" ]; then
    cat "$build/$name.failure"
    status=1
  elif [ -f "$build/$name.summary" ]; then
    cat "$build/$name.summary"
  else
    echo "fuzz: $name did not finish"
    status=1
  fi
done
exit "$status"
