#!/usr/bin/env bash
# Runs errextract-record around a fake compiler (fake_compiler.sh) in scratch directories and
# reads the logs back through errextract: what passes through, exit statuses, failures, the
# sections written, and many recorders at once on one log while a reader reads.
# Usage: record_end_to_end.sh PATH-TO-ERREXTRACT-RECORD PATH-TO-ERREXTRACT PATH-TO-LOCK-HOLDER
#        [PATH-TO-NO-TMPFILE-LIBRARY PATH-TO-KILLED-AT-REPLACEMENT-LIBRARY]
set -u
# A cross-built program runs under the emulator that ERREXTRACT_TEST_EMULATOR names.
emulator=(${ERREXTRACT_TEST_EMULATOR:+"$(command -v "$ERREXTRACT_TEST_EMULATOR")"})
recorder=("${emulator[@]}" "$(realpath "$1")")
extractor=("${emulator[@]}" "$(realpath "$2")")
lock_holder=("${emulator[@]}" "$(realpath "$3")")
compiler=$(realpath "$(dirname "$0")/../programs/fake_compiler.sh")
scratch=$(mktemp -d)
umask 022
trap 'rm -rf "$scratch"' EXIT
source "$(dirname "$0")/../support/check_values.sh"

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

# The recorder's own options, on standard output, with status 0; no command runs.
for option in --help --version; do
  status=0
  "${recorder[@]}" "$option" >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
  check "$option" "0 errextract-record " \
    "$status $(sed 's/^usage: //' "$scratch/stdout" | head -n 1 | cut -c1-18)"
done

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
# A parent tells the recorder's death by the signal from an exit with its number: ninja does.
# status_of COMMAND...: that, on descriptor 3, the command's own output dropped.
status_of() {
  perl -e 'system(@ARGV); open(my $told, ">&=", 3) or die;
    print $told ($? & 127 ? "signal " . ($? & 127) : "exit " . ($? >> 8))' "$@"
}
check killed-compile-kills-the-recorder "signal 15" \
  "$(cd "$work" && status_of "${recorder[@]}" "$compiler" -c src/c.c 3>&1 >/dev/null 2>&1)"

# Ctrl-C, SIGINT to the whole group, is the compiler's: the recorder waits for it, records
# what a compiler that traps it printed, and ends as it did; one that dies of it takes the
# recorder with it, recording nothing.
interrupt_group() {
  (cd "$work" && exec setsid "${recorder[@]}" "$compiler" -c "$1") >"$scratch/stdout" 2>&1 &
  local leader=$!
  sleep 0.5
  kill -INT -- "-$leader"
  status=0
  wait "$leader" || status=$?
}
printf '%s\n' 'trapint interrupted' 'out waiting' 'sleep 2' 'out not reached' >"$work/src/int.c"
interrupt_group src/int.c
check ctrl-c-to-a-compiler-that-traps-it "0 waiting interrupted|waiting|interrupted" \
  "$status $(paste -sd ' ' "$scratch/stdout")|$(extract "$work/src/int.c" | sed 1d | paste -sd '|')"
printf '%s\n' 'out waiting' 'sleep 2' 'out not reached' >"$work/src/int.c"
cp "$work/src/PROJECT.LOG" "$scratch/log-before"
interrupt_group src/int.c
check ctrl-c-ends-both "130 unchanged" "$status $(unchanged)"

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

# A log in a shared tree may have been planted. A set-user-ID program becomes a log that keeps
# only its read and write bits; a link, to a file or to anything else, is neither read nor
# replaced; a FIFO does not hold the build; a hard link is split.
planted=$scratch/planted
mkdir "$planted"
printf '%s\n' 'out p.c:1:1: warning: planted' >"$planted/p.c"
cp "$(type -P true)" "$planted/PROJECT.LOG"
chmod 6755 "$planted/PROJECT.LOG"
record "$planted" -c p.c
check setuid-log-loses-every-bit-but-read-and-write "0 644 p.c:1:1: warning: planted" \
  "$status $(stat -c %a "$planted/PROJECT.LOG") $(extract "$planted/p.c")"
