#!/usr/bin/env bash
# Unix symbolic links planted where errextract-record.exe and errextract-lsp.exe work under Wine,
# which shows such a link as the plain file it leads to: in the log's place, in the lock's, in
# a replacement's name, in a name that a lock file left by a killed recorder notes. No file a link
# leads to is written or deleted; the server reads no log through one, and offers no fix for a
# source that is one. Then what killed recorders leave, and another user's lock file, which holds
# no build.
# Usage: windows_planted_links.sh ERREXTRACT-RECORD.EXE ERREXTRACT-LSP.EXE FAKE_COMPILER.EXE
set -u
recorder=$(realpath "$1")
server=$(realpath "$2")
scratch=$(mktemp -d)
# The prefix's wineserver goes first, so that it does not write into a removed prefix.
# The victim's own, and the victim, when the test made one.
victim_user=''
trap '[[ -z $victim_user ]] || { runuser -u "$victim_user" -- env WINEPREFIX="$scratch/victim-prefix/prefix" \
  wineserver -k; userdel "$victim_user"; } 2>/dev/null; wineserver -k 2>/dev/null; rm -rf "$scratch"' EXIT
source "$(dirname "$0")/../support/wine_prefix.sh"
make_wine_prefix "$scratch"
drive=$scratch/d
cp "$3" "$drive/cc.exe"
source "$(dirname "$0")/../support/check_values.sh"
# The victim's files, which the links lead to: outside drive D:, and beside the log.
victim=$scratch/victim
mkdir "$victim"

# record DIRECTORY SOURCE: compiles SOURCE in DIRECTORY (a folder of drive D:) through the
# recorder; sets status, and leaves its standard error, CR LF taken off, in $scratch/stderr.
record() {
  status=0
  (cd "$1" && exec wine "$recorder" 'D:\cc.exe' -c "$2") >/dev/null 2>"$scratch/stderr.raw" ||
    status=$?
  tr -d '\r' <"$scratch/stderr.raw" >"$scratch/stderr"
}

# plant NAME: a directory NAME of its own on drive D:, with a.c, whose compile says a warning and
# exits with 3, and a victim's file NAME that holds "NAME's own" and no section.
plant() {
  work=$drive/$1
  mkdir "$work"
  printf '%s\r\n' 'out a.c(1): warning W1: planted' 'exit 3' >"$work/a.c"
  printf '%s\n' "$1's own" >"$victim/$1"
}

# intact NAME [FILE]: whether the victim's file NAME (or FILE, that holds it) is as planted.
intact() {
  local file=${2:-$victim/$1}
  [[ -f $file && ! -L $file && $(cat "$file") == "$1's own" ]] && echo intact ||
    echo "changed: $(ls -l "$file" 2>&1) $(cat "$file" 2>&1)"
}

# note NAME: NAME as the lock file notes a replacement, UTF-16 with no terminator.
note() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE; }

# The log a link: nothing is appended to what it leads to, whether a file of the same name in
# another directory, another file beside it, or one whose name differs only in case; and the
# compile's status is kept.
for place in elsewhere beside case; do
  plant "log-$place"
  case $place in
    elsewhere) target=$victim/elsewhere/PROJECT.LOG ;;
    beside) target=$work/victim.log ;;
    case) target=$work/project.log ;;
  esac
  mkdir -p "$(dirname "$target")"
  mv "$victim/log-$place" "$target"
  ln -s "$target" "$work/PROJECT.LOG"
  record "$work" a.c
  check "log-link-$place" "3 intact" "$status $(intact "log-$place" "$target")"
  check "log-link-$place-message" \
    "errextract-record: cannot update D:\\LOG-${place^^}\\PROJECT.LOG: not a regular file" \
    "$(cat "$scratch/stderr")"
done

# A link in a replacement's name, where a killed recorder's replacement could be: it stays, and
# what it leads to stays too, whether or not a lock file left behind notes its name.
for noted in unnoted noted; do
  plant "replacement-$noted"
  ln -s "$victim/replacement-$noted" "$work/.errextract-record.new-x"
  [[ $noted == unnoted ]] || note .errextract-record.new-x >"$work/.errextract-record.lock"
  record "$work" a.c
  check "replacement-link-$noted" "3 intact link" \
    "$status $(intact "replacement-$noted") $([[ -L $work/.errextract-record.new-x ]] && echo link)"
  check "replacement-link-$noted-recorded" "a.c(1): warning W1: planted" \
    "$(grep -v '^====>' "$work/PROJECT.LOG" | tr -d '\r')"
