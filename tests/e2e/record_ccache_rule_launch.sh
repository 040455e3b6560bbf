#!/usr/bin/env bash
# A project that puts ccache in front of every compile itself (RULE_LAUNCH_COMPILE, as
# OpenCV's ENABLE_CCACHE does), built with the recorder as CMAKE_CXX_COMPILER_LAUNCHER:
# as it is (ccache runs the recorder, caches nothing, every compile is recorded, and the
# recorder says once how to put it first), and with the two recipes of docs/builds.md that
# put the recorder first (the project's ccache off, or its ccache program made the recorder
# and ccache), where a clean rebuild is answered by the cache and still records every section.
# Usage: record_ccache_rule_launch.sh PATH-TO-ERREXTRACT-RECORD PATH-TO-ERREXTRACT
set -u
recorder=$(realpath "$1")
extractor=$(realpath "$2")
for tool in ccache cmake ninja; do
  if ! command -v "$tool" >/dev/null; then
    [[ -n ${CI:-} ]] && { echo "FAIL: $tool is missing"; exit 1; }
    echo "skipped: $tool is missing" && exit 77
  fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
source "$(dirname "$0")/../support/check_values.sh"
export CCACHE_DIR=$scratch/ccache XDG_STATE_HOME=$scratch/state
project=$scratch/project
mkdir -p "$project"
cat >"$project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(own_ccache CXX)
option(ENABLE_CCACHE "Compile through ccache" ON)
if(ENABLE_CCACHE)
  find_program(CCACHE_PROGRAM ccache)
  set_property(GLOBAL PROPERTY RULE_LAUNCH_COMPILE "${CCACHE_PROGRAM}")
endif()
add_library(parts STATIC a.cc b.cc)
CMAKE
printf '%s\n' 'int a() { int unused; return 1; }' >"$project/a.cc"
printf '%s\n' 'int b() { int unused; return 2; }' >"$project/b.cc"

ccache_count() { ccache --print-stats | awk -F '\t' -v key="$1" '$1 == key { print $2 }'; }
notices() { grep -c 'errextract-record: run by ccache' "$scratch/build.out"; }

# build NAME CMAKE-OPTION...: a clean build with no logs and an empty cache, then a clean
# rebuild with the logs removed again; sets rebuild_hits and checks the sections each time.
build() {
  local name=$1
  shift
  rm -rf "$scratch/build" "$CCACHE_DIR" "$project/PROJECT.LOG"
  cmake -S "$project" -B "$scratch/build" -G Ninja -DCMAKE_CXX_FLAGS=-Wall "$@" >/dev/null
  cmake --build "$scratch/build" -j 1 >"$scratch/build.out" 2>&1
  check "$name: built" 0 "$?"
  first_notices=$(notices)
  check_sections "$name"
  rm -f "$project/PROJECT.LOG"
  ccache --zero-stats >/dev/null
  cmake --build "$scratch/build" --target clean >/dev/null
  cmake --build "$scratch/build" -j 1 >"$scratch/build.out" 2>&1
  check "$name, rebuild: built" 0 "$?"
  rebuild_notices=$(notices)
  rebuild_hits=$(($(ccache_count direct_cache_hit) + $(ccache_count preprocessed_cache_hit)))
  check_sections "$name, rebuild"
}

check_sections() {
  local file
  for file in a.cc b.cc; do
    check "$1: $file recorded" 1 "$("$extractor" "$project/$file" | grep -c "$file:.*unused")"
  done
}

# As it is: ccache takes the recorder for the compiler and /usr/bin/c++ for a second source,
# and caches nothing; each compile is recorded; the recorder says so once in the build.
build "as it is" -DCMAKE_CXX_COMPILER_LAUNCHER="$recorder"
check "as it is: the notice once" 1 "$first_notices"
check "as it is, rebuild: the notice once" 1 "$rebuild_notices"
check "as it is, rebuild: no hits" 0 "$rebuild_hits"
check "as it is: not cached" 1 "$(($(ccache_count multiple_source_files) > 0))"

# The project's own ccache off, and the recorder first.
build "own ccache off" -DENABLE_CCACHE=OFF -DCMAKE_CXX_COMPILER_LAUNCHER="$recorder;ccache"
check "own ccache off: no notice" 0 "$first_notices"
check "own ccache off, rebuild: every compile a hit" 2 "$rebuild_hits"

# The project's ccache program made the recorder and ccache, in that order.
build "own ccache program" -DCCACHE_PROGRAM="$recorder $(command -v ccache)"
check "own ccache program: no notice" 0 "$first_notices"
check "own ccache program, rebuild: every compile a hit" 2 "$rebuild_hits"

# ccache before the recorder with a bare compiler name caches: the recorder says so while
# ccache waits for the compile that fills the cache, and a hit skips it.
rm -rf "$CCACHE_DIR" "$XDG_STATE_HOME"
ccache --zero-stats >/dev/null
for run in miss hit; do
  rm -rf "$XDG_STATE_HOME"
  (cd "$project" && ccache "$recorder" g++ -Wall -c a.cc -o "$scratch/a.o") >"$scratch/build.out" 2>&1
  check "bare name, $run: the notice" "$([[ $run == miss ]] && echo 1 || echo 0)" "$(notices)"
done
check "bare name: cached" 1 "$(ccache_count direct_cache_hit)"

report "record ccache rule launch"
