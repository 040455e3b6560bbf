#!/usr/bin/env bash
# Runs errextract-record around a fake compiler (fake_compiler.sh) in scratch directories and
# reads the logs back through errextract: what passes through, exit statuses, failures, the
# sections written, and many recorders at once on one log while a reader reads.
# Usage: record_end_to_end.sh PATH-TO-ERREXTRACT-RECORD PATH-TO-ERREXTRACT
set -u
# A cross-built program runs under the emulator that ERREXTRACT_TEST_EMULATOR names.
emulator=(${ERREXTRACT_TEST_EMULATOR:+"$(command -v "$ERREXTRACT_TEST_EMULATOR")"})
recorder=("${emulator[@]}" "$(realpath "$1")")
extractor=("${emulator[@]}" "$(realpath "$2")")
compiler=$(realpath "$(dirname "$0")/fake_compiler.sh")
scratch=$(mktemp -d)
umask 022
trap 'rm -rf "$scratch"' EXIT
source "$(dirname "$0")/check_values.sh"

# record DIRECTORY ARGUMENT...: runs the recorder around the fake compiler in DIRECTORY;
# sets status, and leaves its outputs in $scratch/stdout and $scratch/stderr.
record() {
  local directory=$1
  shift
  status=0
  (cd "$directory" && exec "${recorder[@]}" "$compiler" "$@") >"$scratch/stdout" 2>"$scratch/stderr" ||
    status=$?
}

extract() { "${extractor[@]}" "$1"; }

work=$scratch/work
mkdir -p "$work/src"
# The pauses give the lines an order of arrival across the two streams.
printf '%s\n' 'out src/a.c:1:1: warning: first' 'sleep 0.1' 'err src/a.c:2:1: error: second' \
  'sleep 0.1' 'out ====> looks like a header' 'exit 3' >"$work/src/a.c"
record "$work" -c src/a.c -o a.o
check pass-through-status 3 "$status"
check pass-through-stdout $'src/a.c:1:1: warning: first\n====> looks like a header' \
  "$(cat "$scratch/stdout")"
check pass-through-stderr 'src/a.c:2:1: error: second' "$(cat "$scratch/stderr")"
check section-as-the-compiler-printed-it "errextract: Entering directory '$work'
src/a.c:1:1: warning: first
src/a.c:2:1: error: second
 ====> looks like a header" "$(extract "$work/src/a.c")"
check new-log-permissions 644 "$(stat -c %a "$work/src/PROJECT.LOG")"

# From the source's own directory there is no directory line; a clean compile empties it.
printf '%s\n' 'err b.c:1:1: warning: b' >"$work/src/b.c"
record "$work/src" -c b.c
check same-directory-no-directory-line 'b.c:1:1: warning: b' "$(extract "$work/src/b.c")"
: >"$work/src/b.c"
chmod 640 "$work/src/PROJECT.LOG"
record "$work/src" -c b.c
check clean-compile-empties-the-section '' "$(extract "$work/src/b.c")"
check other-sections-kept "$(printf '%s\n' "errextract: Entering directory '$work'" \
  'src/a.c:1:1: warning: first' 'src/a.c:2:1: error: second' ' ====> looks like a header')" \
  "$(extract "$work/src/a.c")"
check permissions-kept 640 "$(stat -c %a "$work/src/PROJECT.LOG")"

cp "$work/src/PROJECT.LOG" "$scratch/log-before"
unchanged() { cmp -s "$work/src/PROJECT.LOG" "$scratch/log-before" && echo unchanged; }

record "$work" a.o -o program
check link-step-records-nothing unchanged "$(unchanged)"

status=0
(cd "$work" && exec "${recorder[@]}" no-such-compiler -c src/a.c) 2>"$scratch/stderr" || status=$?
check missing-command-status 127 "$status"
check missing-command-message 'errextract-record: cannot run no-such-compiler: No such file or directory' \
  "$(cat "$scratch/stderr")"
check missing-command-log unchanged "$(unchanged)"
status=0
(cd "$work" && exec "${recorder[@]}" src/b.c -c src/a.c) 2>"$scratch/stderr" || status=$?
check not-executable-status 126 "$status"

