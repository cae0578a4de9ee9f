#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a fixed time each, starting from its seed corpus.
# Usage: scripts/run-fuzz.sh BUILD_DIR SECONDS
# New inputs go to BUILD_DIR/fuzz-work/<name>/corpus (the seeds in the source tree stay as they
# are); a crashing input is kept in BUILD_DIR/fuzz-work/<name>/ and shown in hex.
set -euo pipefail
build=${1:?build dir}
seconds=${2:?seconds}
root=$(cd "$(dirname "$0")/.." && pwd)
fuzz_dir="$root/tests/fuzz"
failed=()
# The task-file target saves (and so flushes) twice per input: on a memory file system that
# costs nothing, so it gets through many more inputs in its time.
scratch_base=$build/fuzz-work
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_base=/dev/shm
scratch=$(mktemp -d "$scratch_base/dravel-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
for source in "$fuzz_dir"/*_fuzz.cpp; do
  name=$(basename "$source" _fuzz.cpp)
  binary="$build/tests/fuzz/fuzz_$name"
  work="$build/fuzz-work/$name"
  mkdir -p "$work/corpus" "$scratch/$name"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536
        -print_final_stats=1 -artifact_prefix="$work/")
  [ -f "$fuzz_dir/$name.dict" ] && args+=(-dict="$fuzz_dir/$name.dict")
  echo "--- fuzz_$name: $seconds s"
  start=$SECONDS
  if TMPDIR="$scratch/$name" "$binary" "${args[@]}" "$work/corpus" "$fuzz_dir/corpus/$name" >"$work/log" 2>&1; then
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
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets failed: ${failed[*]}"
  exit 1
fi