echo private >"$scratch/private"
for link in "$scratch/private" "$scratch/no-such-file"; do
  rm -f "$planted/PROJECT.LOG"
  ln -s "$link" "$planted/PROJECT.LOG"
  record "$planted" -c p.c
  check "symbolic-link-to-$(basename "$link")" \
    "0 errextract-record: cannot update $planted/PROJECT.LOG: not a regular file $link" \
    "$status $(cat "$scratch/stderr") $(readlink "$planted/PROJECT.LOG")"
done
check symbolic-link-target-untouched private "$(cat "$scratch/private")"
rm "$planted/PROJECT.LOG"
ln -s "$scratch/private" "$planted/project.log"
record "$planted" -c p.c
check symbolic-link-in-another-case \
  "errextract-record: cannot update $planted/project.log: not a regular file" \
  "$(cat "$scratch/stderr")"
rm "$planted/project.log"
mkfifo "$planted/PROJECT.LOG"
record "$planted" -c p.c
check fifo-log "errextract-record: cannot update $planted/PROJECT.LOG: not a regular file" \
  "$(cat "$scratch/stderr")"
rm "$planted/PROJECT.LOG"
record "$planted" -c p.c
ln "$planted/PROJECT.LOG" "$scratch/hard-link"
printf '%s\n' 'out p.c:2:1: warning: again' >"$planted/p.c"
record "$planted" -c p.c
check hard-link-split "p.c:2:1: warning: again|p.c:1:1: warning: planted" \
  "$(extract "$planted/p.c")|$(sed 1d "$scratch/hard-link")"

# What a killed recorder left under the replacement's name (the one it noted in the lock, or
# the one name of earlier versions) is removed by the next one, even one that appends.
touch "$planted/.errextract-record.new" "$planted/.errextract-record.new.Ab12Cd"
printf '.errextract-record.new.Ab12Cd' >"$planted/.errextract-record.lock"
: >"$planted/p.c"
record "$planted" -c p.c
check leftover-removed '.errextract-record.lock .errextract-record.places PROJECT.LOG p.c' \
  "$(cd "$planted" && ls -A | tr '\n' ' ' | sed 's/ $//')"
check lock-file-readable-only-by-writers 600 "$(stat -c %a "$planted/.errextract-record.lock")"

# The same output again leaves the log as it was, not even rewritten; a new source is added.
printf '%s\n' 'out q.c:1:1: warning: q' >"$planted/q.c"
record "$planted" -c q.c
touch -d '2001-01-01' "$planted/PROJECT.LOG"
before=$(stat -c '%i %Y' "$planted/PROJECT.LOG")
record "$planted" -c q.c
check same-output-log-untouched "$before" "$(stat -c '%i %Y' "$planted/PROJECT.LOG")"
record "$planted" -c p.c q.c
touch -d '2001-01-01' "$planted/PROJECT.LOG"
before=$(stat -c '%i %Y' "$planted/PROJECT.LOG")
record "$planted" -c p.c q.c
check same-output-of-two-sources-log-untouched "$before" \
  "$(stat -c '%i %Y' "$planted/PROJECT.LOG")"

# Only compiles are recorded: what only preprocesses or lists dependencies writes its product
# where its output goes, and the section stays.
for options in '-E' '-M' '-MM' '-MM -MG'; do
  printf '%s\n' 'out deps.o: deps.c' >"$planted/deps.c"
  record "$planted" $options deps.c
  check "not-a-compile-$options" "deps.o: deps.c|q.c:1:1: warning: q|" \
    "$(cat "$scratch/stdout")|$(extract "$planted/q.c")|$(extract "$planted/deps.c")"