done

# What a recorder killed while it made a replacement leaves: the lock file, which notes the
# replacement, and the replacement. The next recorder deletes that one, and no other file.
plant leftover
noted=.errextract-record.new.4242.4242
printf 'half a log\r\n' >"$work/$noted"
printf 'not noted\r\n' >"$work/.errextract-record.new.4343.4343"
note "$noted" >"$work/.errextract-record.lock"
record "$work" a.c
check leftover-removed "3 .errextract-record.new.4343.4343 PROJECT.LOG a.c" \
  "$status $(cd "$work" && LC_ALL=C ls -A | tr '\n' ' ' | sed 's/ $//')"

# Recorders killed while a replacement of theirs is there: each leaves it and the lock file that
# notes it, and the next recorder removes both. The replacement waits, whole, to be renamed
# over the log, which another program holds open for a while without sharing its deletion.
plant killed
(cd "$work" && wine "$recorder" 'D:\cc.exe' -c a.c) >/dev/null 2>&1
printf '%s\r\n' 'hold D:\killed\PROJECT.LOG 5000' >"$scratch/hold.txt"
replacements() { (cd "$work" && ls -A | grep '^\.errextract-record\.new'); }
left=''
for round in 1 2 3; do
  rm -f "$work/PROJECT.LOG.held"
  (cd "$scratch" && exec wine 'D:\cc.exe' hold.txt) >/dev/null 2>&1 &
  holder=$!
  until [[ -f $work/PROJECT.LOG.held ]] || ! kill -0 "$holder" 2>/dev/null; do
    sleep 0.01
  done
  printf '%s\r\n' "out a.c(1): warning W1: round $round" >"$work/a.c"
  before=$(replacements)
  (cd "$work" && exec wine "$recorder" 'D:\cc.exe' -c a.c) >/dev/null 2>&1 &
  killed=$!
  until [[ -n $(comm -13 <(echo "$before") <(replacements)) ]] || ! kill -0 "$killed" 2>/dev/null; do
    sleep 0.01
  done
  kill -KILL "$killed" "$holder" 2>/dev/null
  { wait "$killed" "$holder"; } 2>/dev/null
  left+="$(cd "$work" && ls -A | grep -c '^\.errextract-record\.') "
done
rm -f "$work/PROJECT.LOG.held"
record "$work" a.c
check killed-left "2 2 2 " "$left"
check killed-removed "0 a.c(1): warning W1: round 3" \
  "$(cd "$work" && ls -A | grep -c '^\.errextract-record\.') $(grep -v '^====>' "$work/PROJECT.LOG" | tr -d '\r')"

# A lock file that notes a name outside its directory, or not a replacement's, deletes nothing.
plant foreign-note
printf 'kept\r\n' >"$work/b.c"
for name in b.c '..\foreign-note\b.c' 'D:\foreign-note\b.c'; do
  note "$name" >"$work/.errextract-record.lock"
  record "$work" a.c
  check "foreign-note $name" "3 kept" "$status $(tr -d '\r' <"$work/b.c")"
done

# The lock's file a link, to a file or to none: the recorder refuses it within a second, and
# neither deletes, writes nor makes what it leads to.
plant lock
ln -s "$victim/lock" "$work/.errextract-record.lock"
record "$work" a.c
check lock-link "3 intact" "$status $(intact lock)"
check lock-link-message \
  'errextract-record: cannot update D:\LOCK\PROJECT.LOG: cannot lock D:\LOCK: D:\LOCK\.errextract-record.lock is not a regular file' \
  "$(cat "$scratch/stderr")"
plant lock-to-none
ln -s "$victim/none" "$work/.errextract-record.lock"
ERREXTRACT_LOCK_TIMEOUT=10 record "$work" a.c
check lock-link-to-none "3 none" "$status $([[ -e $victim/none ]] && echo made || echo none)"
check lock-link-to-none-message \
  'errextract-record: cannot update D:\LOCK-TO-NONE\PROJECT.LOG: cannot lock D:\LOCK-TO-NONE: D:\LOCK-TO-NONE\.errextract-record.lock is not a regular file' \
  "$(cat "$scratch/stderr")"

