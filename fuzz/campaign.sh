#!/usr/bin/env bash
# A long fuzzing campaign: each target in turn for RUNS executions (default
# 10^7) over its own growing corpus under build/fuzz/campaign/, which starts
# from the seeds in fuzz/corpus/. Findings are written there as crash-*,
# leak-*, timeout-* or oom-* files; the last lines of each log give the
# executions, coverage (cov, ft) and corpus size.
#
#   fuzz/campaign.sh [RUNS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10000000}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(bbs_input_fuzz config_fuzz isam_fuzz)
scripts/ensure-deps.sh fuzz
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_FUZZ=ON \
  -DZK_BENCHMARKS=OFF >/dev/null
cmake --build build/fuzz -j "$(nproc 2>/dev/null || echo 2)" --target fuzz_targets
# The targets work in a scratch directory of their own: every path is absolute.
work=$PWD/build/fuzz/campaign
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus"
  cp -n fuzz/corpus/$t/* "$work/$t/corpus/"
  echo "== $t: $runs executions, log in $work/$t/log"
  build/fuzz/fuzz/$t -runs="$runs" -timeout=1 -rss_limit_mb=1024 -max_len=12288 -close_fd_mask=1 \
    -print_final_stats=1 -artifact_prefix="$work/$t/" "$work/$t/corpus" >"$work/$t/log" 2>&1 ||
    { echo "$t found a failing input:"; ls "$work/$t"/crash-* "$work/$t"/leak-* "$work/$t"/timeout-* "$work/$t"/oom-* 2>/dev/null; }
  grep -E '^#[0-9]+ +DONE|stat::' "$work/$t/log" || true
done
