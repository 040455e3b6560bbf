#!/usr/bin/env bash
# Runs the installed Vim plugin in a headless Vim or Neovim, started with nothing but the
# install tree's package path, on the fixture's logs in each message form, opened from another
# current directory: the location list, the missing log's message, the refresh after the log
# changed, g:errextract_auto, the help, and in Neovim the diagnostics.
# Usage: vim_plugin.sh vim|nvim CMAKE BUILD-DIRECTORY
set -euo pipefail
editor=$1
source "$(dirname "$0")/editor_fixture.sh"
command -v "$editor" >/dev/null || editor_missing "$editor"
scratch_install "$2" "$3"
root=$scratch/project
make_editor_fixture "$root"
if [[ $editor == vim ]]; then
  packpath=$scratch/prefix/share/vim/vimfiles
  start=(vim -N -u NONE -i NONE -n -es)
else
  packpath=$scratch/prefix/share/nvim/site
  start=(nvim --headless -u NONE -i NONE -n)
fi

# errextract as the editor finds it on PATH, counting its runs in $scratch/runs.
mkdir "$scratch/bin"
cat >"$scratch/bin/errextract" <<SCRIPT
#!/bin/sh
echo run >>"$scratch/runs"
exec "$scratch/prefix/bin/errextract" "\$@"
SCRIPT
chmod +x "$scratch/bin/errextract"

# Helpers for the scenarios: Say() adds lines, or lists of lines, to the result; Entries() is
# the location list.
cat >"$scratch/helpers.vim" <<'VIM'
let g:result = []
function! Say(...) abort
  for l:said in a:000
    let g:result += type(l:said) == v:t_list ? l:said : [l:said]
  endfor
endfunction
function! Entries() abort
  return map(getloclist(0), {_, e -> fnamemodify(bufname(e.bufnr), ':p') . '|' . e.lnum
        \ . '|' . e.col . '|' . e.type . '|' . e.text})
endfunction
function! Runs() abort
  return len(readfile($SCRATCH . '/runs'))
endfunction
VIM

# run_scenario: runs the Vim script on standard input in the editor, from elsewhere/, and
# leaves what it said in $scratch/result.
run_scenario() {
  cat >"$scratch/scenario.vim"
  rm -f "$scratch/result"
  local editor_status=0
  : >"$scratch/runs"
  (cd "$root/elsewhere" && PATH="$scratch/bin:$PATH" SCRATCH=$scratch ROOT=$root \
    timeout 60 "${start[@]}" --cmd "set packpath=$packpath" -c 'packadd errextract' \
    -c "source $scratch/helpers.vim" \
    -c "try | source $scratch/scenario.vim | catch | call Say('error: ' . v:exception) | endtry" \
    -c "call writefile(g:result, '$scratch/result')" -c 'qall!') </dev/null \
    >"$scratch/editor-output" 2>&1 || editor_status=$?
  if [[ ! -f $scratch/result ]]; then
    echo "$editor ended (status $editor_status) before it wrote a result; it printed:"
    cat "$scratch/editor-output"
  fi
}

vim_type() { sed 's/|error|/|e|/; s/|warning|/|w|/; s/|note|/|n|/'; }

for source in gnu.c msvc.c original.c; do
  run_scenario <<VIM
edit ../src/$source
Errextract
call Say(Entries())
call Say('windows=' . winnr('\$') . ' here=' . expand('%:t'))
VIM
  { expected_entries "$source" "$root" | vim_type; echo "windows=2 here=$source"; } \
    >"$scratch/expected"
  check "$editor: :Errextract lists $source's entries and opens the location window"
done

run_scenario <<'VIM'
edit ../src/gnu.c
Errextract
edit ../nolog/lost.c
messages clear
Errextract
call Say('entries=' . len(getloclist(0)), 'windows=' . winnr('$'))
call Say(trim(execute('1messages')))
VIM
printf '%s\n' entries=0 windows=1 "Cannot access log file: $root/nolog/PROJECT.LOG" \
  >"$scratch/expected"
check "$editor: without a log, errextract's message shows and the list is emptied"

