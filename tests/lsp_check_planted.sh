#!/usr/bin/env bash
# errextract-lsp --check where a message names a FIFO, a device and a file that another user
# could plant: it ends at once, within its memory, and prints the places it could not read with
# the compiler's columns.
# Usage: lsp_check_planted.sh ERREXTRACT-LSP on|off (off: no address space limit, for the
# sanitizers, which reserve more than any limit)
set -euo pipefail
program=$1 limits=${2:-on}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkfifo pipe.h
printf 'int a;\n' >a.c
printf '%s\n' '====> errextract-record /A.C' \
  'In file included from pipe.h:3:' 'a.c:1:5: error: e' \
  '/dev/zero:1:7: note: in a device' 'pipe.h:2:9: note: in a FIFO' >PROJECT.LOG
# 256 MiB of address space, and five seconds: a read of /dev/zero or a wait on the FIFO fails
# them.
output=$( ([[ $limits == off ]] || ulimit -v 262144; timeout 5 "$program" --check a.c)) || {
  echo "errextract-lsp --check did not end well: status $?"
  exit 1
}
expected='[{"code":"","column":5,"compiler_column":5,"end_column":6,"end_line":1,"file":"'$work'/a.c","fixes":[],"line":1,"related":[{"column":0,"file":"'$work'/pipe.h","kind":"include","line":3,"text":"included from here"},{"column":7,"file":"/dev/zero","kind":"note","line":1,"text":"in a device"},{"column":9,"file":"'$work'/pipe.h","kind":"note","line":2,"text":"in a FIFO"}],"severity":"error","text":"e"}]'
if [[ $output != "$expected" ]]; then
  echo "got:      $output"
  echo "expected: $expected"
  exit 1
fi
# The server's own options, on standard output, with status 0.
for option in --help --version; do
  status=0
  out=$("$program" "$option" 2>/dev/null) || status=$?
  if [[ $status != 0 || $out != *errextract-lsp* ]]; then
    echo "errextract-lsp $option: status $status, output $out"
    exit 1
  fi
done
echo "errextract-lsp --check and options: 3 passed, 0 failed"
