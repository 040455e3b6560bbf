#!/usr/bin/env bash
# Runs errextract-record.exe under Wine around fake_compiler.exe, in a drive D: of its own, and
# reads the logs back through errextract.exe: what passes through, the arguments the compiler
# gets, exit statuses, sources named by Windows' rules, the failures, an interrupted compile,
# and many recorders at once on one log while a reader reads.
# Usage: windows_record_end_to_end.sh ERREXTRACT-RECORD.EXE ERREXTRACT.EXE FAKE_COMPILER.EXE
set -u
recorder=$(realpath "$1")
extractor=$(realpath "$2")
scratch=$(mktemp -d)
# The prefix's wineserver goes first, so that it does not write into a removed prefix.
trap 'wineserver -k 2>/dev/null; rm -rf "$scratch"' EXIT
source "$(dirname "$0")/../support/wine_prefix.sh"
make_wine_prefix "$scratch"
drive=$scratch/d
cp "$3" "$drive/cc.exe"
source "$(dirname "$0")/../support/check_values.sh"

# record DIRECTORY ARGUMENT...: runs the recorder in DIRECTORY (a folder of drive D:); sets
# status, and leaves its outputs, CR LF taken off, in $scratch/stdout and $scratch/stderr.
record() {
  local directory=$1
  shift
  status=0
  (cd "$directory" && exec wine "$recorder" "$@") >"$scratch/stdout.raw" 2>"$scratch/stderr.raw" ||
    status=$?
  tr -d '\r' <"$scratch/stdout.raw" >"$scratch/stdout"
  tr -d '\r' <"$scratch/stderr.raw" >"$scratch/stderr"
}

# extract WINDOWS-PATH: the file's section, as errextract.exe prints it, without the CRs.
extract() { (cd "$scratch" && wine "$extractor" "$1") | tr -d '\r'; }

work=$drive/work
mkdir -p "$work/src" "$drive/logdir/PROJECT.LOG"

# The compiler's lines on both streams pass through as they come and become the section, in the
# order they came; its status is the recorder's.
printf '%s\r\n' "out a.c(3,5): warning C4101: 'x': unreferenced local variable" 'sleep 200' \
  "err a.c(7,1): error C2065: 'y': undeclared identifier" 'exit 2' >"$work/src/a.c"
record "$work/src" 'D:\cc.exe' /c a.c
check status 2 "$status"
check standard-output "a.c(3,5): warning C4101: 'x': unreferenced local variable" \
  "$(cat "$scratch/stdout")"
check standard-error "a.c(7,1): error C2065: 'y': undeclared identifier" "$(cat "$scratch/stderr")"
check section "a.c(3,5): warning C4101: 'x': unreferenced local variable
a.c(7,1): error C2065: 'y': undeclared identifier" "$(extract 'D:\work\src\a.c')"

# Sources named by Windows' rules: '/' and '\', a drive-relative name, any case, an upper-case
# extension; from another directory, so that the section starts with where the compile ran.
for name in b.c c.c D.CPP; do
  printf '%s\r\n' "out $name(1): warning W1: from $name" >"$work/src/$name"
done
record "$work" 'D:\cc.exe' -c src/b.c 'D:src\c.c' 'SRC\d.cpp'
check sources-status 0 "$status"
for name in b.c c.c D.CPP; do
  check "source-$name" "errextract: Entering directory 'D:\\work'
b.c(1): warning W1: from b.c
c.c(1): warning W1: from c.c
D.CPP(1): warning W1: from D.CPP" "$(extract "d:/WORK/src/$name")"
done

# Arguments reach the compiler as given: blanks, quotes, backslashes at the end and before a
# quote, an empty one.
printf '%s\r\n' arguments >"$work/src/arguments.c"
record "$work/src" 'D:\cc.exe' arguments.c 'with blank' 'quo"te' 'ends\' 'a folder\' 'two\\"x' '' \
  'a\b'
