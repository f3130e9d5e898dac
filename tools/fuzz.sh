#!/usr/bin/env bash
# Builds the fuzzers with clang (build-fuzz/) and runs each in turn.
#   tools/fuzz.sh [SECONDS [PROCESSES]]   default: 120 seconds in all, one process
# The score fuzzer takes half the time, the importers' fuzzers share the other half.
# New inputs collect in build-fuzz/corpus*; a finding is written to build-fuzz/findings/
# and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-120}
processes=${2:-1}
importers=(abc rtttl midi)

tools/setup.sh
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSPIELUHR_FUZZ=ON -DSPIELUHR_TESTS=OFF >/dev/null
cmake --build build-fuzz -j 6 --target score_fuzzer "${importers[@]/%/_import_fuzzer}"

mkdir -p build-fuzz/corpus build-fuzz/findings build-fuzz/example-seeds build-fuzz/abcmidi-seeds
# The example tunes are seeds as well, each with no keys (a leading 0 byte).
for tune in examples/*.txt; do
  { printf '\0'; cat "$tune"; } >"build-fuzz/example-seeds/$(basename "$tune")"
done
# So are the tunes abcmidi ships, with the options byte 0 in front.
for tune in /usr/share/doc/abcmidi/examples/*.abc; do
  [ -e "$tune" ] && { printf '\0'; cat "$tune"; } >"build-fuzz/abcmidi-seeds/$(basename "$tune")"
done

export ASAN_OPTIONS="abort_on_error=1:${ASAN_OPTIONS:-}"
run() {
  local target=$1 time=$2
  shift 2
  local args=(-max_total_time="$time" -timeout=10 -print_final_stats=1 -artifact_prefix=build-fuzz/findings/)
  [ "$processes" -gt 1 ] && args+=(-fork="$processes")
  echo "fuzzing with $target for $time s"
  "build-fuzz/fuzz/$target" "${args[@]}" "$@"
}

score_time=$(((seconds + 1) / 2))
importer_time=$(((seconds - score_time) / ${#importers[@]}))
[ "$importer_time" -lt 1 ] && importer_time=1
run score_fuzzer "$score_time" build-fuzz/corpus fuzz/seeds build-fuzz/example-seeds
for importer in "${importers[@]}"; do
  mkdir -p "build-fuzz/corpus-$importer"
  extra=()
  [ "$importer" = abc ] && extra=(build-fuzz/abcmidi-seeds)
  run "${importer}_import_fuzzer" "$importer_time" "build-fuzz/corpus-$importer" "fuzz/seeds-$importer" "${extra[@]}"
done
