#!/usr/bin/env bash
# Builds zkbuild, writes a demo Wildcat! directory under demo/ and runs the
# builder in it twice: the first run logs the demo's few repeated users, the
# second refuses every user already merged and logs each one in BUILD.LOG.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh
# The build speaks only when it fails: then its whole log is shown.
mkdir -p build
log=build/demo-build.log
if ! { cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release &&
       cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)" --target zkbuild make_demo_bbs; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "demo: the build failed (log above, also in $log)" >&2
  exit 1
fi
rm -rf demo
build/release/tools/make_demo_bbs demo
cd demo
echo "== first run"
../build/release/builder/zkbuild; echo " (exit status $?)"
echo "== BUILD.LOG after the first run"
cat DATA/BUILD.LOG 2>/dev/null || echo "(none)"
echo "== second run, with the summary of -v (on standard error)"
../build/release/builder/zkbuild -v; echo " (exit status $?)"
echo "== BUILD.LOG after the second run: $(wc -l <DATA/BUILD.LOG) lines, the first five:"
head -n 5 DATA/BUILD.LOG
echo "== files"
ls -l . DATA