done
for options in '-MMD -c' '-MD -c' '-fsyntax-only' '-S'; do
  printf '%s\n' 'out deps.o: deps.c' >"$planted/deps.c"
  record "$planted" $options deps.c
  check "a-compile-$options" "deps.o: deps.c" "$(extract "$planted/deps.c")"
  : >"$planted/deps.c"
  record "$planted" -c deps.c
done

# No path adds a line: a source whose path holds a line break is not recorded, and a current
# directory whose path holds one gives no directory line.
odd=$scratch/$'line\nbreak'
mkdir "$odd"
printf '%s\n' 'out x.c:1:1: warning: x' >"$odd/x.c"
printf '%s\n' 'out y.c:1:1: warning: y' >"$planted/"$'y\r.c'
record "$planted" -c $'y\r.c'
check carriage-return-in-a-name \
  "errextract-record: cannot record $planted/y\\r.c: its name holds a line break" \
  "$(cat "$scratch/stderr")"
record "$odd" -c x.c
check line-break-in-a-directory-name \
  "errextract-record: cannot record $scratch/line\\nbreak/x.c: its name holds a line break 0" \
  "$(cat "$scratch/stderr") $(ls "$odd" | grep -c PROJECT)"
printf '%s\n' 'out x.c:1:1: warning: x' >"$work/src/x.c"
record "$odd" -c "$work/src/x.c"
check line-break-in-the-current-directory 'x.c:1:1: warning: x' "$(extract "$work/src/x.c")"

# The command's end is the recorder's: a process it leaves behind holding its output does not
# hold the build, and what the command printed is recorded.
printf '%s\n' 'out before' "behind 3 $scratch/behind-done" 'err after' >"$work/src/g.c"
record "$work" -c src/g.c
check left-behind-does-not-hold "absent before after" \
  "$([[ -e $scratch/behind-done ]] && echo present || echo absent) $(cat "$scratch/stdout") $(cat "$scratch/stderr")"
check left-behind-output-recorded "errextract: Entering directory '$work'|before|after" \
  "$(extract "$work/src/g.c" | paste -sd '|')"

# SIGTERM ends a recorder that waits for the lock at once; nothing is recorded. One that waits
# says who holds the lock after two seconds, and gives up recording after the time set, the
# build's status kept.
cp "$work/src/PROJECT.LOG" "$scratch/log-before"
coproc holder { exec "${lock_holder[@]}" "$work/src/.errextract-record.lock"; }
# Bash unsets holder_PID as soon as it reaps the coprocess, which may be before the kill's wait.
holder_pid=$holder_PID
read -r held <&"${holder[0]}"
printf '%s\n' 'out waiting' >"$work/src/w.c"
(cd "$work" && exec "${recorder[@]}" "$compiler" -c src/w.c) >/dev/null 2>&1 &
waiting=$!
sleep 0.5
kill -TERM "$waiting"
status=0
wait "$waiting" || status=$?
check terminated-while-waiting-for-the-lock "held 143 unchanged" "$held $status $(unchanged)"
printf '%s\n' 'out waiting' 'exit 4' >"$work/src/w.c"
ERREXTRACT_LOCK_TIMEOUT=3 record "$work" -c src/w.c
check gives-up-on-a-held-lock "4 unchanged" "$status $(unchanged)"
check says-who-holds-the-lock "errextract-record: waiting for the lock on $work/src (held by process $holder_pid)
errextract-record: cannot update $work/src/PROJECT.LOG: the lock on $work/src was held for more than 3 s" \
  "$(cat "$scratch/stderr")"
kill "$holder_pid"
wait "$holder_pid" 2>/dev/null