# A lock file that another user's recorder left when it was killed, which this user may not open:
# the recorder passes over it within a second, rather than waiting for a holder there is none of.
# The victim is a user of the test's own, with a Wine prefix of its own; only root can make one.
if ((EUID == 0)); then
  plant other-users-lock
  : >"$work/.errextract-record.lock"
  chmod 0777 "$work"
  chmod 0711 "$scratch"
  victim_user=windows_victim$$
  useradd --no-create-home --home-dir "$scratch/victim-prefix" "$victim_user"
  mkdir "$scratch/victim-prefix"
  ln -s "$drive" "$scratch/victim-prefix/d"
  chown "$victim_user" "$scratch/victim-prefix"
  as_victim() { runuser -u "$victim_user" -- env HOME="$scratch/victim-prefix" "$@"; }
  as_victim bash -c 'source "$0"; make_wine_prefix "$1"' "$(realpath "$(dirname "$0")")/../support/wine_prefix.sh" \
    "$scratch/victim-prefix" >/dev/null
  status=0
  as_victim WINEPREFIX="$scratch/victim-prefix/prefix" WINEDEBUG=-all ERREXTRACT_LOCK_TIMEOUT=10 \
    bash -c 'cd "$0" && exec wine "$1" "D:\cc.exe" -c a.c' "$work" "$recorder" \
    2>"$scratch/stderr.raw" >/dev/null || status=$?
  check other-users-lock \
    '3 errextract-record: cannot update D:\OTHER-USERS-LOCK\PROJECT.LOG: cannot lock D:\OTHER-USERS-LOCK: Access denied' \
    "$status $(tr -d '\r' <"$scratch/stderr.raw")"
elif [[ ${CI:-} == true ]]; then
  check other-users-lock "root, with useradd and runuser" "not so in CI"
fi

# The server reads no log through a link, though it reads the same log by its own name.
plant server
record "$work" a.c
check_server() { (cd "$scratch" && wine "$server" --check 'D:\server\a.c' 2>/dev/null) | tr -d '\r'; }
check server-reads-its-own-log planted "$(check_server | grep -o planted)"
mv "$work/PROJECT.LOG" "$victim/server-log"
ln -s "$victim/server-log" "$work/PROJECT.LOG"
check server-log-link '' "$(check_server | grep -o planted)"

# A source that is a link, or in a folder that is one, gets its diagnostics but no fix, which
# would edit what the link leads to; a regular file keeps its fix. By file, and for the whole
# folder, where only a.c has one.
plant fixes
printf 'int a = 1\n' >"$work/a.c"
printf "alias ll='ls -l'\n" >"$victim/bashrc"
ln -s "$victim/bashrc" "$work/evil.c"
mkdir "$victim/other"
printf "alias ll='ls -l'\n" >"$victim/other/x.c"
ln -s "$victim/other" "$work/lib"
# Hints drawn under the quoted line, as compilers draw them.
cat >"$work/PROJECT.LOG" <<'EOF'
====> errextract-record /A.C
a.c:1:10: error: expected ';' at end of declaration
int a = 1
         ^
         ;
evil.c:1:17: error: planted
alias ll='ls -l'
                ^
                ;
lib/x.c:1:17: error: planted
alias ll='ls -l'
                ^
                ;
EOF
# checked PATH: file: text [fixes], a line each, from the JSON of --check.
checked() {
  (cd "$scratch" && wine "$server" --check "$1" 2>/dev/null) | python3 -c 'import json, sys
for d in json.load(sys.stdin):
    print("%s: %s [%s]" % (d["file"].rsplit("\\", 1)[-1], d["text"],
                           ", ".join(f["title"] for f in d["fixes"])))'
}
check source-link-no-fix "a.c: expected ';' at end of declaration [Insert ';']
evil.c: planted []" "$(checked 'D:\fixes\a.c'; checked 'D:\fixes\evil.c')"
check source-link-no-fix-in-folder "a.c: expected ';' at end of declaration [Insert ';']" \
  "$(checked 'D:\fixes' | grep Insert)"
# The folder's walk leaves out both links, which lead outside it, as it does on Linux.
check workspace-without-the-links "a.c: expected ';' at end of declaration [Insert ';']" \
  "$(checked 'D:\fixes')"
# The folder named in another case than its own: the same walk, the root and the files' real
# paths made alike.
check workspace-named-in-another-case "a.c: expected ';' at end of declaration [Insert ';']" \
  "$(checked 'D:\FIXES')"

report "windows planted links"