printf '%s\n' 'out before the signal' 'kill TERM' >"$work/src/c.c"
# The shell's own word on the signal is not the recorder's.
record "$work" -c src/c.c 2>/dev/null
check killed-compile-ends-the-same-way 143 "$status"
check killed-compile-records-nothing unchanged "$(unchanged)"

# A build that ignores SIGINT and SIGTERM (nohup, a background job) passes that on. Not under
# qemu-user, which handles every signal of its own process and so resets them at an exec.
if [[ -z ${ERREXTRACT_TEST_EMULATOR:-} ]]; then
  printf '%s\n' ignored >"$work/src/e.c"
  (trap '' INT TERM && cd "$work" && exec "${recorder[@]}" "$compiler" -c src/e.c) >"$scratch/stdout"
  check ignored-signals-stay-ignored $'trap -- \'\' SIGINT\ntrap -- \'\' SIGTERM' \
    "$(grep -E 'SIGINT|SIGTERM' "$scratch/stdout")"
else
  echo "skipped under $ERREXTRACT_TEST_EMULATOR: ignored-signals-stay-ignored"
fi

# PATH is searched as execvp searches it: past a file of the name that may not be executed,
# and past a directory of the name, to the first that may.
mkdir -p "$scratch/path/not-executable" "$scratch/path/directory/cc" "$scratch/path/compiler"
touch "$scratch/path/not-executable/cc"
ln -s "$compiler" "$scratch/path/compiler/cc"
printf '%s\n' 'out found on PATH' >"$work/src/f.c"
status=0
(cd "$work" && PATH="$scratch/path/not-executable:$scratch/path/directory:$scratch/path/compiler:$PATH" \
  exec "${recorder[@]}" cc -c src/f.c) >"$scratch/stdout" || status=$?
check path-search-finds-the-executable "0 found on PATH" "$status $(cat "$scratch/stdout")"
status=0
(cd "$work" && PATH="$scratch/path/not-executable:$scratch/path/directory" \
  exec "${recorder[@]}" cc -c src/f.c) 2>"$scratch/stderr" || status=$?
check path-search-not-executable "126 errextract-record: cannot run cc: Permission denied" \
  "$status $(cat "$scratch/stderr")"

mkdir -p "$scratch/logdir/PROJECT.LOG"
printf '%s\n' 'out x' 'exit 0' >"$scratch/logdir/d.c"
record "$scratch/logdir" -c d.c
check unwritable-log-status 0 "$status"
check unwritable-log-output x "$(cat "$scratch/stdout")"
check unwritable-log-message \
  "errextract-record: cannot update $scratch/logdir/PROJECT.LOG: not a regular file" \
  "$(cat "$scratch/stderr")"

# Names that contain each other, recorded at once by many recorders, while a reader reads.
crowd=$scratch/crowd
mkdir "$crowd"
names=()
for i in $(seq 1 40); do
  name=$(printf '%s' "abcdefgh" | head -c $((i % 4 + 1)))$i.c
  names+=("$name")
  printf '%s\n' "out $name: message" "sleep 0.0$((i % 5))" "err $name: done" >"$crowd/$name"
done
# The log exists before the crowd starts: from then on a reader must always find one whole.
(cd "$crowd" && exec "${recorder[@]}" "$compiler" -c "${names[0]}") >/dev/null 2>&1
reader_failures=$scratch/reader-failures
(
  while [[ ! -e $crowd/stop ]]; do
    output=$("${extractor[@]}" "$crowd/a1.c")
    [[ $output == Cannot* ]] && echo "$output" >>"$reader_failures"
  done
) &
reader=$!
for name in "${names[@]}"; do
  (cd "$crowd" && exec "${recorder[@]}" "$compiler" -c "$name") >/dev/null 2>&1 &
done
wait $(jobs -p | grep -v "^$reader$")
touch "$crowd/stop"
wait "$reader"
check reader-always-saw-a-whole-log '' "$(cat "$reader_failures" 2>/dev/null)"
lost=0
for name in "${names[@]}"; do
  [[ $(extract "$crowd/$name") == "$name: message"$'\n'"$name: done" ]] || lost=$((lost + 1))
done
check no-update-lost 0 "$lost"
check no-file-left-behind "PROJECT.LOG stop" \
  "$(cd "$crowd" && ls -A | grep -v '\.c$' | tr '\n' ' ' | sed 's/ $//')"

report "record end to end"