# Another user, who may only read the directory, can neither take the lock nor hold anyone:
# not with a lock of their own on the lock file, nor with one on the directory. CI runs as root
# and makes the user, one of this run's own, so that runs at once do not share it; elsewhere
# this needs root.
if ((EUID == 0)) && command -v useradd >/dev/null && command -v runuser >/dev/null; then
  stranger_user=recorder_s$$
  useradd --system --no-create-home "$stranger_user"
  chmod 755 "$scratch" "$work" "$work/src"
  printf '%s\n' 'out by the owner' >"$work/src/w.c"
  stranger_status=0
  runuser -u "$stranger_user" -- "${lock_holder[@]}" "$work/src/.errextract-record.lock" \
    >/dev/null 2>&1 || stranger_status=$?
  # The directory held for two seconds, as flock on it held every recorder before.
  runuser -u "$stranger_user" -- flock "$work/src" sleep 2 &
  stranger=$!
  sleep 0.2
  ERREXTRACT_LOCK_TIMEOUT=1 record "$work" -c src/w.c
  still=$(kill -0 "$stranger" 2>/dev/null && echo "still held")
  wait "$stranger"
  userdel "$stranger_user"
  check a-reader-cannot-hold-the-lock "1 0 still held by the owner" \
    "$stranger_status $status $still $(extract "$work/src/w.c" | tail -n 1)"
  chmod 700 "$scratch"
elif [[ -n ${CI:-} ]]; then
  check a-reader-cannot-hold-the-lock "root, with useradd and runuser" "not so in CI"
fi

# Two users of a shared tree, made for this run and removed at its end: a planter who leaves a
# sparse or a large log, holds the lock or leaves a file of a replacement's name, and a victim
# whose compiles must cost no more for it. On a tmpfs of 256 MiB, which a copy of a sparse log
# of 1 GiB would fill. CI runs as root; elsewhere this needs root.
shared=$scratch/shared
if ((EUID == 0)) && command -v useradd >/dev/null && command -v setpriv >/dev/null &&
  mkdir "$shared" && mount -t tmpfs -o size=256m,mode=0777 tmpfs "$shared"; then
  planter=recorder_p$$
  victim=recorder_v$$
  holders=()
  trap 'kill "${holders[@]}" 2>/dev/null; wait "${holders[@]}" 2>/dev/null; umount "$shared"
    userdel "$planter"; userdel "$victim"; rm -rf "$scratch"' EXIT
  useradd --system --no-create-home "$planter" && useradd --system --no-create-home "$victim"
  chmod 711 "$scratch"
  as_user() { setpriv --reuid="$1" --regid="$1" --clear-groups -- "${@:2}"; }
  # as_victim DIRECTORY ARGUMENT...: record, by the victim.
  as_victim() {
    local directory=$1
    shift
    status=0
    (cd "$directory" && exec setpriv --reuid="$victim" --regid="$victim" --clear-groups -- \
      "${recorder[@]}" "$compiler" "$@") >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
  }
  # hold USER: a process of USER's holds the lock on $tree until killed; sets holder.
  hold() {
    : >"$scratch/held"
    # setpriv becomes the holder, so that its process ID is the one the recorder names.
    setpriv --reuid="$1" --regid="$1" --clear-groups -- "${lock_holder[@]}" \
      "$tree/.errextract-record.lock" >"$scratch/held" &
    holder=$!
    holders+=("$holder")
    until [[ -s $scratch/held ]] || ! kill -0 "$holder" 2>/dev/null; do sleep 0.05; done
  }
  release() {
    kill "$holder"
    wait "$holder" 2>/dev/null
  }
  # The log's owner, its mode, the blocks it has, and what the file system holds in all.
  log_state() {
    echo "$(stat -c '%U %a %b' "$tree/PROJECT.LOG") $(df -B1 --output=used "$shared" | tail -n 1 | tr -d ' ')"
  }
  tree=$shared/tree
  mkdir "$tree"
  chmod 777 "$tree"
  replaced_alone="replaced by a new log that holds this compile's section alone"

  # A log that is not what it seems is neither read nor copied: a sparse one, a large one that
  # cannot be appended to. The section goes into a new log of the victim's in its place, the
  # reason said once, the compile's status kept. A small one of the planter's is copied.
  as_user "$planter" truncate -s 1G "$tree/PROJECT.LOG"
  as_user "$planter" chmod 666 "$tree/PROJECT.LOG"
  printf '%s\n' 'out s.c:1:1: error: beside a sparse log' 'exit 5' >"$tree/s.c"
  as_victim "$tree" -c s.c
  check sparse-log-not-copied "5 errextract-record: $tree/PROJECT.LOG holds holes (1073741824 bytes, 0 allocated): $replaced_alone|s.c:1:1: error: beside a sparse log" \
    "$status $(cat "$scratch/stderr")|$(extract "$tree/s.c")"
  read -r owner mode blocks used <<<"$(log_state)"
  check sparse-log-costs-a-section "$victim 644 at most 8 blocks, at most 1 MiB used|====> errextract-record /S.C/s.o
