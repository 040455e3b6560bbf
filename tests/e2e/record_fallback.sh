#!/usr/bin/env bash
# Builds whose source tree takes no log of the user's: a tree of another user's, built in a
# directory of the user's own, and a read-only mount. The build passes, the user is told once per
# directory where its messages went, the log of the user's own holds the sections, and
# errextract-lsp --check reads them; errextract still says that the tree's log cannot be read.
# A link planted in the way of that log is not followed. A full file system keeps the old
# section and says so.
# Usage: record_fallback.sh ERREXTRACT-RECORD ERREXTRACT ERREXTRACT-LSP
set -u
recorder=$(realpath "$1")
extractor=$(realpath "$2")
lsp=$(realpath "$3")
compiler=$(realpath "$(dirname "$0")/../programs/fake_compiler.sh")
source "$(dirname "$0")/../support/check_values.sh"
# The protocol client of the server's check, where the test's user can import it.
support=$(cd "$(dirname "$0")/../support" && pwd)

if ((EUID != 0)) || ! command -v useradd >/dev/null || ! command -v setpriv >/dev/null ||
  ! command -v unshare >/dev/null || ! command -v python3 >/dev/null; then
  echo "needs root, useradd, setpriv, unshare and python3"
  [[ ${CI:-} == true ]] && exit 1
  exit 77
fi

scratch=$(mktemp -d)
chmod 755 "$scratch"
user=fallback_u$$
useradd --system --no-create-home "$user"
trap 'userdel "$user"; rm -rf "$scratch"' EXIT
umask 022

# The tree, root's; the build directory and the home, the user's.
tree=$scratch/tree
build=$scratch/build
home=$scratch/home
mkdir -p "$tree/src" "$tree/lib" "$build" "$home"
chown "$user" "$build" "$home"
printf '%s\n' 'err ../tree/src/a.c:1:5: warning: in a' >"$tree/src/a.c"
printf '%s\n' 'err ../tree/src/b.c:1:5: error: in b' 'exit 1' >"$tree/src/b.c"
printf '%s\n' 'err ../tree/lib/c.c:1:5: warning: in c' >"$tree/lib/c.c"
printf 'int a;\n' >>"$tree/src/a.c"
printf 'int b;\n' >>"$tree/src/b.c"
printf 'int c;\n' >>"$tree/lib/c.c"

as_user() {
  setpriv --reuid="$user" --regid="$user" --clear-groups -- \
    env HOME="$home" XDG_STATE_HOME= "$@"
}

# record SOURCE...: compiles each source from the build directory, as the user; the standard
# errors gathered in $scratch/errors, the statuses in statuses.
: >"$scratch/errors"
statuses=
record() {
  for source in "$@"; do
    status=0
    (cd "$build" && as_user "$recorder" "$compiler" -c "$source" -o "${source##*/}.o") \
      2>>"$scratch/errors" || status=$?
    statuses+="$status "
  done
}

# The file:line:column severity text of --check's JSON, one line each, relative to BASE (the
# tree unless given).
places() {
  python3 -c 'import json, sys
for d in json.load(sys.stdin):
    print("%s:%d:%d %s %s" % (d["file"][len(sys.argv[1]) + 1:], d["line"], d["column"], d["severity"], d["text"]))' "${1:-$tree}"
}

logs=$home/.local/state/errextract/logs
record ../tree/src/a.c ../tree/src/b.c ../tree/lib/c.c ../tree/src/a.c ../tree/lib/c.c
check build-statuses "0 1 0 0 0 " "$statuses"
src_log=$(ls -d "$logs"/src-*/PROJECT.LOG)
lib_log=$(ls -d "$logs"/lib-*/PROJECT.LOG)
check once-per-directory "$(printf '%s\n' 'in a' \
  "errextract-record: PROJECT.LOG cannot be written in $tree/src; its messages go to $src_log" \
  'in b' 'in c' "errextract-record: PROJECT.LOG cannot be written in $tree/lib; its messages go to $lib_log" \
  'in a' 'in c')" "$(sed 's/^\.\.\/tree\/[a-z]*\/[a-z]\.c:1:5: [a-z]*: //' "$scratch/errors")"
check nothing-in-the-tree "" "$(find "$tree" -name 'PROJECT.LOG' -o -name '.errextract*')"
# Each header names the compile's object, in lower case.
check fallback-sections "====> errextract-record /A.C/${build,,}/a.c.o
errextract: Entering directory '$build'
../tree/src/a.c:1:5: warning: in a
====> errextract-record /B.C/${build,,}/b.c.o
errextract: Entering directory '$build'
../tree/src/b.c:1:5: error: in b" "$(cat "$src_log")"
check fallback-names-its-directory "$tree/src" "$(cat "$(dirname "$src_log")/source-directory")"
check fallback-directory-mode 700 "$(stat -c %a "$(dirname "$src_log")" "$logs" | sort -u)"
check extractor-cannot-access "Cannot access log file: $tree/src/PROJECT.LOG" \
  "$(as_user "$extractor" "$tree/src/a.c")"
