#!/usr/bin/env bash
# Builds examples/cmake, with 60 more sources of the test's own, through errextract-record and
# the build engines it is used with, at -j twice the cores, with GCC: ccache after the recorder
# (a cache of the test's own, then a clean rebuild that it answers), ccache before it, distcc
# after it (a distccd that the test starts on 127.0.0.1, local fallback off, its log checked,
# and distcc's own lines in a failed compile's section, with the fallback off and on),
# each with Ninja and Makefiles; and Meson with the recorder in CC. For every source, each line
# of its section is one the build printed, and its messages (files, lines, columns, texts) are
# those of a plain local compile; no section is lost, and no file is left behind.
# Usage: record_build_engines.sh PATH-TO-ERREXTRACT-RECORD PATH-TO-ERREXTRACT SOURCE-DIRECTORY
set -euo pipefail
recorder=$(realpath "$1")
extractor=$(realpath "$2")
source_directory=$(realpath "$3")
for tool in ccache distcc distccd meson python3; do
  if ! command -v "$tool" >/dev/null; then
    [[ -n ${CI:-} ]] && { echo "FAIL: $tool is missing"; exit 1; }
    echo "skipped: $tool is missing" && exit 77
  fi
done
scratch=$(mktemp -d)
distccd_pid=
cleanup() {
  if [[ -n $distccd_pid ]]; then
    kill "$distccd_pid" 2>/dev/null || true
    wait "$distccd_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
# Eight compilations at once on any machine, so that recorders always run side by side.
jobs=8
project=$scratch/project
build=$scratch/build
export CCACHE_DIR=$scratch/ccache DISTCC_DIR=$scratch/distcc XDG_STATE_HOME=$scratch/state
mkdir "$DISTCC_DIR"
failures=0
passes=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# A free TCP port of 127.0.0.1.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

source "$(dirname "$0")/../support/build_project.sh"
# The example afresh, with 60 more sources that draw a warning each.
make_project() { make_build_project "$source_directory" "$project"; }

# build NAME GENERATOR LAUNCHERS: configures and builds the project afresh; the output is in
# $scratch/build.out. report.c's error fails the build; every other file is still compiled.
build() {
  local name=$1 generator=$2
  rm -rf "$build"
  cmake -S "$project" -B "$build" -G "$generator" -DCMAKE_C_COMPILER=gcc \
    -DCMAKE_C_COMPILER_LAUNCHER="$3" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  if cmake --build "$build" -j "$jobs" -- -k $([[ $generator == Ninja ]] && echo 0) \
    >"$scratch/build.out" 2>&1; then
    fail "$name: the build should fail on report.c"
  fi
}

# The message lines of a compiler's output: FILE:LINE:COLUMN: and the text; with `columns`
# false, without the column.
columns=true
messages() {
  if $columns; then
    grep -E '^[^ ].*:[0-9]+:[0-9]+: ' || true
  else
    grep -E '^[^ ].*:[0-9]+:[0-9]+: ' | sed -E 's/^([^ ].*:[0-9]+):[0-9]+: /\1: /' || true
  fi
}

# check_sections NAME: every compiled source's section, against the build's output and a plain
# local compile of the same command; then lost sections and leftover files.
check_sections() {
  local name=$1 checked=0 sources=0
  python3 -c '
import json, sys
for entry in json.load(open(sys.argv[1])):
    print(entry["directory"], entry["file"], entry["command"], sep="\t")' \
    "$build/compile_commands.json" >"$scratch/commands"
  while IFS=$'\t' read -r directory file command; do
    sources=$((sources + 1))
    # Meson's commands start with CC, the recorder included: the local compile is without it.
    command=${command#"$recorder "}
    (cd "$directory" && "$extractor" "$file") | grep -v "^errextract: Entering directory " \
      >"$scratch/section" || true
    # Meson asks for colours always; the section holds the text without them.
    (cd "$directory" && eval "$command") 2>&1 | sed 's/\x1b\[[0-9;]*[mK]//g' | messages \
      >"$scratch/expected" || true
    if [[ ! -s $scratch/section ]]; then
      fail "$name, $file: no section"
    elif grep -Fxvq -f "$scratch/build.out" "$scratch/section"; then
      fail "$name, $file: lines the build did not print:"
      grep -Fxv -f "$scratch/build.out" "$scratch/section" | head -n 5 || true
    elif ! messages <"$scratch/section" | cmp -s - "$scratch/expected"; then
      fail "$name, $file: the messages differ from a local compile's:"
      diff <(messages <"$scratch/section") "$scratch/expected" | head -n 10 || true
      echo "the section:"
      head -n 10 "$scratch/section"
    else
      checked=$((checked + 1))
    fi
  done <"$scratch/commands"
  ((sources == 62)) || fail "$name: $sources sources compiled, not 62"
  local recorded
  recorded=$(cat "$project"/*/PROJECT.LOG | grep -c '^====> errextract-record /' || true)
  ((recorded == 62)) || fail "$name: $recorded sections recorded, not 62"
  local left
  # The lock's file and the list of the log's places stay in each directory; nothing else of the
  # recorder's may.
  left=$(find "$project" -name '.errextract-record*' ! -name .errextract-record.lock \
    ! -name .errextract-record.places)
  [[ -z $left ]] || fail "$name: files left behind: $left"
  if ((checked == sources)); then
    passes=$((passes + 1))
  fi
}

# A ccache statistic of the last build.
ccache_count() { ccache --print-stats | awk -F '\t' -v key="$1" '$1 == key { print $2 }'; }

for generator in Ninja "Unix Makefiles"; do
  # ccache after the recorder: the first build fills the cache, and a clean rebuild, answered
  # from it, replays the same messages, so the logs are as they were.
  ccache --clear >/dev/null
  make_project
  ccache --zero-stats >/dev/null
  build "ccache, $generator" "$generator" "$recorder;ccache"
  check_sections "ccache, $generator"
  cat "$project"/*/PROJECT.LOG >"$scratch/logs-first"
  ccache --zero-stats >/dev/null
  build "ccache rebuild, $generator" "$generator" "$recorder;ccache"
  check_sections "ccache rebuild, $generator"
  hits=$(($(ccache_count direct_cache_hit) + $(ccache_count preprocessed_cache_hit)))
  ((hits >= 61)) || fail "ccache rebuild, $generator: $hits cache hits, not 61"
  cat "$project"/*/PROJECT.LOG | cmp -s - "$scratch/logs-first" ||
    fail "ccache rebuild, $generator: the logs changed"

  # ccache before the recorder takes the recorder for the compiler and the compiler for a
  # second source: it caches nothing, and every compile is recorded as without it.
  make_project
  ccache --zero-stats >/dev/null
  build "ccache first, $generator" "$generator" "ccache;$recorder"
  check_sections "ccache first, $generator"
  [[ $(ccache_count multiple_source_files) -ge 62 ]] ||
    fail "ccache first, $generator: ccache cached what it should not have"
done

# distcc, with a server of the test's own that alone may compile: DISTCC_FALLBACK=0 stops a
# compile that it did not take from passing, and its log must hold every compile.
port=$(free_port)
# Started as root, distccd runs as the user distcc, which must reach its log.
chmod 755 "$scratch"
mkdir -m 1777 "$scratch/distccd"
distccd --daemon --no-detach --allow 127.0.0.1 --listen 127.0.0.1 --port "$port" \
  --log-file "$scratch/distccd/log" --log-level info --jobs "$jobs" &
distccd_pid=$!
export DISTCC_HOSTS=127.0.0.1:$port/$jobs DISTCC_FALLBACK=0
# report.c's error makes distcc retry it locally, which fails, and puts the host in a backoff
# that would fail the compiles after it.
export DISTCC_BACKOFF_PERIOD=0
# A compile of preprocessed source points a format string's warning at the string's start,
# where a local compile points into it: that is GCC's output, recorded as it came.
columns=false
for attempt in $(seq 1 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
# The ends of two of distcc's lines, which are too long for one line here.
retrying="failed, retrying locally" instead="running locally instead"
# distcc_section DIRECTORY SOURCE: SOURCE's section, distcc's process ids made PID.
distcc_section() {
  (cd "$1" && "$extractor" "$2") | grep -v "^errextract: Entering directory " |
    sed -E 's/^distcc\[[0-9]+\] /distcc[PID] /' || true
}
for generator in Ninja "Unix Makefiles"; do
  make_project
  : >"$scratch/distccd/log"
  build "distcc, $generator" "$generator" "$recorder;distcc"
  check_sections "distcc, $generator"
  done_remotely=$(grep -cE 'COMPILE_(OK|ERROR)' "$scratch/distccd/log" || true)
  ((done_remotely >= 62)) || fail "distcc, $generator: the server compiled $done_remotely of 62"
  # report.c failed remotely: distcc's three lines, as it printed them, open its section; the
  # messages after them are the remote compile's, as no fallback may run.
  report=$project/app/report.c
  printf '%s\n' "distcc[PID] ERROR: compile $report on 127.0.0.1:$port/$jobs failed" \
    "distcc[PID] (dcc_build_somewhere) Warning: remote compilation of '$report' $retrying" \
    "distcc[PID] (dcc_build_somewhere) ERROR: failed to distribute and fallbacks are disabled" \
    >"$scratch/expected"
  distcc_section "$project/app" "$report" >"$scratch/section"
  if ! head -n 3 "$scratch/section" | cmp -s - "$scratch/expected" ||
    tail -n +4 "$scratch/section" | grep -q '^distcc'; then
    fail "distcc, $generator: report.c's section does not hold distcc's lines as they came:"
    head -n 5 "$scratch/section"
  fi
done
# With the fallback on, distcc's default, report.c's failed remote compile is run again locally:
# its section holds distcc's three lines, the local compile's messages as they are, and
# distcc's last line.
unset DISTCC_FALLBACK
# The build's section of report.c is another target's, which errextract would print first.
rm -f "$project/app/PROJECT.LOG"
(cd "$project/app" && "$recorder" distcc gcc -Wall -Wextra -c report.c -o "$scratch/report.o") \
  >/dev/null 2>&1 || true
{
  printf '%s\n' "distcc[PID] ERROR: compile report.c on 127.0.0.1:$port/$jobs failed" \
    "distcc[PID] (dcc_build_somewhere) Warning: remote compilation of 'report.c' $retrying" \
    "distcc[PID] Warning: failed to distribute report.c to 127.0.0.1:$port/$jobs, $instead"
  (cd "$project/app" && gcc -Wall -Wextra -c report.c -o "$scratch/report.o" 2>&1 || true)
  echo "distcc[PID] ERROR: compile report.c on localhost failed"
} >"$scratch/expected"
distcc_section "$project/app" report.c >"$scratch/section"
cmp -s "$scratch/section" "$scratch/expected" || {
  fail "distcc, local retry: report.c's section is not distcc's lines around the local compile's:"
  diff "$scratch/section" "$scratch/expected" | head -n 10 || true
}
unset DISTCC_HOSTS DISTCC_FALLBACK DISTCC_BACKOFF_PERIOD
columns=true

# Meson, with the recorder in CC.
make_project
rm -rf "$build"
(cd "$project" && CC="$recorder gcc" meson setup "$build" >/dev/null)
if ninja -C "$build" -j "$jobs" -k 0 >"$scratch/build.out" 2>&1; then
  fail "meson: the build should fail on report.c"
fi
check_sections meson

echo "record build engines: $passes passed, $failures failed"
((failures == 0))