s.c:1:1: error: beside a sparse log" \
    "$owner $mode at most $((blocks <= 8 ? 8 : blocks)) blocks, at most $((used <= 1048576 ? 1 : used)) MiB used|$(head -c 4096 "$tree/PROJECT.LOG" | tr -d '\0')"
  as_victim "$tree" -c s.c
  check said-once "5 " "$status $(cat "$scratch/stderr")"

  rm "$tree/PROJECT.LOG"
  as_user "$planter" bash -c 'yes "a planted line" | head -c 80M >"$1" && chmod 666 "$1"' - "$tree/PROJECT.LOG"
  as_victim "$tree" -c s.c
  read -r owner mode blocks used <<<"$(log_state)"
  check large-log-of-another-user-not-copied "5 errextract-record: $tree/PROJECT.LOG cannot be appended to and is larger than a copy may be (83886080 bytes, at most 67108864): $replaced_alone|$victim at most 8 blocks" \
    "$status $(cat "$scratch/stderr")|$owner at most $((blocks <= 8 ? 8 : blocks)) blocks"

  rm "$tree/PROJECT.LOG"
  as_user "$planter" bash -c 'printf "====> a planted section\nkept\n" >"$1" && chmod 666 "$1"' - "$tree/PROJECT.LOG"
  as_victim "$tree" -c s.c
  check small-log-of-another-user-copied "5 |$victim|====> a planted section kept" \
    "$status $(cat "$scratch/stderr")|$(stat -c %U "$tree/PROJECT.LOG")|$(grep -A1 planted "$tree/PROJECT.LOG" | paste -sd ' ')"
  # The victim's own log, made sparse by the planter, whom its mode lets write it.
  as_user "$victim" chmod 666 "$tree/PROJECT.LOG"
  as_user "$planter" truncate -s 1G "$tree/PROJECT.LOG"
  printf '%s\n' 'out t.c:1:1: error: t' >"$tree/t.c"
  as_victim "$tree" -c t.c
  check own-log-made-sparse-not-read "0 errextract-record: $tree/PROJECT.LOG holds holes (1073741824 bytes, N allocated): $replaced_alone|t.c:1:1: error: t" \
    "$status $(sed 's/bytes, [0-9]* allocated/bytes, N allocated/' "$scratch/stderr")|$(extract "$tree/t.c")"

  # A lock held by another user's process is waited for two seconds, then passed over with one
  # line that names the holder and its owner; a later recorder passes over the same holder at
  # once, whether the lock file is the planter's or the victim's. Ten compiles, one wait.
  rm "$tree/.errextract-record.lock"
  as_user "$planter" bash -c ': >"$1" && chmod 666 "$1"' - "$tree/.errextract-record.lock"
  hold "$planter"
  printf '%s\n' 'out s.c:1:1: error: beside a held lock' 'exit 6' >"$tree/s.c"
  passed_over="errextract-record: cannot update $tree/PROJECT.LOG: the lock on $tree is held by process $holder of $planter: passed over"
  answers=()
  for compile in $(seq 1 10); do
    ERREXTRACT_LOCK_TIMEOUT=20 as_victim "$tree" -c s.c
    answers+=("$status $(sed "s|^$passed_over||" "$scratch/stderr")")
    # One answer that is not the one expected is enough, however long it took.
    [[ ${answers[-1]} == "6  after 2 s" || ${answers[-1]} == "6  at once, as an earlier recorder did" ]] || break
  done
  check stranger-lock-passed-over-once-waited "6  after 2 s|9 times 6  at once, as an earlier recorder did" \
    "${answers[0]}|$(printf '%s\n' "${answers[@]:1}" | uniq -c | sed 's/^ *\([0-9]*\) /\1 times /')"
  # Another holder, though the note names the last: waited for again.
  release
  hold "$planter"
  ERREXTRACT_LOCK_TIMEOUT=20 as_victim "$tree" -c s.c
  check another-stranger-waited-for-again "6 errextract-record: cannot update $tree/PROJECT.LOG: the lock on $tree is held by process $holder of $planter: passed over after 2 s" \
    "$status $(cat "$scratch/stderr")"
  release
  as_victim "$tree" -c s.c
  check lock-taken-once-released "6 |s.c:1:1: error: beside a held lock" \
    "$status $(cat "$scratch/stderr")|$(extract "$tree/s.c")"
  rm "$tree/.errextract-record.lock"
  (umask 0 && as_victim "$tree" -c s.c)
  hold "$planter"
  ERREXTRACT_LOCK_TIMEOUT=20 as_victim "$tree" -c s.c
  check stranger-holding-the-victims-lock-file "$victim 6 errextract-record: cannot update $tree/PROJECT.LOG: the lock on $tree is held by process $holder of $planter: passed over after 2 s" \
    "$(stat -c %U "$tree/.errextract-record.lock") $status $(cat "$scratch/stderr")"
  release
  # Where /proc hides other users' processes (hidepid), a holder hidden is another user's.
  hold "$planter"
  status=0
  (cd "$tree" && ERREXTRACT_LOCK_TIMEOUT=20 exec unshare -m --propagation private bash -c \
    'mount -t proc -o hidepid=invisible proc /proc && exec setpriv --reuid="$1" --regid="$1" \
      --clear-groups -- "${@:2}"' - "$victim" "${recorder[@]}" "$compiler" -c s.c) \
    >/dev/null 2>"$scratch/stderr" || status=$?
  check stranger-hidden-by-proc "6 errextract-record: cannot update $tree/PROJECT.LOG: the lock on $tree is held by process $holder, hidden from this user: passed over after 2 s" \
    "$status $(cat "$scratch/stderr")"
  release
  # A holder of the victim's own keeps the wait that is set, in a lock file of the planter's too.
  rm "$tree/.errextract-record.lock"
  as_user "$planter" bash -c ': >"$1" && chmod 666 "$1"' - "$tree/.errextract-record.lock"
  hold "$victim"
  ERREXTRACT_LOCK_TIMEOUT=3 as_victim "$tree" -c s.c
  check own-holder-waited-for "6 errextract-record: waiting for the lock on $tree (held by process $holder)
