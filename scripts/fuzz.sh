#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang-14, ASan and UBSan) into build-fuzz/
# (or $BUILD_DIR) and runs them: each harness first replays its seeds (made
# by the harness itself from the project's writers) and the inputs kept
# beside its source as regression cases, each whole, then fuzzes for the
# given number of seconds. A crash, a leak, a timeout, an out-of-memory
# report or a failed replay fails the run.
#
#   scripts/fuzz.sh [--seconds N] [--jobs N] [--timeout S] [HARNESS...]
#
# Without names every harness runs. The corpus each run grows is kept in
# BUILD_DIR/fuzz-corpus/NAME/found for the next run; what made a harness fail
# is in BUILD_DIR/fuzz-artifacts/. One line per harness: executions,
# coverage (libFuzzer's cov: edges and ft: features) and corpus size.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=5
jobs=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
timeout=10
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    -*) echo "usage: $0 [--seconds N] [--jobs N] [--timeout S] [HARNESS...]" >&2; exit 2 ;;
    *) names+=("$1"); shift ;;
  esac
done

build_dir=${BUILD_DIR:-build-fuzz}
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_FUZZ=ON >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target fuzzers >/dev/null

harness_dir=$build_dir/fuzz
if [ ${#names[@]} -eq 0 ]; then
  for h in "$harness_dir"/*_fuzzer; do names+=("$(basename "$h")"); done
fi

# libFuzzer's limits: an input may take $timeout seconds and the process
# 1 GB (a single allocation of more is reported at once).
limits=(-timeout="$timeout" -rss_limit_mb=1024)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local name=$1
  local bin=$harness_dir/$name
  local work=$build_dir/fuzz-corpus/$name
  local log=$work/log
  local regressions
  regressions=$(find engine/testing/fuzz linguistics/testing/fuzz hashdb/testing/fuzz -type d -name "$name" | head -1)
  mkdir -p "$work/found" "$build_dir/fuzz-artifacts"
  rm -rf "$work/seeds"
  VORLANE_FUZZ_SEEDS=$work/seeds "$bin" >"$log" 2>&1
  local inputs=("$work"/seeds/*)
  if [ -n "$regressions" ]; then inputs+=("$regressions"/*); fi
  # Every seed and regression case whole, once.
  if ! "$bin" "${limits[@]}" -artifact_prefix="$build_dir/fuzz-artifacts/$name-" "${inputs[@]}" >>"$log" 2>&1; then
    echo "$name: replay failed" >"$work/result"
    return 1
  fi
  if ! "$bin" "${limits[@]}" -max_len=65536 -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build_dir/fuzz-artifacts/$name-" "$work/found" "$work/seeds" \
      ${regressions:+"$regressions"} >>"$log" 2>&1; then
    echo "$name: fuzzing failed" >"$work/result"
    return 1
  fi
  local execs cov ft corpus
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  corpus=$(ls "$work/found" | wc -l)
  printf '%-22s %12s execs %7s cov %8s ft %7s corpus\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$corpus" \
    >"$work/result"
}

for name in "${names[@]}"; do
  [ -x "$harness_dir/$name" ] || { echo "no harness $name" >&2; exit 2; }
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  rm -f "$build_dir/fuzz-corpus/$name/result"
  run_one "$name" &
done
wait || true
# Each harness's result line says how it went.
failed=0
for name in "${names[@]}"; do
  result=$build_dir/fuzz-corpus/$name/result
  if [ -f "$result" ]; then cat "$result"; else echo "$name: no result"; failed=1; fi
  grep -q 'failed' "$result" 2>/dev/null && failed=1
done
if [ "$failed" != 0 ]; then
  for name in "${names[@]}"; do
    if grep -q 'failed\|no result' "$build_dir/fuzz-corpus/$name/result" 2>/dev/null ||
       [ ! -f "$build_dir/fuzz-corpus/$name/result" ]; then
      echo "---- $name (log: $build_dir/fuzz-corpus/$name/log)"
      tail -40 "$build_dir/fuzz-corpus/$name/log"
    fi
  done
  echo "fuzzing found a fault" >&2
  exit 1
fi