check check-workspace "lib/c.c:1:5 warning in c
src/a.c:1:5 warning in a
src/b.c:1:5 error in b" "$(as_user "$lsp" --check "$tree" | places)"
check check-file "src/b.c:1:5 error in b" "$(as_user "$lsp" --check "$tree/src/b.c" | places)"
# The server, over the tree as its workspace: the files of the fallback logs are published, an
# open document's included.
serve() {
  timeout 60 python3 - "$support" "$tree" "$@" <<'CLIENT'
import os, sys
sys.path.insert(0, sys.argv[1])
from lsp_session import Session, printed_diagnostics
root, names = sys.argv[2], sys.argv[3:sys.argv.index("--")]
session = Session(sys.argv[sys.argv.index("--") + 1:])
session.initialize(root)
with open(os.path.join(root, names[0])) as text:
    session.open(os.path.join(root, names[0]), text.read())
wanted = {"file://" + os.path.join(root, name) for name in names}
published = {}
while not all(published.get(each) for each in wanted):
    message = session.receive()
    if message.get("method") == "textDocument/publishDiagnostics":
        published[message["params"]["uri"]] = message["params"]["diagnostics"]
session.close()
print("\n".join(printed_diagnostics(published, root)))
CLIENT
}
check server "lib/c.c:1 in c
src/a.c:1 in a
src/b.c:1 in b" "$(serve src/b.c src/a.c lib/c.c -- setpriv --reuid="$user" --regid="$user" \
  --clear-groups -- env HOME="$home" XDG_STATE_HOME= "$lsp")"

# A rewrite of the fallback log keeps the sections of the sources that are there.
printf '%s\n' 'err ../tree/src/b.c:2:5: error: in b, again' 'exit 1' 'int b;' >"$tree/src/b.c"
record ../tree/src/b.c
check rewrite-keeps-sources \
  "====> errextract-record /A.C/${build,,}/a.c.o ====> errextract-record /B.C/${build,,}/b.c.o " \
  "$(grep '^====>' "$src_log" | tr '\n' ' ')"
# A unity file's compile takes the sections of the sources it includes out of the fallback log, as
# out of a tree's.
printf '#include "a.c"\n' >"$tree/src/unity.c"
record ../tree/src/unity.c
check unity-drops-fallback-sections \
  "====> errextract-record /B.C/${build,,}/b.c.o ====> errextract-record /UNITY.C/${build,,}/unity.c.o " \
  "$(grep '^====>' "$src_log" | tr '\n' ' ')"
record ../tree/src/a.c
rm "$tree/src/unity.c"
# Another user's fallback logs are not read, nor are they this user's.
check others-see-nothing "[]" "$(HOME=$scratch/nobody XDG_STATE_HOME= "$lsp" --check "$tree")"

# A directory that takes the log again gets it; the fallback's section for the source goes, and a
# later fallback is told again.
chown "$user" "$tree/src"
: >"$scratch/errors"
record ../tree/src/a.c
check own-log-again "errextract: Entering directory '$build'
../tree/src/a.c:1:5: warning: in a" "$(as_user "$extractor" "$tree/src/a.c")"
check fallback-section-dropped "====> errextract-record /B.C/${build,,}/b.c.o" \
  "$(grep '^====>' "$src_log")"
check check-prefers-no-stale "src/a.c:1:5 warning in a
src/b.c:2:5 error in b, again" "$(as_user "$lsp" --check "$tree/src" | places)"
# A tree of the user's own never uses the fallback.
check writable-tree-no-notice "in a" "$(sed 's/^.*: //' "$scratch/errors")"
mkdir "$scratch/own" && chown "$user" "$scratch/own"
cp "$tree/src/a.c" "$scratch/own/d.c" && chown "$user" "$scratch/own/d.c"
record ../own/d.c
check writable-tree-no-fallback-directory "" "$(ls "$logs" | grep '^own-')"
# The user's log and lock in a directory the user may no longer write go too: a log of the
# user's own could still be appended to.
chown root "$tree/src"
rm "$tree/src/PROJECT.LOG" "$tree/src/.errextract-record.lock"
: >"$scratch/errors"
record ../tree/src/a.c
check told-again "1" "$(grep -c 'cannot be written in' "$scratch/errors")"

# Compiles that fall back at once, as under make -j, make the directory once and say so once.
mkdir "$tree/parallel"
for i in $(seq 8); do printf '%s\n' "err p$i" >"$tree/parallel/p$i.c"; done
: >"$scratch/errors"
for i in $(seq 8); do record ../tree/parallel/p$i.c & done
wait
check parallel-told-once 1 "$(grep -c 'cannot be written in' "$scratch/errors")"
check parallel-sections 8 "$(grep -c '^====>' "$logs"/parallel-*/PROJECT.LOG)"