# The log and its directory are dated in the past, so that a reading of them is trusted.
set_in_the_past() { touch -d "-$1 seconds" "$root/src/PROJECT.LOG" "$root/src"; }
set_in_the_past 60
run_scenario <<'VIM'
edit ../src/msvc.c
Errextract
doautocmd CursorHold
doautocmd BufEnter
call Say('runs=' . Runs())
call writefile(['====> Compiling MSVC.C', 'msvc.c(7,3): warning C4189: rebuilt'],
      \ $ROOT . '/src/PROJECT.LOG.new')
call rename($ROOT . '/src/PROJECT.LOG.new', $ROOT . '/src/PROJECT.LOG')
call system('touch -d "-30 seconds" "$ROOT/src/PROJECT.LOG" "$ROOT/src"')
doautocmd BufEnter
call Say(Entries(), 'runs=' . Runs())
doautocmd FocusGained
call Say('runs=' . Runs())
VIM
printf '%s\n' runs=1 "$root/src/msvc.c|7|3|w|C4189: rebuilt" runs=2 runs=2 >"$scratch/expected"
check "$editor: the list follows the log: read again when it changed, not when it did not"

# Just written, the log may change again within its second, unseen by its time.
make_editor_fixture "$root"
run_scenario <<'VIM'
edit ../src/msvc.c
Errextract
doautocmd BufEnter
call Say('runs=' . Runs())
VIM
echo runs=2 >"$scratch/expected"
check "$editor: a log read in the second it was written is read again at the next look"

run_scenario <<'VIM'
let g:errextract_auto = 1
edit ../src/original.c
call Say(len(getloclist(0)) . ' entries, windows=' . winnr('$'))
messages clear
edit ../nolog/lost.c
call Say(len(getloclist(0)) . ' entries, quiet=' . (execute('messages') !~# 'Cannot access'))
VIM
printf '%s\n' '3 entries, windows=1' '0 entries, quiet=1' >"$scratch/expected"
check "$editor: g:errextract_auto fills the list of every buffer opened, quietly"

run_scenario <<'VIM'
help :Errextract
call Say(expand('%:t') . ' ' . &filetype . ' ' . getline('.'))
VIM
grep -F '*:Errextract*' "$packpath/pack/errextract/opt/errextract/doc/errextract.txt" |
  sed 's/^/errextract.txt help /' >"$scratch/expected"
check "$editor: :help finds the plugin's tags"

if [[ $editor == vim ]]; then
  # The installed tags are what :helptags makes of the installed help.
  cp -r "$packpath/pack/errextract/opt/errextract/doc" "$scratch/doc"
  rm "$scratch/doc/tags"
  "${start[@]}" -c "helptags $scratch/doc" -c 'qall!' </dev/null
  cp "$scratch/doc/tags" "$scratch/expected"
  cp "$packpath/pack/errextract/opt/errextract/doc/tags" "$scratch/result"
  check "vim: the help's tags are the ones :helptags makes"
else
  run_scenario <<'VIM'
edit ../src/gnu.c
Errextract
call Say(map(luaeval('vim.diagnostic.get(0, {namespace = vim.api.nvim_get_namespaces().errextract})'),
      \ {_, d -> (d.lnum + 1) . '|' . d.col . '|' . luaeval('vim.diagnostic.severity[_A]', d.severity)
      \ . '|' . d.message . '|' . d.source}))
call rename($ROOT . '/src/PROJECT.LOG', $ROOT . '/src/PROJECT.LOG.gone')
Errextract
call Say('after a failure: ' . len(luaeval('vim.diagnostic.get(0)')))
VIM
  expected_entries gnu.c "$root" | grep "^$root/src/gnu.c|" |
    awk -F'|' 'BEGIN { OFS = "|"; split("error ERROR warning WARN note INFO", names, " ")
                       for (i = 1; i < 6; i += 2) severity[names[i]] = names[i + 1] }
               { print $2, ($3 > 0 ? $3 - 1 : 0), severity[$4], $5, "errextract" }' >"$scratch/expected"
  echo "after a failure: 0" >>"$scratch/expected"
  check "nvim: the file's own entries are its diagnostics, with their severities"
fi

report "$editor plugin"