errextract-record: cannot update $tree/PROJECT.LOG: the lock on $tree was held for more than 3 s" \
    "$status $(cat "$scratch/stderr")"
  release

  # A recorder killed as soon as its replacement exists, again and again: after each kill the
  # killed one's replacement is the only one, and after a recorder that ends there is none. A
  # file of the planter's with a replacement's name stays.
  if [[ -n ${5:-} ]]; then
    as_user "$planter" touch "$tree/.errextract-record.new.planted"
    most=0
    for round in 1 2 3 4 5; do
      printf '%s\n' "out s.c:1:1: error: round $round" >"$tree/s.c"
      # The shell's own word on the kill is not the recorder's.
      { LD_PRELOAD=$(realpath "$5") ASAN_OPTIONS=verify_asan_link_order=0 as_victim "$tree" -c s.c; } 2>/dev/null
      killed=$status
      left=$(find "$tree" -maxdepth 1 -name '.errextract-record.new*' -user "$victim" | wc -l)
      most=$((left > most ? left : most))
    done
    as_victim "$tree" -c s.c
    check killed-replacement-removed "137 at most 1 left, then 0, the planter's kept|s.c:1:1: error: round 5" \
      "$killed at most $most left, then $(find "$tree" -maxdepth 1 -name '.errextract-record.new*' -user "$victim" | wc -l), the planter's $([[ -e $tree/.errextract-record.new.planted ]] && echo kept)|$(extract "$tree/s.c")"
  fi
  chmod 700 "$scratch"
