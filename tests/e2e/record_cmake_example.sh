#!/usr/bin/env bash
# Builds examples/cmake with errextract-record as the compiler launcher, with Ninja and with
# Makefiles at -j, with GCC and with Clang, and checks that errextract prints each file's
# messages as the compiler prints them when run by hand.
# Usage: record_cmake_example.sh PATH-TO-ERREXTRACT-RECORD PATH-TO-ERREXTRACT SOURCE-DIRECTORY
set -euo pipefail
recorder=$(realpath "$1")
extractor=$(realpath "$2")
source_directory=$(realpath "$3")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
passes=0
for generator in Ninja "Unix Makefiles"; do
  for compiler in gcc clang; do
    name="$generator, $compiler"
    project=$scratch/project
    rm -rf "$project" "$scratch/build"
    cp -r "$source_directory/examples/cmake" "$project"
    cmake -S "$project" -B "$scratch/build" -G "$generator" -DCMAKE_C_COMPILER="$compiler" \
      -DCMAKE_C_COMPILER_LAUNCHER="$recorder" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
    # The build fails on report.c's error; every file is still compiled.
    if cmake --build "$scratch/build" -j 4 -- -k $([[ $generator == Ninja ]] && echo 0) \
      >"$scratch/build.out" 2>&1; then
      echo "FAIL $name: the build should fail on report.c"
      failures=$((failures + 1))
    fi
    for file in app/report.c geometry/area.c; do
      # The compile as the build ran it, by hand, from compile_commands.json.
      read -r directory command < <(python3 -c '
import json, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"].endswith(sys.argv[2]):
        print(entry["directory"], entry["command"])' "$scratch/build/compile_commands.json" "$file")
      (cd "$directory" && eval "$command") >"$scratch/expected" 2>&1 || true
      "$extractor" "$project/$file" >"$scratch/actual"
      if [[ $(head -n 1 "$scratch/actual") != "errextract: Entering directory '$directory'" ]]; then
        echo "FAIL $name, $file: no directory line"
        failures=$((failures + 1))
      elif ! tail -n +2 "$scratch/actual" | cmp -s - "$scratch/expected"; then
        echo "FAIL $name, $file: the section differs from the compiler's output"
        diff <(tail -n +2 "$scratch/actual") "$scratch/expected" | head -n 10
        failures=$((failures + 1))
      elif ! grep -q "$(basename "$file"):[0-9]*:[0-9]*: \(warning\|error\)" "$scratch/expected"; then
        echo "FAIL $name, $file: the compiler printed no message"
        failures=$((failures + 1))
      else
        passes=$((passes + 1))
      fi
    done
  done
done
echo "record cmake example: $passes passed, $failures failed"
((failures == 0))
