#!/usr/bin/env bash
# The threads errextract starts to search a log, counted as the clone calls for a thread that
# strace sees (CLONE_THREAD, which a sanitizer's own tracer lacks): none for a log under 24 MiB,
# two at 24 MiB, one for each 12 MiB beyond up to the cores this process may run on and the
# build's most (MOST-THREADS); none under `taskset` to one core, and none for a section found in
# the log's first MiB, however large the log.
# Usage: scan_threads.sh ERREXTRACT MOST-THREADS
set -euo pipefail
program=$(realpath "$1")
most=$2
for tool in strace taskset; do
  if ! command -v "$tool" >/dev/null; then
    echo "scan threads: $tool is missing"
    [[ -n ${CI:-} ]] && exit 1
    exit 77
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# LeakSanitizer cannot run under strace's ptrace; the sanitizer build's other checks still do.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
threshold=$((24 << 20))

# make_log NAME SIZE: a log of exactly SIZE bytes in directory NAME, sections of about 600 bytes
# from S0.C on, and last the section of LAST.C, padded to the size.
make_log() {
  mkdir "$work/$1"
  local log=$work/$1/PROJECT.LOG
  awk -v size="$2" 'BEGIN {
    line = sprintf("%0500d", 0)
    for (i = 0; written < size - 2000; i++) {
      section = sprintf("====> errextract-record /S%d.C\ns%d.c:1:1: error: section %d\n%s\n", i, i, i, line)
      printf "%s", section
      written += length(section)
    }
  }' >"$log"
  printf '====> errextract-record /LAST.C\nlast.c:1:1: error: last\n' >>"$log"
  local rest=$(($2 - $(stat -c %s "$log") - 1))
  head -c "$rest" /dev/zero | tr '\0' x >>"$log"
  echo >>"$log"
}

# threads [CPU] NAME KEY: the threads started to find KEY's section in NAME's log, on CPU
# alone when given; "failed" when the program fails.
threads() {
  local prefix=()
  if (($# == 3)); then
    prefix=(taskset -c "$1")
    shift
  fi
  rm -f "$work/trace"
  "${prefix[@]}" strace -f -qq -e trace=clone,clone3 -o "$work/trace" \
    "$program" "$work/$1/$2" >"$work/out" || {
    echo failed
    return
  }
  grep -c 'CLONE_THREAD' "$work/trace" || true
}

# expected SIZE: the threads for a log of SIZE bytes on this process's cores (nproc counts those
# its affinity allows), none where that is one.
expected() {
  local count=$(($1 / (12 << 20)))
  count=$((count < $(nproc) ? count : $(nproc)))
  count=$((count < most ? count : most))
  echo $((count < 2 ? 0 : count))
}

make_log under $((threshold - 1))
make_log at $threshold
make_log large $((4 * threshold))
failures=0
check() {
  local name=$1 got=$2 want=$3
  if [[ $got != "$want" ]]; then
    echo "FAIL $name: $got threads started, not $want"
    failures=$((failures + 1))
  fi
}
check "just under the threshold" "$(threads under last.c)" 0
check "at the threshold" "$(threads at last.c)" "$(expected $threshold)"
check "96 MiB, the section last" "$(threads large last.c)" "$(expected $((4 * threshold)))"
grep -qx 'last.c:1:1: error: last' "$work/out" || check "96 MiB, the section's output" wrong right
check "96 MiB, the section first" "$(threads large s0.c)" 0
grep -qx 's0.c:1:1: error: section 0' "$work/out" || check "the first section's output" wrong right
check "96 MiB, the section at 900 KiB" "$(threads large s1500.c)" 0
one_core=$(taskset -cp $$ | sed 's/.*: *//; s/[-,].*//')
check "96 MiB under taskset -c $one_core" "$(threads "$one_core" large last.c)" 0
echo "scan threads: $failures failed"
((failures == 0))