elif [[ -n ${CI:-} ]]; then
  check shared-tree-users "root, with useradd, setpriv and a tmpfs" "not so in CI"
fi

# On a terminal the command gets terminals, of the same size, and colours; the log gets the
# text without them. Elsewhere it gets pipes.
colour=$'\e[01;31m\e[Kerror:\e[m\e[K'
printf '%s\n' terminals "err c.c:1:1: $colour x" $'err \e]8;;file:///c.c\e\\c.c\e]8;;\e\\: link' \
  >"$work/src/colour.c"
record "$work/src" -c colour.c
check pipes-elsewhere "output pipe, errors pipe" "$(cat "$scratch/stdout")"
if command -v script >/dev/null; then
  printf -v recorded '%q ' "${recorder[@]}" "$compiler" -c colour.c
  (cd "$work/src" && script -qec "stty cols 91 rows 7 && $recorded" /dev/null) </dev/null \
    | tr -d '\r' >"$scratch/terminal"
  check terminals-on-a-terminal "output terminal, errors terminal" "$(head -n 1 "$scratch/terminal")"
  check colours-reach-the-terminal "c.c:1:1: $colour x" "$(sed -n 2p "$scratch/terminal")"
  check colours-not-in-the-log "$(printf '%s\n' 'output terminal, errors terminal' \
    'c.c:1:1: error: x' 'c.c: link')" "$(extract "$work/src/colour.c")"
  printf -v recorded '%q ' "${recorder[@]}" stty size
  (cd "$work/src" && script -qec "stty cols 91 rows 7 && $recorded" /dev/null) </dev/null \
    | tr -d '\r' >"$scratch/terminal"
  check terminal-size "7 91" "$(cat "$scratch/terminal")"
  # The terminal's output post-processing is off: no CR LF reaches the log.
  check no-carriage-return-in-the-log 0 "$(grep -c $'\r' "$work/src/PROJECT.LOG")"
  # A process left behind that goes on printing to the terminal holds the recorder only for the
  # fixed moment after the command's end; its later lines are not recorded.
  printf '%s\n' 'out first' 'chatter 300 later' >"$work/src/chatty.c"
  printf -v recorded '%q ' "${recorder[@]}" "$compiler" -c chatty.c
  start=$(date +%s%N)
  (cd "$work/src" && script -qec "$recorded" /dev/null) </dev/null >/dev/null
  elapsed_ms=$((($(date +%s%N) - start) / 1000000))
  sleep 3.5
  check chatter-does-not-hold-the-recorder "first, at most 30 later" \
    "$(extract "$work/src/chatty.c" | head -n 1), at most $(($(extract "$work/src/chatty.c" | grep -c later) <= 30 ? 30 : 0)) later"
  echo "(a left-behind process on a terminal held the recorder $elapsed_ms ms)"
elif [[ -n ${CI:-} ]]; then
  check script-is-there present missing
else
  echo "skipped: terminals (no script)"
fi

# Standard output and error on one pipe, as Ninja gives them: one channel for the command, its
# lines in the order it wrote them, on the way through and in the log.
printf '%s\n' 'out 1' 'err 2' 'out 3' 'err 4' 'out 5' 'err 6' 'out 7' 'err 8' >"$work/src/order.c"
in_order=0
for round in 1 2 3 4 5; do
  (cd "$work/src" && exec "${recorder[@]}" "$compiler" -c order.c) >"$scratch/both" 2>&1
  [[ $(paste -sd ' ' "$scratch/both")/$(extract "$work/src/order.c" | paste -sd ' ') == \
    "1 2 3 4 5 6 7 8/1 2 3 4 5 6 7 8" ]] && in_order=$((in_order + 1))
