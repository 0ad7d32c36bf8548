#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the project, or
# says what is missing when it cannot install.
set -euo pipefail

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_file() { [ -e "$1" ]; }

have_cmd cmake || need+=(cmake)
have_cmd g++ || need+=(g++)
have_cmd make || need+=(make)
have_cmd python3 || need+=(python3)
have_cmd tmux || need+=(tmux)
have_cmd tic || need+=(ncurses-bin)
have_cmd setpriv || need+=(util-linux)  # the tests run programs as an account that may only read
have_file /usr/include/gtest/gtest.h || need+=(libgtest-dev)
have_file /usr/include/benchmark/benchmark.h || need+=(libbenchmark-dev)
{ have_file /usr/include/ncursesw/curses.h || have_file /usr/include/curses.h; } || need+=(libncurses-dev)
have_file /usr/include/form.h || need+=(libncurses-dev)
# Manual pages are checked with groff; the Debian package is made by cpack,
# which asks dpkg-shlibdeps (dpkg-dev) for Depends and needs `file`.
have_cmd groff || need+=(groff-base)
have_cmd dpkg-shlibdeps || need+=(dpkg-dev)
have_cmd file || need+=(file)
for extra in "$@"; do
  case "$extra" in
    fuzz)
      have_cmd clang++ || need+=(clang)
      ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
      ;;
  esac
done

if [ ${#need[@]} -eq 0 ]; then exit 0; fi
if [ "$(id -u)" = 0 ] && have_cmd apt-get; then
  echo "installing: ${need[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq "${need[@]}" >/dev/null 2>&1 ||
    { apt-get update -qq >/dev/null && apt-get install -y -qq "${need[@]}" >/dev/null; }
else
  echo "missing packages: ${need[*]}" >&2
  echo "install them (for example: sudo apt-get install ${need[*]}) and run again" >&2
  exit 1
fi
