#!/usr/bin/env bash
# Types the Vim recipe of docs/editors.md into a headless Vim, as it stands there, runs it on
# the example's source file and checks the quickfix list it makes.
# Usage: vim_recipe.sh PATH-TO-ERREXTRACT SOURCE-DIRECTORY
set -euo pipefail
program=$(realpath "$1")
source_directory=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

vim=$(command -v vim || true)
if [[ -z $vim ]]; then
  echo "vim is not installed"
  exit 1
fi
# The first vim block after the "## Vim" heading.
awk '/^## Vim/ { in_section = 1 } in_section && /^```vim$/ { in_block = 1; next }
     in_block && /^```$/ { exit } in_block' "$source_directory/docs/editors.md" >"$scratch/recipe.vim"
[[ -s $scratch/recipe.vim ]] || { echo "no Vim recipe in docs/editors.md"; exit 1; }

# A copy of the example, so that the checked paths are the scratch directory's.
cp -r "$source_directory/examples/hello" "$scratch/hello"
mkdir "$scratch/bin" "$scratch/nolog"
ln -s "$program" "$scratch/bin/errextract"
touch "$scratch/nolog/lost.c"

# run_vim FILE: opens FILE, runs :Errextract, and writes the quickfix list and the last
# message to $scratch/result, one entry a line: file|line|col|type|text.
run_vim() {
  rm -f "$scratch/result"
  (cd "$scratch" && PATH="$scratch/bin:$PATH" "$vim" -N -u NONE -i NONE -n -es \
    -c "source $scratch/recipe.vim" \
    -c "edit $1" \
    -c 'messages clear' \
    -c 'Errextract' \
    -c "call writefile(map(getqflist(), {_, e -> fnamemodify(bufname(e.bufnr), ':p') . '|' . e.lnum . '|' . e.col . '|' . e.type . '|' . e.text}) + ['message=' . execute('1messages')->trim()], '$scratch/result')" \
    -c 'qall!') </dev/null
}

failures=0
check() {
  if ! diff -u "$scratch/expected" "$scratch/result"; then
    echo "FAIL: $1"
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}

run_vim hello/hello.c
cat >"$scratch/expected" <<TEXT
$scratch/hello/hello.c|10|28|w|W4018: '<' : signed/unsigned mismatch
$scratch/hello/hello.c|12|30|e|E2065: 'totl' : undeclared identifier
$scratch/hello/hello.c|14|1|e|E2143: syntax error : missing ';' before '}'
message=
TEXT
check "quickfix list for hello.c, opened from the directory above"

run_vim nolog/lost.c
cat >"$scratch/expected" <<TEXT
message=Cannot access log file: $scratch/nolog/PROJECT.LOG
TEXT
check "a missing log shows errextract's message"

echo "vim recipe: $((2 - failures)) passed, $failures failed"
((failures == 0))