check arguments '[arguments.c]
[with blank]
[quo"te]
[ends\]
[a folder\]
[two\\"x]
[]
[a\b]' "$(cat "$scratch/stdout")"

cp "$work/src/PROJECT.LOG" "$scratch/log-before"
unchanged() { cmp -s "$work/src/PROJECT.LOG" "$scratch/log-before" && echo unchanged; }

record "$work/src" no-such-compiler.exe -c a.c
check missing-command-status 127 "$status"
message='errextract-record: cannot run no-such-compiler.exe: '
check missing-command-message "$message" "$(head -c ${#message} "$scratch/stderr")"
check missing-command-log unchanged "$(unchanged)"

# Ctrl-C or Ctrl-Break ends a Windows compiler with status STATUS_CONTROL_C_EXIT: nothing is
# recorded, and the recorder ends with the same status.
printf '%s\r\n' 'out half a compile' 'exit 0xC000013A' >"$work/src/e.c"
interrupted=0
(cd "$work/src" && wine 'D:\cc.exe' e.c) >/dev/null 2>&1 || interrupted=$?
record "$work/src" 'D:\cc.exe' -c e.c
check interrupted-status "$interrupted" "$status"
check interrupted-records-nothing unchanged "$(unchanged)"

printf '%s\r\n' 'out x' >"$drive/logdir/f.c"
record "$drive/logdir" 'D:\cc.exe' -c f.c
check unwritable-log-status 0 "$status"
check unwritable-log-message \
  'errextract-record: cannot update D:\LOGDIR\PROJECT.LOG: not a regular file' \
  "$(cat "$scratch/stderr")"

# A source spelt verbatim, or in the devices' namespace, is that file: its section is the one
# its plain spelling finds.
for spelling in '\\?\D:\work\src\v.c' '\\.\D:\work\src\v.c'; do
  printf '%s\r\n' "out v.c(1): warning: $spelling" >"$work/src/v.c"
  record "$work/src" 'D:\cc.exe' -c "$spelling"
  check "verbatim-source $spelling" "0 v.c(1): warning: $spelling" \
    "$status $(extract 'D:\work\src\v.c' | tr -d '\r' | tail -n 1)"
done
cp "$work/src/PROJECT.LOG" "$scratch/log-before"

# A directory planted in the lock's place is refused at once, with its reason: it is never
# taken for a lock that is held.
mkdir -p "$drive/planted" "$drive/planted/.errextract-record.lock"
printf '%s\r\n' 'out x' 'exit 5' >"$drive/planted/g.c"
record "$drive/planted" 'D:\cc.exe' -c g.c
check planted-lock-status 5 "$status"
check planted-lock-message \
  'errextract-record: cannot update D:\PLANTED\PROJECT.LOG: cannot lock D:\PLANTED: Access denied' \
  "$(tr -d '\r' <"$scratch/stderr")"
rm -r "$drive/planted"

# The command's end is the recorder's: a process it leaves behind holding its output does not
# hold the build, and what the command printed is recorded.
printf '%s\r\n' 'sleep 3000' 'touch D:\behind.done' >"$drive/behind.txt"
printf '%s\r\n' 'out i.c(1): note: before' 'behind D:\behind.txt' 'err i.c(2): note: after' \
  >"$work/src/i.c"
record "$work/src" 'D:\cc.exe' -c i.c
check left-behind-does-not-hold "absent 0" \
  "$([[ -e $drive/behind.done ]] && echo present || echo absent) $status"
check left-behind-output-recorded "i.c(1): note: before
i.c(2): note: after" "$(extract 'D:\work\src\i.c')"
cp "$work/src/PROJECT.LOG" "$scratch/log-before"

# Another program that holds the log open without sharing it, as an editor or a virus scanner
# may: for a moment, the update waits, whether the log cannot be read or only not replaced;
# for longer than a second, the recorder says it cannot update the log, and the build goes on
# with the log as it was.
hold_log() {
  rm -f "$work/src/PROJECT.LOG.held"
  printf '%s\r\n' "$1 D:\\work\\src\\PROJECT.LOG $2" >"$scratch/hold.txt"
  (cd "$scratch" && exec wine 'D:\cc.exe' hold.txt) &
  holder=$!
  while [[ ! -f $work/src/PROJECT.LOG.held ]] && kill -0 "$holder" 2>/dev/null; do
    sleep 0.05
  done
}
for way in lock hold; do
  printf '%s\r\n' "out h.c(2): warning W2: $way for a moment" >"$work/src/h.c"
  hold_log "$way" 300
  record "$work/src" 'D:\cc.exe' -c h.c
  wait "$holder"
  check "$way-for-a-moment" "0 h.c(2): warning W2: $way for a moment" \
    "$status $(extract 'D:\work\src\h.c')"
done
cp "$work/src/PROJECT.LOG" "$scratch/log-before"
printf '%s\r\n' 'out h.c(3): warning W3: held too long' >"$work/src/h.c"
hold_log hold 3000
record "$work/src" 'D:\cc.exe' -c h.c
wait "$holder"
check held-too-long-status 0 "$status"
message='errextract-record: cannot update D:\WORK\SRC\PROJECT.LOG: '
check held-too-long-message "$message" "$(head -c ${#message} "$scratch/stderr")"
check held-too-long-log unchanged "$(unchanged)"

# Many recorders at once on one log, while a reader reads it: no update is lost, and the reader
# always finds the log whole.
crowd=$drive/crowd
mkdir "$crowd"
for n in 1 2 3 4 5 6; do
  printf '%s\r\n' 'sleep 100' "out g$n.c(1): note: recorder $n" >"$crowd/g$n.c"
done
(cd "$crowd" && wine "$recorder" 'D:\cc.exe' -c g1.c >/dev/null)
recorders=()
for n in 1 2 3 4 5 6; do
  (cd "$crowd" && exec wine "$recorder" 'D:\cc.exe' -c "g$n.c") >/dev/null 2>&1 &
  recorders+=($!)
done
reader_failures=0
while kill -0 "${recorders[@]}" 2>/dev/null; do
  output=$(cd "$scratch" && wine "$extractor" 'D:\crowd\g1.c' | tr -d '\r')
  if [[ $output != 'g1.c(1): note: recorder 1' ]]; then
    echo "the reader got: $output"
    reader_failures=$((reader_failures + 1))
  fi
done
wait
check reader-always-finds-the-log 0 "$reader_failures"
for n in 1 2 3 4 5 6; do
  check "crowd-g$n" "g$n.c(1): note: recorder $n" "$(extract "D:\\crowd\\g$n.c")"
done
check nothing-left-behind '' "$(find "$drive" -name '.errextract-record.*')"

# Standard output and error that are one handle (Ninja gives a command one pipe for both) keep
# the order the compiler wrote them in, on the way through and in the log.
cp "$recorder" "$drive/record.exe"
order=$drive/order
mkdir "$order"
expected_order=''
for n in $(seq 1 100); do
  stream=$([[ $((n % 2)) == 0 ]] && echo out || echo err)
  printf '%s\r\n' "$stream o.c($n): note: line $n" >>"$order/o.c"
  expected_order+="o.c($n): note: line $n"$'\n'
done
printf '%s\r\n' 'together D:\order\both.txt D:\record.exe D:\cc.exe -c o.c' >"$order/run"
(cd "$order" && wine "$drive/cc.exe" run)
check one-handle-passed-on-in-order "$expected_order" "$(tr -d '\r' <"$order/both.txt")"$'\n'
check one-handle-recorded-in-order "$expected_order" "$(extract 'D:\order\o.c')"$'\n'

# One directory through two drives at once: the lock is the directory's, whatever names it.
ln -s "$drive" "$WINEPREFIX/dosdevices/e:"
two=$drive/two
mkdir "$two"
lost=0
for round in 1 2 3; do
  recorders=()
  for n in $(seq 1 12); do
    letter=$([[ $((n % 2)) == 0 ]] && echo D || echo E)
    printf '%s\r\n' 'sleep 50' "out t$n.c(1): note: round $round" >"$two/t$n.c"
    (cd "$two" && exec wine "$recorder" 'D:\cc.exe' -c "$letter:\\two\\t$n.c") >/dev/null 2>"$scratch/two-$n.err" &
    recorders+=($!)
  done
  wait "${recorders[@]}"
  for n in $(seq 1 12); do
    # A source named through E: is not in the current directory's spelling, D:.
    output=$(extract "D:\\two\\t$n.c" | grep -v '^errextract: Entering')
    if [[ $output != "t$n.c(1): note: round $round" ]]; then
      echo "round $round, t$n.c: $output"
      cat "$scratch/two-$n.err"
      lost=$((lost + 1))
    fi
  done
done
check two-drives-one-lock 0 "$lost"
check two-drives-nothing-left-behind 'PROJECT.LOG' "$(cd "$two" && ls -A | grep -v '\.c$')"

report "windows record end to end"
