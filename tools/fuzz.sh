#!/usr/bin/env bash
# Builds the score fuzzer with clang (build-fuzz/) and runs it.
#   tools/fuzz.sh [SECONDS [PROCESSES]]   default: 120 seconds, one process
# New inputs collect in build-fuzz/corpus; a finding is written to build-fuzz/findings/
# and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-120}
processes=${2:-1}

tools/setup.sh
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSPIELUHR_FUZZ=ON -DSPIELUHR_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target score_fuzzer

mkdir -p build-fuzz/corpus build-fuzz/findings build-fuzz/example-seeds
# The example tunes are seeds as well, each with no keys (a leading 0 byte).
for tune in examples/*.txt; do
  { printf '\0'; cat "$tune"; } >"build-fuzz/example-seeds/$(basename "$tune")"
done
args=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix=build-fuzz/findings/)
[ "$processes" -gt 1 ] && args+=(-fork="$processes")
export ASAN_OPTIONS="abort_on_error=1:${ASAN_OPTIONS:-}"
build-fuzz/fuzz/score_fuzzer "${args[@]}" build-fuzz/corpus fuzz/seeds build-fuzz/example-seeds
