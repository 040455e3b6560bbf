#!/usr/bin/env bash
# errextract on a log large enough to be searched by several threads gives, for a section at its
# start, in its middle, at its end, one that crosses where the parts are cut and none, exactly
# what it gives for the same log read as a stream (through a FIFO), by one thread.
# Usage: parallel_scan_compare.sh ERREXTRACT
set -euo pipefail
# A cross-built program runs under the emulator that ERREXTRACT_TEST_EMULATOR names.
emulator=(${ERREXTRACT_TEST_EMULATOR:+"$(command -v "$ERREXTRACT_TEST_EMULATOR")"})
program=("${emulator[@]}" "$(realpath "$1")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/file" "$work/stream"
# 54 MiB, searched by four threads where there are cores for them: 100,000 sections of about
# 570 bytes, and a CR LF header among them. The first MiB, searched alone, ends in S1855.C.
awk 'BEGIN {
  line = sprintf("%0500d", 0)
  for (i = 0; i < 100000; i++) {
    printf "====> errextract-record /S%d.C%s\n", i, (i == 50000 ? "\r" : "")
    printf "s%d.c:1:1: error: section %d\n%s\n", i, i, line
  }
}' >"$work/file/PROJECT.LOG"
failures=0
# 0.c and 9.c are in many headers: the first must win.
# The four parts begin in S1856.C, S26424.C, S50950.C and S75475.C.
for key in s0.c s1.c s1855.c s1856.c s26423.c s26424.c s50000.c s50949.c s50950.c s75474.c \
  s75475.c s99999.c s4.c 0.c 9.c absent.c; do
  mkfifo "$work/stream/PROJECT.LOG"
  cat "$work/file/PROJECT.LOG" >"$work/stream/PROJECT.LOG" 2>/dev/null &
  writer=$!
  status_stream=0
  "${program[@]}" "$work/stream/$key" >"$work/stream.out" || status_stream=$?
  # A program that never opened the FIFO leaves the writer waiting for a reader.
  kill "$writer" 2>/dev/null || true
  wait "$writer" 2>/dev/null || true
  rm "$work/stream/PROJECT.LOG"
  status_file=0
  "${program[@]}" "$work/file/$key" >"$work/file.out" || status_file=$?
  if [[ $status_file != "$status_stream" ]] || ! cmp -s "$work/file.out" "$work/stream.out"; then
    echo "FAIL $key: status $status_file, the stream's $status_stream; outputs $(wc -c <"$work/file.out") and $(wc -c <"$work/stream.out") bytes"
    failures=$((failures + 1))
  fi
done
echo "parallel scan compare: $failures failed"
((failures == 0))
