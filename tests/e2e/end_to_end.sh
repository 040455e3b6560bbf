#!/usr/bin/env bash
# Runs the built program as an editor would, in scratch directories, and checks its exact
# standard output, its empty standard error and its exit status.
# Usage: end_to_end.sh PATH-TO-ERREXTRACT [on|off]
# With off, the checks under address-space limits are left out (for sanitized and emulated
# builds). A cross-built program runs under the emulator that ERREXTRACT_TEST_EMULATOR names.
set -u
program=$(realpath "$1")
address_space_checks=${2:-on}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
run=(${ERREXTRACT_TEST_EMULATOR:+"$ERREXTRACT_TEST_EMULATOR"} "$program")
# shellcheck source=tests/support/expect.sh
source "$(dirname "$0")/../support/expect.sh"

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

make_path_tree "$scratch/tree"
expect_path_cases "$scratch/tree" '\n'

# A log that is a pipe whose writer sends a section and the next header, then stays open: the
# section is printed, and the program ends without waiting for more.
mkdir "$scratch/fifo"
mkfifo "$scratch/fifo/PROJECT.LOG"
{
  printf '%s\n' '====> HELLO.C' 'from the pipe' '====> NEXT.C'
  exec sleep 30
} >"$scratch/fifo/PROJECT.LOG" &
writer=$!
actual_status=0
timeout 10 "${run[@]}" "$scratch/fifo/hello.c" >"$scratch/stdout" 2>"$scratch/stderr" ||
  actual_status=$?
kill "$writer" 2>/dev/null
wait "$writer" 2>/dev/null
verdict log-is-a-pipe-that-stays-open 0 'from the pipe\n' "$actual_status"

# Standard output appended to the log itself: refused before a byte is written, since every
# line would be read again.
cp "$project/PROJECT.LOG" "$scratch/log-before"
actual_status=0
(cd "$project" && exec "${run[@]}" hello.c) >>"$project/PROJECT.LOG" 2>"$scratch/stderr" ||
  actual_status=$?
cmp -s "$project/PROJECT.LOG" "$scratch/log-before" && cp /dev/null "$scratch/stdout" ||
  echo 'the log was written to' >"$scratch/stdout"
verdict output-appended-to-the-log 1 '' "$actual_status"

mkdir "$scratch/huge"
{
  printf '%s\n' '====> HELLO.C' before
  head -c $((50 << 20)) /dev/zero | tr '\0' L
  printf '\n%s\n' after
} >"$scratch/huge/PROJECT.LOG"
mkdir "$scratch/nolog"
# A 50 MiB line in the chosen section, with 20 MB of address space: printed whole. Then less and
# less address space, down to where the program no longer says either that a directory has no
# log or that it ran out of memory: what stops it there (the loader, the C library's start) runs
# before it. At every step above, it either does its work or says "Out of memory." and exits 1;
# it never aborts.
check_address_space_limits() {
  actual_status=0
  (ulimit -v 20000 && exec "$program" "$scratch/huge/hello.c") >"$scratch/stdout" \
    2>"$scratch/stderr" || actual_status=$?
  tail -n +2 "$scratch/huge/PROJECT.LOG" | cmp -s - "$scratch/stdout" &&
    printf 'whole\n' >"$scratch/stdout"
  verdict huge-line-in-little-memory 0 'whole\n' "$actual_status"

  # Whether the program, under `limit` KiB of address space, says what it says for a directory
  # without a log.
  starts_under() {
    local started_status=0
    (ulimit -v "$1" && exec "$program" "$scratch/nolog/hello.c") >"$scratch/stdout" \
      2>/dev/null || started_status=$?
    [[ $started_status == 1 ]] && {
      printf 'Cannot access log file: %s\n' "$scratch/nolog/PROJECT.LOG" |
        cmp -s - "$scratch/stdout" || printf 'Out of memory.\n' | cmp -s - "$scratch/stdout"
    }
  }
  # The least address space the program starts in differs with the machine (its page size, its
  # C library), so it is found first, between nothing and the 20 MB it ran in above; the steps
  # go down to it from 5 MB above.
  local least=0 most=20000 middle
  while ((most - least > 50)); do
    middle=$(((least + most) / 2))
    if starts_under "$middle"; then most=$middle; else least=$middle; fi
  done
  out_of_memory_seen=false
  for ((limit = most + 5000; limit > 0; limit -= 50)); do
    starts_under "$limit" || break
    actual_status=0
    (ulimit -v "$limit" && exec "$program" "$scratch/huge/hello.c") >"$scratch/stdout" \
      2>"$scratch/stderr" || actual_status=$?
    if [[ $actual_status != 0 ]]; then
      [[ $actual_status == 1 ]] && out_of_memory_seen=true
      verdict "out-of-memory(ulimit -v $limit)" 1 'Out of memory.\n' "$actual_status"
    fi
  done
  if ! $out_of_memory_seen; then
    echo "FAIL out-of-memory: no limit made the program run out of memory"
    failures=$((failures + 1))
  fi
}
[[ $address_space_checks == on ]] && check_address_space_limits

# The current directory is removed after the shell has entered it.
mkdir "$scratch/removed"
actual_status=0
(cd "$scratch/removed" && rmdir "$scratch/removed" && exec "${run[@]}" hello.c) \
  >"$scratch/stdout" 2>"$scratch/stderr" || actual_status=$?
verdict removed-current-directory-really 1 'Invalid source path: hello.c\n' "$actual_status"

# A full disk on standard output is a failure, and says nothing on standard error.
for argument in "$project/hello.c" ""; do
  actual_status=0
  "${run[@]}" "$argument" >/dev/full 2>"$scratch/stderr" || actual_status=$?
  : >"$scratch/stdout"
  verdict "full-output(${argument:-no argument})" 1 '' "$actual_status"
done

summary "end to end"
