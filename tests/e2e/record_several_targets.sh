#!/usr/bin/env bash
# One source in several targets, built by CMake and Ninja at -j through errextract-record:
# util.cc in a static and a shared library, main.cc in two executables, one with -DVARIANT=1,
# the other with -DVARIANT=2 -Wextra, so that each has a warning the other has not. Built clean
# twenty times, the compiles finishing in whatever order: the log is the same bytes every time,
# errextract prints the same section, and errextract-lsp --check gives the same diagnostics,
# both variants' messages among them.
# Usage: record_several_targets.sh ERREXTRACT-RECORD ERREXTRACT ERREXTRACT-LSP
set -uo pipefail
record=$(realpath "$1")
errextract=$(realpath "$2")
lsp=$(realpath "$3")
work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../support/check_values.sh"
# The compiler's quotes as plain ASCII, whatever the user's locale.
export LC_ALL=C

for tool in cmake ninja g++; do
  if ! command -v "$tool" >/dev/null; then
    echo "record several targets: $tool is missing"
    [[ -n ${CI:-} ]] && exit 1
    exit 77
  fi
done

project=$work/project
mkdir -p "$project"
cat >"$project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(several_targets CXX)
add_compile_options(-Wall)
add_library(util_static STATIC util.cc)
add_library(util_shared SHARED util.cc)
add_executable(variant1 main.cc)
target_compile_definitions(variant1 PRIVATE VARIANT=1)
target_link_libraries(variant1 util_static)
add_executable(variant2 main.cc)
target_compile_definitions(variant2 PRIVATE VARIANT=2)
target_compile_options(variant2 PRIVATE -Wextra)
target_link_libraries(variant2 util_shared)
CMAKE
cat >"$project/util.cc" <<'SOURCE'
int util(int value) {
  int unused_in_util;
  return value + 1;
}
SOURCE
cat >"$project/main.cc" <<'SOURCE'
int util(int value);
int main(int argc, char** argv) {
  int unused_in_both;
#if VARIANT == 1
#warning "variant one"
#endif
  return util(argc);
}
SOURCE

cmake -S "$project" -B "$project/build" -G Ninja -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$record" >/dev/null || exit 1
declare -A logs printed checked
# A clean build, what errextract prints of main.cc and what the server shows, each kept by its
# digest, so that the builds that agree count once.
clean_build() {
  cmake --build "$project/build" --target clean >/dev/null
  cmake --build "$project/build" -j 4 >"$work/build.out" 2>&1 ||
    { echo "round $1: the build failed"; cat "$work/build.out"; exit 1; }
  printed[$("$errextract" "$project/main.cc" | md5sum)]=1
  "$lsp" --check "$project" >"$work/check.json"
  checked[$(md5sum <"$work/check.json")]=1
}
for round in $(seq 20); do
  clean_build "$round"
  logs[$(md5sum <"$project/PROJECT.LOG")]=1
done
check "one log in twenty builds" 1 "${#logs[@]}"
check "one section printed in twenty builds" 1 "${#printed[@]}"
check "one set of diagnostics in twenty builds" 1 "${#checked[@]}"
# With the log removed before each build, the sources' order in it is their first compiles':
# what is printed and shown is the same all the same.
for round in $(seq 10); do
  rm "$project/PROJECT.LOG"
  clean_build "$round"
done
check "one section printed in ten builds from no log" 1 "${#printed[@]}"
check "one set of diagnostics in ten builds from no log" 1 "${#checked[@]}"

check "a section for each target" "====> errextract-record /MAIN.CC/build/cmakefiles/variant1.dir/main.cc.o
====> errextract-record /MAIN.CC/build/cmakefiles/variant2.dir/main.cc.o
====> errextract-record /UTIL.CC/build/cmakefiles/util_shared.dir/util.cc.o
====> errextract-record /UTIL.CC/build/cmakefiles/util_static.dir/util.cc.o" \
  "$(grep '^====>' "$project/PROJECT.LOG" | sort)"
# The first of main.cc's sections, by its tag: variant 1's, as its compile prints it.
(cd "$project/build" && g++ -DVARIANT=1 -Wall -c "$project/main.cc" -o "$work/main.o") >"$work/expected" 2>&1
"$errextract" "$project/main.cc" | tail -n +2 >"$work/printed"
check "errextract prints variant 1's section" "" "$(diff "$work/printed" "$work/expected")"
check "variant 1's warning printed" 1 "$(grep -c 'warning: #warning "variant one"' "$work/printed")"

# The editor's view: each message once, with the target where only one holds it.
summary=$(python3 -c '
import json, sys
for m in json.load(open(sys.argv[1])):
    related = [r["text"] for r in m["related"] if r["text"].startswith("only in")]
    print(m["file"].split("/")[-1], m["line"], m["text"], related)
' "$work/check.json" 2>&1)
check "both variants' messages, each once" "main.cc 2 unused parameter 'argv' ['only in target build/cmakefiles/variant2.dir/main.cc.o']
main.cc 3 unused variable 'unused_in_both' []
main.cc 5 #warning \"variant one\" ['only in target build/cmakefiles/variant1.dir/main.cc.o']
util.cc 2 unused variable 'unused_in_util' []" "$(sort <<<"$summary")"

report "record several targets"
