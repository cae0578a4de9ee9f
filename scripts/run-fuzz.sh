#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a fixed time each, starting from its seed corpus.
# Usage: scripts/run-fuzz.sh BUILD_DIR SECONDS
# New inputs go to BUILD_DIR/fuzz-work/<name>/corpus (the seeds in the source tree stay as they
# are); a crashing input is kept in BUILD_DIR/fuzz-work/<name>/ and shown in hex.
# A fuzzer runs on one core: JOBS of them (default: the cores) run at once, each for its own
# SECONDS, and their reports follow in the targets' order.
set -euo pipefail
build=${1:?build dir}
seconds=${2:?seconds}
jobs=${JOBS:-$(nproc)}
root=$(cd "$(dirname "$0")/.." && pwd)
fuzz_dir="$root/tests/fuzz"
# The task-file target saves (and so flushes) twice per input: on a memory file system that
# costs nothing, so it gets through many more inputs in its time.
scratch_base=$build/fuzz-work
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_base=/dev/shm
scratch=$(mktemp -d "$scratch_base/dravel-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# One target: its report goes to $scratch/NAME.report, its status to $scratch/NAME.status.
fuzz_one() {
  local name=$1
  local binary="$build/tests/fuzz/fuzz_$name"
  local work="$build/fuzz-work/$name"
  mkdir -p "$work/corpus" "$scratch/$name"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536
              -print_final_stats=1 -artifact_prefix="$work/")
  [ -f "$fuzz_dir/$name.dict" ] && args+=(-dict="$fuzz_dir/$name.dict")
  local start=$SECONDS status=0
  TMPDIR="$scratch/$name" "$binary" "${args[@]}" "$work/corpus" "$fuzz_dir/corpus/$name" \
      >"$work/log" 2>&1 || status=$?
  {
    echo "--- fuzz_$name: $seconds s"
    if [ "$status" -eq 0 ]; then
      local runs
      runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
      echo "--- fuzz_$name: ok, ${runs:-?} runs in $((SECONDS - start)) s," \
           "corpus $(ls "$work/corpus" | wc -l) inputs"
    else
      echo "--- fuzz_$name: FAILED"
      tail -n 60 "$work/log"
      for artifact in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
        [ -f "$artifact" ] || continue
        echo "input $artifact:"
        od -A d -c "$artifact" | head -n 40
      done
    fi
  } >"$scratch/$name.report"
  echo "$status" >"$scratch/$name.status"
}

names=()
for source in "$fuzz_dir"/*_fuzz.cpp; do
  names+=("$(basename "$source" _fuzz.cpp)")
done
running=0
for name in "${names[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$name" &
  running=$((running + 1))
done
wait
failed=()
for name in "${names[@]}"; do
  cat "$scratch/$name.report"
  [ "$(cat "$scratch/$name.status" 2>/dev/null)" = 0 ] || failed+=("$name")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets failed: ${failed[*]}"
  exit 1
fi
