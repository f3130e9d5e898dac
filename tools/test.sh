#!/usr/bin/env bash
# Builds spieluhr and runs every test, once in a normal build (build/) and once
# with AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/), then fuzzes.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh
tools/check_layers.sh
tools/check_format.sh
jobs=$(nproc)

# Any sanitizer report ends the test that met it with a failure.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"

run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" | tee "$dir/ctest.log"
  ran=$((ran + $(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$dir/ctest.log")))
}

ran=0

run_suite build
run_suite build-sanitize -DSPIELUHR_SANITIZE=ON

# The score fuzzer for two minutes; a finding fails the run.
tools/fuzz.sh "${SPIELUHR_FUZZ_SECONDS:-120}"

# Everything above stops the script at its first failure, so reaching here means all passed.
echo "tests: $ran passed, 0 failed"
