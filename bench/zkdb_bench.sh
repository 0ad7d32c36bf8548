#!/usr/bin/env bash
# Times zkdb's jobs over generated databases beside the same jobs done by the
# SQLite shell over the peer's database of the same users (a table `u` with
# three unique indexes), in pairs run in turn so that the figures compare as
# ratios however the machine drifts. Not part of the test suite.
#
#   check        zkdb check          / PRAGMA integrity_check
#   list         zkdb list           / sqlite3 -csv: SELECT * FROM u ORDER BY name
#   list-csv     zkdb list --csv     / the same
#   list-phone1  zkdb list --csv --order phone1 / ... ORDER BY phone1
#   list-phone2  zkdb list --csv --order phone2 / ... ORDER BY phone2
#   find         zkdb find NAME      / SELECT * FROM u WHERE name = NAME
#   stat         zkdb stat           / SELECT count(*) FROM u
#   repair-kill  zkdb repair of a merge killed at 70% of its writes
#                                    / zkbuild's clean merge of the same users
#   repair-flag  zkdb repair of files sound but for the update flag
#                                    / zkdb check of the same files
#
# Each row gives the medians of both sides' wall time, the median of the
# ratios pair by pair, and zkdb's peaks of private (anonymous) and
# file-backed memory (bench/memory_peaks.sh). Output of every job goes to
# /dev/null. Runs shorter than a few milliseconds show no memory (0.0): the
# peaks are sampled while a job runs.
#
# usage: bench/zkdb_bench.sh [SIZES...]       (default: 10000 100000 1000000)
# env:   ZK_BUILD_DIR  build directory of an optimised build (default build/release)
#        ZK_PEERS_DIR  gen_users.py, the peers' sources and build-peers
#                      (default ../shared/bench beside the project)
#        ZK_BENCH_DIR  scratch directory (default a new one under /tmp)
#        PAIRS         pairs run per row (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${ZK_BUILD_DIR:-build/release}
peers_src=${ZK_PEERS_DIR:-$root/../shared/bench}
pairs=${PAIRS:-5}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000 1000000)

[ -x /usr/bin/time ] || { echo "zkdb_bench: /usr/bin/time (GNU time) is needed" >&2; exit 1; }
[ -f "$peers_src/gen_users.py" ] || { echo "zkdb_bench: no peers in $peers_src (set ZK_PEERS_DIR)" >&2; exit 1; }
if ! command -v sqlite3 >/dev/null; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    apt-get install -y -q sqlite3 >/dev/null
  else
    echo "zkdb_bench: the sqlite3 shell is needed (Debian: apt-get install sqlite3)" >&2
    exit 1
  fi
fi

scripts/ensure-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target zkbuild zkbuild_faults zkdb >/dev/null
zkbuild=$root/$build/builder/zkbuild
zkbuild_faults=$root/$build/builder/zkbuild_faults
zkdb=$root/$build/zkdb/zkdb
peaks=$root/bench/memory_peaks.sh

work=${ZK_BENCH_DIR:-$(mktemp -d /tmp/zk-zkdb-bench-XXXXXX)}
mkdir -p "$work"
"$peers_src/build-peers" "$work/peers" >/dev/null