done
check one-pipe-keeps-the-order 5 "$in_order"

# Output too large for memory goes to a scratch file; where O_TMPFILE cannot be had, to
# another, and it is kept all the same.
printf '%s\n' 'lines 40000 t.c:1:1: warning: a line of a long output' 'out last' >"$work/src/t.c"
(cd "$work/src" && TMPDIR=/proc exec "${recorder[@]}" "$compiler" -c t.c) >/dev/null 2>"$scratch/stderr"
check no-tmpfile-output-kept "|40001 last" \
  "$(cat "$scratch/stderr")|$(extract "$work/src/t.c" | wc -l) $(extract "$work/src/t.c" | tail -n 1)"
# Where no file system has O_TMPFILE, the scratch file has a name, removed as soon as it is
# open: nothing is left behind, and the output is kept.
if [[ -n ${4:-} ]]; then
  mkdir "$scratch/named"
  rm "$work/src/PROJECT.LOG"
  (cd "$work/src" && TMPDIR=$scratch/named LD_PRELOAD=$(realpath "$4") \
    ASAN_OPTIONS=verify_asan_link_order=0 exec "${recorder[@]}" "$compiler" -c t.c) \
    >/dev/null 2>"$scratch/stderr"
  check named-scratch-output-kept "|40001 last|" \
    "$(cat "$scratch/stderr")|$(extract "$work/src/t.c" | wc -l) $(extract "$work/src/t.c" | tail -n 1)|$(ls -A "$scratch/named")"
fi

# A source renamed away leaves no section behind once the log is rewritten: the next change of
# another file's section drops it.
moved=$scratch/moved
mkdir "$moved"
printf '%s\n' 'out a.c:1:1: error: first' >"$moved/a.c"
printf '%s\n' 'out b.c:1:1: error: in b' >"$moved/b.c"
record "$moved" -c a.c
record "$moved" -c b.c
mv "$moved/b.c" "$moved/c.c"
printf '%s\n' 'out a.c:1:1: error: second' >"$moved/a.c"
record "$moved" -c a.c
check renamed-source-dropped "====> errextract-record /A.C/a.o
a.c:1:1: error: second" "$(cat "$moved/PROJECT.LOG")"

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
# The same compiles again at once, every output the same: each finds its section by the places
# the last update kept, and the log is never rewritten; then again with every other one changed.
before=$(stat -c '%i %s %.9Y' "$crowd/PROJECT.LOG")
for name in "${names[@]}"; do
  (cd "$crowd" && exec "${recorder[@]}" "$compiler" -c "$name") >/dev/null 2>&1 &
done
wait $(jobs -p)
check unchanged-crowd-left-the-log-alone "$before" "$(stat -c '%i %s %.9Y' "$crowd/PROJECT.LOG")"
for index in "${!names[@]}"; do
  ((index % 2 == 0)) && printf '%s\n' "out ${names[index]}: changed" >"$crowd/${names[index]}"
done
for name in "${names[@]}"; do
  (cd "$crowd" && exec "${recorder[@]}" "$compiler" -c "$name") >/dev/null 2>&1 &
done
wait $(jobs -p)
lost=0
for index in "${!names[@]}"; do
  name=${names[index]}
  expected="$name: message"$'\n'"$name: done"
  ((index % 2 == 0)) && expected="$name: changed"
  [[ $(extract "$crowd/$name") == "$expected" ]] || lost=$((lost + 1))
done
check half-changed-crowd-recorded 0 "$lost"
check no-file-left-behind ".errextract-record.lock .errextract-record.places PROJECT.LOG stop" \
  "$(cd "$crowd" && ls -A | grep -v '\.c$' | tr '\n' ' ' | sed 's/ $//')"

report "record end to end"
