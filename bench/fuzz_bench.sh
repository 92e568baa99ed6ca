#!/usr/bin/env bash
# Runs every fuzzing harness (or the ones named) for as long as asked, all
# at once on half the cores unless --jobs says otherwise, each growing its
# corpus in build-fuzz/fuzz-corpus/ from earlier runs, and prints one line a
# harness: executions, coverage (cov: edges, ft: features) and corpus size.
#
#   bench/fuzz_bench.sh SECONDS_PER_HARNESS [--jobs N] [HARNESS...]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ]; then
  echo "usage: $0 SECONDS_PER_HARNESS [--jobs N] [HARNESS...]" >&2
  exit 2
fi
seconds=$1
shift
start=$(date +%s)
scripts/fuzz.sh --seconds "$seconds" "$@"
echo "$(( $(date +%s) - start )) s in all, $seconds s a harness"
