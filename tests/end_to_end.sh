#!/usr/bin/env bash
# Runs the built program as an editor would, in scratch directories, and checks its exact
# standard output, its empty standard error and its exit status.
# Usage: end_to_end.sh PATH-TO-ERREXTRACT
set -u
program=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
run=("$program")
# shellcheck source=tests/expect.sh
source "$(dirname "$0")/expect.sh"

project=$scratch/work
mkdir -p "$project/sub" "$project/lower" "$project/logdir/PROJECT.LOG" "$project/empty"
printf '%s\n' 'build of work' '====> MAIN.C' 'main.c(3:1) : error E1: m' \
  '====> Compiling HELLO.C' 'hello.c(7:5) : error E2065: count undeclared' '' \
  'hello.c(9:1) : warning W4: end' '====> UTIL.C' 'util.c(1:1) : error E3: u' \
  >"$project/PROJECT.LOG"
hello_section='hello.c(7:5) : error E2065: count undeclared\n\nhello.c(9:1) : warning W4: end\n'
printf '====> HELLO.C\r\nlower-case log\r\n' >"$project/lower/project.log"

expect absolute-path 0 "$hello_section" / "$project/hello.c"
expect relative-path 0 "$hello_section" "$project" hello.c
expect lower-case-argument 0 "$hello_section" "$project" Hello.C
expect dot-dot 0 "$hello_section" "$project/sub" ../sub/../hello.c
expect further-arguments-ignored 0 "$hello_section" "$project" hello.c util.c -x
expect no-section 0 '' "$project" absent.c
expect trailing-separator-chooses-first-section 0 'main.c(3:1) : error E1: m\n' "$project" ./
expect log-in-another-case 0 'lower-case log\n' "$project/lower" hello.c

expect no-argument 1 'Incorrect setup -- no file name passed.\n' "$project"
expect empty-argument 1 'Invalid source path: \n' "$project" ''
expect missing-log 1 "Cannot access log file: $project/empty/PROJECT.LOG\n" "$project/empty" \
  hello.c
expect log-is-a-directory 1 "Cannot access log file: $project/logdir/PROJECT.LOG\n" \
  "$project/logdir" hello.c

# The current directory is removed after the shell has entered it.
mkdir "$scratch/removed"
actual_status=0
(cd "$scratch/removed" && rmdir "$scratch/removed" && exec "$program" hello.c) \
  >"$scratch/stdout" 2>"$scratch/stderr" || actual_status=$?
verdict removed-current-directory-really 1 'Invalid source path: hello.c\n' "$actual_status"

# A full disk on standard output is a failure, and says nothing on standard error.
for argument in "$project/hello.c" ""; do
  actual_status=0
  "$program" "$argument" >/dev/full 2>"$scratch/stderr" || actual_status=$?
  : >"$scratch/stdout"
  verdict "full-output(${argument:-no argument})" 1 '' "$actual_status"
done

summary "end to end"
