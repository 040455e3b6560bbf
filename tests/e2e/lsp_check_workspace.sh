#!/usr/bin/env bash
# errextract-lsp --check over a workspace: DIR gives every file's diagnostics from the logs under
# it, a header in another directory's included; FILE --root DIR gives one file's from all of them.
# Usage: lsp_check_workspace.sh ERREXTRACT-LSP
set -uo pipefail
program=$(realpath "$1")
work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../support/check_values.sh"
mkdir -p "$work/src" "$work/include" "$work/lib"
printf '#include "h.h"\nint a;\n' >"$work/src/a.c"
printf 'int\th;\n' >"$work/include/h.h"
printf 'int b;\n' >"$work/lib/b.c"
printf '%s\n' '====> errextract-record /A.C' 'In file included from a.c:1:' \
  '../include/h.h:1:9: error: in the header' 'a.c:2:5: warning: in a' >"$work/src/PROJECT.LOG"
printf '%s\n' '====> errextract-record /B.C' 'b.c:1:5: error: in b' >"$work/lib/PROJECT.LOG"

# file:line:column severity text, a line each, from the JSON.
places() {
  python3 -c 'import json, sys
for d in json.load(sys.stdin):
    print("%s:%d:%d %s %s" % (d["file"][len(sys.argv[1]) + 1:], d["line"], d["column"], d["severity"], d["text"]))' "$work"
}

check whole-workspace "include/h.h:1:5 error in the header
lib/b.c:1:5 error in b
src/a.c:1:0 error In included file $work/include/h.h:1: error: in the header
src/a.c:2:5 warning in a" "$(cd "$work/lib" && "$program" --check .. | places)"
status=0
output=$("$program" --check "$work/include/h.h") || status=$?
check header-alone "1 Cannot access log file: $work/include/PROJECT.LOG" "$status $output"
check header-with-root "include/h.h:1:5 error in the header" \
  "$("$program" --check "$work/include/h.h" --root "$work" | places)"
check nothing-under-root "[]" "$("$program" --check "$work/include" )"
# A header that two logs name with as many messages as a file keeps: it keeps that many from
# both, and one line for the rest.
mkdir -p "$work/many/x" "$work/many/y" "$work/many/include"
printf 'int h;\n' >"$work/many/include/m.h"
for directory in x y; do
  printf 'int s;\n' >"$work/many/$directory/s.c"
  { echo '====> errextract-record /S.C'; seq 10000 | sed "s|.*|../include/m.h:1:1: error: $directory &|"; } \
    >"$work/many/$directory/PROJECT.LOG"
done
check header-of-many-logs "10001 10000 more messages of this file in the log, not shown" \
  "$("$program" --check "$work/many/include/m.h" --root "$work/many" |
    python3 -c 'import json, sys
d = json.load(sys.stdin)
print(len(d), d[-1]["text"])')"
report "lsp check workspace"
