#!/usr/bin/env bash
# Builds the project twice (optimised, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both builds, then the
# fuzzing smoke run.
#
# What a person reads: one line per build step, the tests' own output, and
# the end of a build's log when it fails. The compilers' output goes to
# DIR/build.log of each build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
started=$SECONDS

# build DIR TARGET CMAKE-ARGUMENTS...: configures and builds DIR (TARGET
# "all" for everything) with its output in DIR/build.log; on a failure,
# shows the log's end and stops.
build() {
  local dir=$1 target=$2; shift 2
  local log=$dir/build.log step_start=$SECONDS
  mkdir -p "$dir"
  echo "== building $dir ($log)"
  if ! { cmake -S . -B "$dir" -DZK_WERROR=ON "$@" && cmake --build "$dir" -j "$jobs" --target "$target"; } \
      >"$log" 2>&1; then
    echo "== the build of $dir failed; the end of $log:" >&2
    tail -n 60 "$log" >&2
    exit 1
  fi
  echo "== built $dir in $((SECONDS - step_start)) s"
}

run_tests() {
  local dir=$1 step_start=$SECONDS; shift
  echo "== testing $dir"
  ctest --test-dir "$dir" --output-on-failure "$@"
  echo "== tested $dir in $((SECONDS - step_start)) s"
}

build build/release all -DCMAKE_BUILD_TYPE=Release
run_tests build/release -j "$jobs"

build build/sanitize all -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_SANITIZE=ON -DZK_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build/sanitize -j "$jobs"

# Fuzzing smoke run: the libFuzzer targets built with clang, each fuzzed for a
# bounded time over a copy of its seed corpus (fuzz/CMakeLists.txt).
scripts/ensure-deps.sh fuzz
CC=clang CXX=clang++ build build/fuzz fuzz_targets -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_FUZZ=ON -DZK_BENCHMARKS=OFF
run_tests build/fuzz -L fuzz
echo "all tests passed in both builds, and the fuzz targets found nothing ($(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s)"
