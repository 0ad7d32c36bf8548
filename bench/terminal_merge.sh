#!/usr/bin/env bash
# One zkbuild merge in a terminal of 80x25, for timing the screen against a
# headless run under the same terminal: the run is started afresh in DIR
# (the database and BUILD.LOG of an earlier run removed) inside a pty made
# by script(1), or inside a detached tmux session, with its output on the
# terminal or, for the headless run, on /dev/null. Give the whole command to
# a timer of whole processes (/usr/bin/time -v, or paired runs).
#
# usage: bench/terminal_merge.sh pty|tmux screen|headless DIR [ZKBUILD]
#        ZKBUILD defaults to build/release/builder/zkbuild; with pty, the
#        bytes the terminal received are left in DIR/terminal.bytes.
set -euo pipefail
kind=$1 output=$2 dir=$(cd "$3" && pwd)
zkbuild=$(readlink -f "${4:-$(dirname "$0")/../build/release/builder/zkbuild}")
run="cd '$dir' && rm -f ZKUSER.DAT ZKUSER.IDX DUMMYLOK.DAT BUILD.LOG && exec '$zkbuild'"
[ "$output" = headless ] && run="$run >/dev/null"
export TERM=${TERM_FOR_BENCH:-xterm-256color} LANG=C.UTF-8
case $kind in
  pty)
    script -qfec "stty rows 25 cols 80; $run" "$dir/terminal.bytes" >/dev/null ;;
  tmux)
    sock=zk-bench-$$
    tmux -L "$sock" -f /dev/null new-session -d -x 80 -y 25 "$run; tmux wait-for -S done-$$"
    tmux -L "$sock" wait-for "done-$$"
    tmux -L "$sock" kill-server 2>/dev/null || true ;;
  *) echo "usage: $0 pty|tmux screen|headless DIR [ZKBUILD]" >&2; exit 2 ;;
esac
