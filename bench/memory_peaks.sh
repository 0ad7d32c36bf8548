#!/usr/bin/env bash
# Runs a command and samples its /proc/PID/status while it runs, then prints
# the peaks of its resident memory split by kind: private (anonymous), file
# backed (pages of mapped files, the page cache shared with the kernel) and
# shared memory, with the kernel's own peak of the total (VmHWM).
#
# usage: bench/memory_peaks.sh [-i SECONDS] COMMAND [ARG...]
#        (-i: time between samples, default 0.005; the command's output is
#        left alone, the figures go to standard error as one line of KiB)
set -euo pipefail
interval=0.005
if [ "${1:-}" = -i ]; then interval=$2; shift 2; fi
[ $# -gt 0 ] || { echo "usage: $0 [-i SECONDS] COMMAND [ARG...]" >&2; exit 2; }

"$@" &
pid=$!
rss=0 anon=0 file=0 shmem=0 hwm=0 samples=0
while [ -r /proc/$pid/status ]; do
  while read -r key value _; do
    case $key in
      VmHWM:) ((value > hwm)) && hwm=$value ;;
      VmRSS:) ((value > rss)) && rss=$value ;;
      RssAnon:) ((value > anon)) && anon=$value ;;
      RssFile:) ((value > file)) && file=$value ;;
      RssShmem:) ((value > shmem)) && shmem=$value ;;
      State:) [ "$value" = Z ] && break 2 ;;
    esac
  done </proc/$pid/status 2>/dev/null || break
  samples=$((samples + 1))
  read -r -t "$interval" <> <(:) || true
done
status=0
wait "$pid" || status=$?
printf 'peak KiB: VmRSS %d RssAnon %d RssFile %d RssShmem %d VmHWM %d (%d samples, status %d)\n' \
  "$rss" "$anon" "$file" "$shmem" "$hwm" "$samples" "$status" >&2
exit "$status"