# A link planted where a fallback directory, or the program's state directory, would be is not
# followed: the section is not written through it, and the build passes.
mkdir -p "$tree/linked" "$scratch/elsewhere"
chown "$user" "$scratch/elsewhere"
printf '%s\n' 'err linked' >"$tree/linked/e.c"
record ../tree/linked/e.c
linked_directory=$(dirname "$(ls -d "$logs"/linked-*/PROJECT.LOG)")
rm -rf "$linked_directory"
ln -s "$scratch/elsewhere" "$linked_directory"
: >"$scratch/errors"
statuses=
record ../tree/linked/e.c
check linked-fallback-status "0 " "$statuses"
check linked-fallback-refused "linked
errextract-record: cannot update $tree/linked/PROJECT.LOG: cannot open $tree/linked/.errextract-record.lock: Permission denied; nor can its fallback in $linked_directory: $linked_directory is not a directory of its own" \
  "$(cat "$scratch/errors")"
mv "$home/.local/state/errextract" "$scratch/elsewhere/state"
ln -s "$scratch/elsewhere/state" "$home/.local/state/errextract"
: >"$scratch/errors"
record ../tree/src/b.c
check linked-state-refused "1" "$(grep -c 'nor can its fallback.*is not a directory of its own' "$scratch/errors")"
check nothing-written-through-links "" "$(find "$scratch/elsewhere" -newer "$scratch/errors" -type f)"

# A read-only mount of a tree the user may write: the same fallback. A full file system: the old
# section stays, and the user is told it is stale. Each in a mount namespace of its own.
mkdir -p "$scratch/readonly/src" "$scratch/full"
printf '%s\n' 'err ../readonly/src/a.c:1:5: warning: in a' >"$scratch/readonly/src/a.c"
chown -R "$user" "$scratch/readonly"
rm -rf "$home/.local/state/errextract"
unshare -m bash -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && cd "$2" &&
  exec setpriv --reuid="$3" --regid="$3" --clear-groups -- env HOME="$4" XDG_STATE_HOME= \
  "$5" "$6" -c ../readonly/src/a.c' \
  - "$scratch/readonly" "$build" "$user" "$home" "$recorder" "$compiler" 2>"$scratch/errors"
check read-only-mount "1" "$(grep -c "PROJECT.LOG cannot be written in $scratch/readonly/src; its messages go to $logs/src-" "$scratch/errors")"
check read-only-mount-section "src/a.c:1:5 warning in a" \
  "$(as_user "$lsp" --check "$scratch/readonly/src/a.c" | places "$scratch/readonly")"

printf '%s\n' 'err full.c:1:5: warning: new' >"$scratch/full.c"
unshare -m bash -c 'mount -t tmpfs -o size=64k tmpfs "$1" && cd "$1" &&
  printf "%s\n" "err full.c:1:5: warning: old" >full.c && "$2" "$3" -c full.c 2>/dev/null &&
  cp "$4" full.c && head -c 1M /dev/zero >"$1/filler" 2>/dev/null
  "$2" "$3" -c full.c; echo "status $?"; cat PROJECT.LOG' \
  - "$scratch/full" "$recorder" "$compiler" "$scratch/full.c" >"$scratch/output" 2>"$scratch/errors"
check full-disk-line "full.c:1:5: warning: new
errextract-record: cannot update $scratch/full/PROJECT.LOG: No space left on device; its messages for FULL.C are stale" \
  "$(cat "$scratch/errors")"
check full-disk-old-section "status 0
====> errextract-record /FULL.C/full.o
full.c:1:5: warning: old" "$(cat "$scratch/output")"

# A full file system under the fallback log: its old section stays, and the same line says so.
mkdir -p "$scratch/full-state" "$scratch/readonly-full/src"
printf '%s\n' 'err a.c:1:5: warning: old' >"$scratch/readonly-full/src/a.c"
unshare -m bash -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" &&
  mount -t tmpfs -o size=64k tmpfs "$2" && cd "$1/src" && export XDG_STATE_HOME="$2" &&
  "$3" "$4" -c a.c 2>/dev/null && mount -o remount,bind,rw "$1" &&
  printf "%s\n" "err a.c:1:5: warning: new" >a.c && mount -o remount,bind,ro "$1" &&
  head -c 1M /dev/zero >"$2/filler" 2>/dev/null
  "$3" "$4" -c a.c; echo "status $?"; cat "$2"/errextract/logs/src-*/PROJECT.LOG' \
  - "$scratch/readonly-full" "$scratch/full-state" "$recorder" "$compiler" \
  >"$scratch/output" 2>"$scratch/errors"
# The tmpfs went with its namespace: the directory's name is checked as a name of its kind.
check full-fallback-line "a.c:1:5: warning: new
errextract-record: cannot update $scratch/full-state/errextract/logs/src-HASH/PROJECT.LOG: No space left on device; its messages for A.C are stale" \
  "$(sed -E 's|logs/src-[0-9a-f]{16}/|logs/src-HASH/|' "$scratch/errors")"
check full-fallback-old-section "status 0
====> errextract-record /A.C/a.o
a.c:1:5: warning: old" "$(cat "$scratch/output")"

report record_fallback