# Wall seconds of one run of a command in DIR, its output thrown away.
seconds() {
  local dir=$1; shift
  local t0 t1
  t0=$(date +%s%N)
  (cd "$dir" && "$@" >/dev/null 2>&1) || true
  t1=$(date +%s%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", (b - a) / 1e9 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# "PRIVATE_KIB FILE_KIB" of zkdb's peaks in one run in DIR.
memory() {
  local dir=$1; shift
  (cd "$dir" && "$peaks" -i 0.002 "$@" >/dev/null 2>"$work/peaks.txt") || true
  awk '/^peak KiB/ { print $6, $8 }' "$work/peaks.txt"
}

# A copy of the database in SRC at DST, for a job that changes it.
copy_db() {
  rm -rf "$2"
  mkdir -p "$2"
  cp "$1"/ZKUSER.DAT "$1"/ZKUSER.IDX "$1"/DUMMYLOK.DAT "$1"/MAKEWILD.DAT "$2"/
}

# row NAME PREPARE ZK_DIR ZK_COMMAND -- PEER_DIR PEER_COMMAND...
# PREPARE (a function name, or :) runs before every zkdb run, outside the time.
row() {
  local name=$1 prepare=$2 zk_dir=$3; shift 3
  local zk_cmd=()
  while [ "$1" != -- ]; do zk_cmd+=("$1"); shift; done
  shift
  local peer_dir=$1; shift
  local zs=() ps=() ratios=()
  for ((i = 0; i < pairs; i++)); do
    $prepare
    local z p
    z=$(seconds "$zk_dir" "${zk_cmd[@]}")
    p=$(seconds "$peer_dir" "$@")
    zs+=("$z")
    ps+=("$p")
    ratios+=("$(awk -v a="$z" -v b="$p" 'BEGIN { print (b > 0) ? a / b : 0 }')")
  done
  $prepare
  read -r anon file < <(memory "$zk_dir" "${zk_cmd[@]}")
  local zm pm rm
  zm=$(printf '%s\n' "${zs[@]}" | median)
  pm=$(printf '%s\n' "${ps[@]}" | median)
  rm=$(printf '%s\n' "${ratios[@]}" | median)
  printf '%-9s %-12s %9.3f %9.3f %8.2fx %10.1f %10.1f\n' "$users" "$name" "$zm" "$pm" "$rm" \
    "$(awk -v k="$anon" 'BEGIN { print k / 1024 }')" "$(awk -v k="$file" 'BEGIN { print k / 1024 }')"
}

printf '%-9s %-12s %9s %9s %9s %10s %10s\n' users job "zkdb s" "peer s" ratio "priv MiB" "file MiB"
for n in "${sizes[@]}"; do
  gen=$work/gen-$n
  db=$work/db-$n
  if [ ! -f "$db/ZKUSER.DAT" ]; then
    rm -rf "$gen" "$db"
    python3 "$peers_src/gen_users.py" "$gen" "$n" 128 >/dev/null
    mkdir -p "$db"
    cp "$gen/MAKEWILD.DAT" "$gen/ALLUSERS.DAT" "$db/"
    (cd "$db" && "$zkbuild" >/dev/null && "$work/peers/peer_sqlite" . >/dev/null)
  fi
  users=$("$zkdb" -d "$db" stat | awk '/^users:/ { print $2 }')
  sql="sqlite3 -csv $db/peer.sqlite"
  name=$("$zkdb" -d "$db" list | awk -v m="$((users / 2))" 'NR == m { print substr($0, 1, 25) }' | sed 's/ *$//')

  row check : "$db" "$zkdb" check -- "$db" sqlite3 "$db/peer.sqlite" "PRAGMA integrity_check"
  row list : "$db" "$zkdb" list -- "$db" $sql "SELECT * FROM u ORDER BY name"
  row list-csv : "$db" "$zkdb" list --csv -- "$db" $sql "SELECT * FROM u ORDER BY name"
  row list-phone1 : "$db" "$zkdb" list --csv --order phone1 -- "$db" $sql "SELECT * FROM u ORDER BY phone1"
  row list-phone2 : "$db" "$zkdb" list --csv --order phone2 -- "$db" $sql "SELECT * FROM u ORDER BY phone2"
  row find : "$db" "$zkdb" find "$name" -- "$db" $sql "SELECT * FROM u WHERE name = CAST('$name' AS BLOB)"
  row stat : "$db" "$zkdb" stat -- "$db" $sql "SELECT count(*) FROM u"

  # A merge killed at 70% of its writes, once; each repair works on a copy.
  killed=$work/killed-$n
  if [ ! -f "$killed/ZKUSER.DAT" ]; then
    rm -rf "$killed"
    mkdir -p "$killed"
    cp "$gen/MAKEWILD.DAT" "$gen/ALLUSERS.DAT" "$killed/"
    counts=$work/counts.txt
    (cd "$killed" && ZK_FAULT_COUNTS=$counts "$zkbuild_faults" >/dev/null 2>&1)
    writes=$(awk '$1 == "write" { print $2 }' "$counts")
    rm -f "$killed"/ZKUSER.* "$killed"/DUMMYLOK.DAT "$killed"/BUILD.LOG
    (cd "$killed" && ZK_FAULT=write:$((writes * 7 / 10)):kill "$zkbuild_faults" >/dev/null 2>&1) 2>/dev/null || true
  fi
  merge=$work/merge-$n
  fresh_kill() { copy_db "$killed" "$work/rk"; }
  fresh_merge() {
    rm -rf "$merge"
    mkdir -p "$merge"
    cp "$gen/MAKEWILD.DAT" "$merge/"
    ln -s "$gen/ALLUSERS.DAT" "$merge/ALLUSERS.DAT"
  }
  both_kill() { fresh_kill; fresh_merge; }
  row repair-kill both_kill "$work/rk" "$zkdb" repair -- "$merge" "$zkbuild"

  fresh_flag() {
    copy_db "$db" "$work/rf"
    printf '\377' | dd of="$work/rf/ZKUSER.DAT" bs=1 seek=16 conv=notrunc 2>/dev/null
  }
  row repair-flag fresh_flag "$work/rf" "$zkdb" repair -- "$db" "$zkdb" check
done
echo "(times are medians of $pairs pairs run in turn; ratio: the median of zkdb's time over the peer's, pair by pair;"
echo " memory: zkdb's peaks in one more run; files in $work)"
