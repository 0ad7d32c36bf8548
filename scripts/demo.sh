#!/usr/bin/env bash
# Builds zkbuild, writes a demo Wildcat! directory under demo/ and runs the
# builder in it twice: the second run refuses every user and shows BUILD.LOG.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)" --target zkbuild make_demo_bbs
rm -rf demo
build/release/tools/make_demo_bbs demo
cd demo
echo "== first run"
../build/release/builder/zkbuild; echo
echo "== second run"
../build/release/builder/zkbuild; echo
echo "== BUILD.LOG (first lines)"
head -n 5 DATA/BUILD.LOG 2>/dev/null || true
echo "== files"
ls -l . DATA
