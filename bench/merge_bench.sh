#!/usr/bin/env bash
# Times zkbuild's merge beside the same merge done by SQLite and LMDB, over
# generated Wildcat! user files of 10^5 and 10^6 users, in one run so the
# figures can be compared as ratios. Not part of the test suite.
#
# usage: bench/merge_bench.sh [SIZES...]      (default: 100000 1000000)
# env:   ZK_BUILD_DIR  build directory of an optimised build (default build/release)
#        ZK_PEERS_DIR  the peers' sources, gen_users.py and build-peers
#                      (default ../shared/bench beside the project)
#        ZK_BENCH_DIR  scratch directory (default a new one under /tmp)
#        RECORD_SIZE   ALLUSERS.DAT record size (default 128)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${ZK_BUILD_DIR:-build/release}
peers_src=${ZK_PEERS_DIR:-$root/../shared/bench}
record_size=${RECORD_SIZE:-128}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000)

[ -x /usr/bin/time ] || { echo "merge_bench: /usr/bin/time (GNU time) is needed" >&2; exit 1; }
[ -f "$peers_src/gen_users.py" ] || { echo "merge_bench: no peers in $peers_src (set ZK_PEERS_DIR)" >&2; exit 1; }

scripts/ensure-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target zkbuild >/dev/null
zkbuild=$root/$build/builder/zkbuild

work=${ZK_BENCH_DIR:-$(mktemp -d /tmp/zk-merge-bench-XXXXXX)}
mkdir -p "$work"
"$peers_src/build-peers" "$work/peers" >/dev/null

# Runs a program in DIR under GNU time; prints "SECONDS KIB" of its wall
# time and peak resident set size.
measure() {
  local dir=$1; shift
  local report=$work/time.txt
  (cd "$dir" && /usr/bin/time -v -o "$report" "$@" >"$work/out.txt" 2>&1) ||
    { echo "merge_bench: $* failed:" >&2; cat "$work/out.txt" >&2; exit 1; }
  awk -F': ' '
    /Elapsed \(wall clock\) time/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i] }
    /Maximum resident set size/ { kib = $2 }
    END { printf "%.2f %d\n", s, kib }' "$report"
}

# A fresh copy of the generated BBS files, so every program starts alike.
fresh() {
  local src=$1 dst=$2
  rm -rf "$dst"
  mkdir -p "$dst"
  cp "$src/MAKEWILD.DAT" "$src/ALLUSERS.DAT" "$dst/"
}

printf '%-9s %-8s %9s %10s %12s\n' users program seconds "peak MiB" "zkbuild is"
for n in "${sizes[@]}"; do
  gen=$work/gen-$n
  rm -rf "$gen"
  python3 "$peers_src/gen_users.py" "$gen" "$n" "$record_size" >/dev/null

  fresh "$gen" "$work/zk"
  read -r zk_s zk_kib < <(measure "$work/zk" "$zkbuild")
  merged=$(cat "$work/out.txt")
  fresh "$gen" "$work/sqlite"
  read -r sq_s sq_kib < <(measure "$work/sqlite" "$work/peers/peer_sqlite" .)
  fresh "$gen" "$work/lmdb"
  read -r lm_s lm_kib < <(measure "$work/lmdb" "$work/peers/peer_lmdb" .)

  row() { awk -v n="$1" -v p="$2" -v s="$3" -v k="$4" -v zs="$zk_s" 'BEGIN {
            r = (s > 0) ? sprintf("%.2fx", zs / s) : "-";
            if (p == "zkbuild") r = "";
            printf "%-9s %-8s %9.2f %10.1f %12s\n", n, p, s, k / 1024, r }'; }
  row "$n" zkbuild "$zk_s" "$zk_kib"
  row "$n" sqlite "$sq_s" "$sq_kib"
  row "$n" lmdb "$lm_s" "$lm_kib"
  echo "          zkbuild: $merged"
done
echo "(\"zkbuild is\": zkbuild's wall time divided by the peer's; files in $work)"
