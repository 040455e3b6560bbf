#!/usr/bin/env bash
# Compiles, through errextract-record, sources that only their spelling makes sources: a C++20
# module unit under -x c++, UP.CPP, a source named in nested response files, clang-cl's /Tp;
# each gets a section equal to what the compiler printed. A response file that cannot be read
# costs one line on the terminal and nothing else.
# Usage: record_sources.sh PATH-TO-ERREXTRACT-RECORD PATH-TO-ERREXTRACT
set -u
recorder=$(realpath "$1")
extractor=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
source "$(dirname "$0")/../support/check_values.sh"
clang_cl=$(command -v clang-cl || command -v clang-cl-14 || command -v clang-cl-19 || true)
if [[ -z $clang_cl ]]; then
  [[ -n ${CI:-} ]] && { echo "FAIL: clang-cl is missing"; exit 1; }
  echo "skipped: clang-cl is missing" && exit 77
fi

work=$scratch/work
mkdir -p "$work/in dir"
cd "$work"

# record SOURCE COMMAND...: runs COMMAND through the recorder in $work and checks that SOURCE's
# section is what the compiler printed, which names SOURCE.
record() {
  local source=$1 name
  name=$(basename "$source")
  shift
  status=0
  "$recorder" "$@" >"$scratch/output" 2>&1 || status=$?
  check "$name: compiled" 0 "$status"
  check "$name: the compiler warned" 1 "$(grep -c "$name.*warning" "$scratch/output" | head -c 1)"
  local section
  section=$("$extractor" "$work/$source" 2>&1)
  # A source outside the working directory has the directory line first.
  [[ $source == */* ]] && section=$(tail -n +2 <<<"$section")
  check "$name: its section is what the compiler printed" "$(cat "$scratch/output")" "$section"
}

printf '%s\n' 'export module m;' 'export int f() { int unused; return 1; }' >mod.cppm
record mod.cppm g++ -std=c++20 -fmodules-ts -Wall -x c++ -c mod.cppm

printf '%s\n' 'int g() { int unused; return 2; }' >UP.CPP
record UP.CPP g++ -Wall -c UP.CPP

printf '%s\n' 'int h() { int unused; return 3; }' >"in dir/nested.cc"
printf '%s\n' "-Wall -c @'in dir/more.rsp'" "-o 'with space.o'" >args.rsp
printf '%s\n' '"in dir/nested.cc"' >"in dir/more.rsp"
record "in dir/nested.cc" g++ @args.rsp
check "nested.cc: compiled where the response file said" yes "$([[ -f 'with space.o' ]] && echo yes)"

printf '%s\n' 'int k() { int unused; return 4; }' >unit.inl
record unit.inl "$clang_cl" /c -W4 /Tpunit.inl

# The compile runs as ever; what the unreadable file would have named is not recorded, and the
# terminal has one line of the recorder's for it.
mkdir directory.rsp
printf '%s\n' 'int m() { int unused; return 5; }' >named.cc
status=0
"$recorder" g++ -Wall -c named.cc @directory.rsp >"$scratch/output" 2>&1 || status=$?
check unreadable-status-is-the-compilers 1 "$status"
check unreadable-said-once 1 "$(grep -c '^errextract-record: cannot read response file' "$scratch/output")"
check unreadable-others-recorded "$(grep -v '^errextract-record:' "$scratch/output")" \
  "$("$extractor" "$work/named.cc")"

report "record sources"
