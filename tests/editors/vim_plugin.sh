#!/usr/bin/env bash
# Runs the installed Vim plugin in a headless Vim or Neovim, started with nothing but the
# install tree's package path, on the fixture's logs in each message form, opened from another
# current directory: nothing read before first use, 'cpo' left alone, the location list with
# its chains, the missing log's message, the refresh after the log changed (in the
# background), g:errextract_auto, the help, and in Neovim the diagnostics from errextract-lsp.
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

# errextract-lsp as the editor finds it on PATH, counting its runs in $scratch/runs.
mkdir "$scratch/bin"
cat >"$scratch/bin/errextract-lsp" <<SCRIPT
#!/bin/sh
echo run >>"$scratch/runs"
echo \$\$ >>"$scratch/pids"
exec "$scratch/prefix/bin/errextract-lsp" "\$@"
SCRIPT
chmod +x "$scratch/bin/errextract-lsp"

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
" Waits for the refreshes running in the background.
function! Settle() abort
  let l:waited = 0
  while errextract#pending() && l:waited < 20000
    sleep 10m
    let l:waited += 10
  endwhile
endfunction
VIM

# run_scenario: runs the Vim script on standard input in the editor, from elsewhere/, and
# leaves what it said in $scratch/result.
run_scenario() {
  cat >"$scratch/scenario.vim"
  rm -f "$scratch/result"
  local editor_status=0
  : >"$scratch/runs"
  : >"$scratch/pids"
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

run_scenario <<'VIM'
edit ../src/gnu.c
call Say('read before use: ' . exists('*errextract#show'))
set cpo+=C
Errextract
call Say('cpo=' . &cpo . ' entries=' . len(getloclist(0)))
VIM
printf '%s\n' 'read before use: 0' "cpo=$("${start[@]}" -c 'set cpo+=C' \
  -c 'call writefile([&cpo], "/dev/stdout")' -c 'qall!' </dev/null) entries=7" \
  >"$scratch/expected"
check "$editor: nothing is read before :Errextract, which works whatever 'cpo' holds"

for source in gnu.c msvc.c original.c; do
  run_scenario <<VIM
edit ../src/$source
Errextract
call Say(Entries())
call Say('windows=' . winnr('\$') . ' here=' . expand('%:t'))
VIM
  { expected_entries "$source" "$root" diagnostics.txt | vim_type
    echo "windows=2 here=$source"; } >"$scratch/expected"
  check "$editor: :Errextract lists $source's entries and chains and opens the location window"
done

# GCC's column after a tab and a UTF-8 character, as the byte that Vim's column counts.
printf 'int f(void) {\n\treturn "\xc3\xa9", totl;\n}\n' >"$root/src/tabbed.c"
printf '%s\n' '====> errextract-record /TABBED.C' \
  "tabbed.c:2:21: error: 'totl' undeclared (first use in this function)" >>"$root/src/PROJECT.LOG"
run_scenario <<'VIM'
edit ../src/tabbed.c
Errextract
lfirst
call Say(getline('.')[col('.') - 1 :])
VIM
echo 'totl;' >"$scratch/expected"
check "$editor: GCC's display column lands on its character"

# Where GCC marked a run that begins before its column, the list goes to the column, the
# operator here, not to the run's start.
printf 'struct S { int a; };\nint g(struct S s) {\n  return 1+s;\n}\n' >"$root/src/marked.c"
printf '%s\n' '====> errextract-record /MARKED.C' \
  "marked.c:3:11: error: invalid operands to binary + (have 'int' and 'struct S')" \
  '    3 |   return 1+s;' '      |          ~^~' >>"$root/src/PROJECT.LOG"
run_scenario <<'VIM'
edit ../src/marked.c
Errextract
lfirst
call Say(col('.') . ' ' . getline('.')[col('.') - 1 :])
VIM
echo '11 +s;' >"$scratch/expected"
check "$editor: the list goes to the compiler's column, not to the start of its marks"

# :ErrextractFix makes GCC's fixes of the message under the cursor, but not one whose line has
# changed since the build; the file fixed, GCC compiles it without a word.
make_fix_fixture "$root/fixes" "$scratch/prefix/bin/errextract-record"
run_scenario <<'VIM'
edit ../fixes/fixes.c
call search('strlen')
call setline(1, 'int f(void) { /* edited */')
ErrextractFix
call Say(getline(1), trim(execute('1messages')))
call setline(1, 'int f(void) {')
call cursor(1, 1)
call search('totl')
ErrextractFix
call search('strlen')
ErrextractFix
call Say(trim(execute('1messages')), getline(1, '$'))
write
VIM
{ echo 'int f(void) { /* edited */'
  echo 'errextract: line 1 has changed since the build: the fix is not made'
  echo "errextract: Insert '#include <string.h>'"
  echo "$fixed_fixture"; } >"$scratch/expected"
check "$editor: :ErrextractFix makes the fix under the cursor, none on an edited line"
(cd "$root/fixes" && gcc -Wall -c fixes.c -o /dev/null) >"$scratch/result" 2>&1
: >"$scratch/expected"
check "$editor: the fixed file compiles without a message"
rm -r "$root/fixes"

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

# In a project (a directory above with .git): :Errextract! lists every file's entries, and a
# header of another directory, without a log of its own, gets those of every log.
mkdir -p "$root/.git" "$root/include"
printf 'int far;\n' >"$root/include/far.h"
printf '#include "../include/far.h"\n' >"$root/src/far.c"
printf '%s\n' '====> errextract-record /FAR.C' 'In file included from far.c:1:' \
  '../include/far.h:1:5: error: far away' >>"$root/src/PROJECT.LOG"
run_scenario <<'VIM'
edit ../src/gnu.c
Errextract!
call Say(uniq(sort(map(getqflist(), {_, e -> fnamemodify(bufname(e.bufnr), ':t')}))))
call Say('quickfix=' . len(filter(range(1, winnr('$')), {_, w -> getwinvar(w, '&buftype') ==# 'quickfix'})))
edit ../include/far.h
Errextract
call Say(Entries()[0])
VIM
printf '%s\n' far.c far.h gnu.c gnu.h marked.c msvc.c original.c tabbed.c quickfix=1 \
  "$root/include/far.h|1|5|e|far away" >"$scratch/expected"
check "$editor: :Errextract! lists the whole project, and a header far from its log gets its entries"
rm -r "$root/.git"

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
call Settle()
call Say(Entries(), 'runs=' . Runs())
doautocmd FocusGained
call Settle()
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
call Settle()
call Say('runs=' . Runs())
VIM
echo runs=2 >"$scratch/expected"
check "$editor: a log read in the second it was written is read again at the next look"

run_scenario <<'VIM'
let g:errextract_auto = 1
edit ../src/original.c
call Settle()
call Say(len(getloclist(0)) . ' entries, windows=' . winnr('$'))
messages clear
edit ../nolog/lost.c
call Settle()
call Say(len(getloclist(0)) . ' entries, quiet=' . (execute('messages') !~# 'Cannot access'))
VIM
printf '%s\n' '3 entries, windows=1' '0 entries, quiet=1' >"$scratch/expected"
check "$editor: g:errextract_auto fills the list of every buffer opened, quietly"

# A help buffer by its 'buftype', which :help sets itself: its 'filetype' may come from the
# file's modeline, which Vim ignores for root and users may turn off, as here.
run_scenario <<'VIM'
set nomodeline
help :Errextract
call Say(expand('%:t') . ' ' . &buftype . ' ' . getline('.'))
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
  # The diagnostics come from errextract-lsp, started for C buffers; after a rebuild, the
  # server's own look at the log brings the new ones.
  run_scenario <<'VIM'
edit ../src/gnu.c
set filetype=c
lua vim.wait(20000, function() return #vim.diagnostic.get(0) > 0 end, 20)
function! Diagnostics() abort
  return map(luaeval('vim.diagnostic.get(0)'), {_, d -> (d.lnum + 1) . '|' . d.col . '|'
        \ . luaeval('vim.diagnostic.severity[_A]', d.severity) . '|' . d.message . '|' . d.source})
endfunction
call Say(Diagnostics())
call writefile(['====> errextract-record /GNU.C', 'gnu.c:7:3: warning: rebuilt'],
      \ $ROOT . '/src/PROJECT.LOG.new')
call rename($ROOT . '/src/PROJECT.LOG.new', $ROOT . '/src/PROJECT.LOG')
lua vim.wait(20000, function() return #vim.diagnostic.get(0) == 1 end, 20)
call Say(Diagnostics())
VIM
  expected_entries gnu.c "$root" diagnostics.txt | grep "^$root/src/gnu.c|" | grep -v '|note|' |
    awk -F'|' 'BEGIN { OFS = "|"; split("error ERROR warning WARN note INFO", names, " ")
                       for (i = 1; i < 6; i += 2) severity[names[i]] = names[i + 1] }
               { print $2, ($3 > 0 ? $3 - 1 : 0), severity[$4], $5, "errextract" }' |
    sed 's/ \[-Wunused-variable\]|/|/' >"$scratch/expected"
  echo "7|2|WARN|rebuilt|errextract" >>"$scratch/expected"
  check "nvim: errextract-lsp's diagnostics, followed as the log is rewritten"

  # :ErrextractStop ends the project's server, :ErrextractRestart starts a new one, started
  # with vim.lsp.start where Neovim has it and without a deprecation message in any version.
  run_scenario <<'VIM'
lua << LUA
  if vim.lsp.start ~= nil then
    local start = vim.lsp.start
    vim.lsp.start = function(...)
      vim.g.started_with_start = true
      return start(...)
    end
  end
LUA
" The servers started whose process has not ended.
function! Alive() abort
  return len(filter(readfile($SCRATCH . '/pids'), {_, pid -> filereadable('/proc/' . pid . '/stat')
        \ && split(readfile('/proc/' . pid . '/stat')[0])[2] !=# 'Z'}))
endfunction
function! Wait(condition) abort
  call luaeval('vim.wait(20000, function() return vim.fn.eval(_A) == 1 end, 20)', a:condition)
endfunction
edit ../src/gnu.c
set filetype=c
call Wait('len(v:lua.vim.diagnostic.get(0)) > 0')
call Say('started: alive=' . Alive() . ' started=' . len(readfile($SCRATCH . '/pids')))
ErrextractStop
call Wait('Alive() == 0')
call Say('stopped: alive=' . Alive() . ' diagnostics=' . len(luaeval('vim.diagnostic.get(0)')))
ErrextractRestart
call Wait('Alive() == 1 && len(v:lua.vim.diagnostic.get(0)) > 0')
call Say('restarted: alive=' . Alive() . ' started=' . len(readfile($SCRATCH . '/pids'))
      \ . ' diagnostics=' . (len(luaeval('vim.diagnostic.get(0)')) > 0))
ErrextractRestart
call Wait('Alive() == 1 && len(readfile($SCRATCH . "/pids")) == 3')
call Say('again: alive=' . Alive() . ' started=' . len(readfile($SCRATCH . '/pids')))
call Say('vim.lsp.start used: ' . (has('nvim-0.8') == get(g:, 'started_with_start', v:false)))
call Say('deprecated: ' . (execute('messages') =~? 'deprecat'))
VIM
  printf '%s\n' 'started: alive=1 started=1' 'stopped: alive=0 diagnostics=0' \
    'restarted: alive=1 started=2 diagnostics=1' 'again: alive=1 started=3' \
    'vim.lsp.start used: 1' 'deprecated: 0' >"$scratch/expected"
  check "nvim: :ErrextractStop ends the server, :ErrextractRestart starts it again, nothing deprecated"

  # The project is the directory above that holds .git: every source its log names has its
  # diagnostics, opened or not.
  mkdir "$root/.git"
  sed "s|@ROOT@|$root|g" "$editor_fixture/PROJECT.LOG" >"$root/src/PROJECT.LOG"
  run_scenario <<'VIM'
edit ../src/gnu.c
set filetype=c
lua << LUA
  local function count()
    local buffer = vim.fn.bufnr(vim.env.ROOT .. '/src/msvc.c')
    return buffer == -1 and 0 or #vim.diagnostic.get(buffer)
  end
  vim.wait(20000, function() return count() > 0 end, 20)
  vim.g.msvc_diagnostics = count()
LUA
call Say(bufloaded($ROOT . '/src/msvc.c') ? 'loaded' : 'not loaded')
call Say(g:msvc_diagnostics > 0)
VIM
  printf '%s\n' 'not loaded' 1 >"$scratch/expected"
  check "nvim: the whole project's diagnostics, for files never opened"

  # GCC's fixes as the server's code actions, asked for through the client and made with its
  # own apply_workspace_edit: the include's, then, once the diagnostics have moved down with the
  # line it added, the misspelt name's.
  make_fix_fixture "$root/fixes" "$scratch/prefix/bin/errextract-record"
  run_scenario <<'VIM'
edit ../fixes/fixes.c
set filetype=c
lua << LUA
  vim.wait(20000, function() return #vim.diagnostic.get(0) >= 2 end, 20)
  local client = vim.lsp.get_active_clients({ name = 'errextract' })[1]
  for _, wanted in ipairs({ 'strlen', 'totl' }) do
    local line = vim.fn.search(wanted, 'w') - 1
    local diagnostics
    vim.wait(20000, function()
      diagnostics = vim.tbl_filter(function(d)
        return d.message:find(wanted, 1, true) ~= nil
      end, vim.lsp.diagnostic.get_line_diagnostics(0, line))
      return #diagnostics > 0
    end, 20)
    local answers = vim.lsp.buf_request_sync(0, 'textDocument/codeAction', {
      textDocument = vim.lsp.util.make_text_document_params(),
      range = diagnostics[1].range,
      context = { diagnostics = diagnostics },
    }, 10000)
    local action = answers[client.id].result[1]
    vim.fn.Say(action.title)
    vim.lsp.util.apply_workspace_edit(action.edit, client.offset_encoding)
  end
LUA
call Say(getline(1, '$'))
VIM
  { echo "Insert '#include <string.h>'"
    echo "Replace with 'total'"
    echo "$fixed_fixture"; } >"$scratch/expected"
  check "nvim: the compiler's fixes as code actions, made by the client"

  # The include's fix chosen in vim.lsp.buf.code_action's menu, then, once the diagnostics have
  # moved down with the line it added, asked for there again: not offered, not made twice.
  run_scenario <<'VIM'
edit ../fixes/fixes.c
set filetype=c
lua << LUA
  local offered
  vim.ui.select = function(items, options, choose)
    offered = {}
    for _, item in ipairs(items) do
      offered[#offered + 1] = (options.format_item(item))
    end
    choose(items[1])
  end
  local notify = vim.notify
  vim.notify = function(message, ...)
    if message:find('No code actions', 1, true) then
      offered = { 'none' }
    end
    return notify(message, ...)
  end
  -- Neovim moves the diagnostics with the edits by itself: the line the server published is
  -- the one that tells the server has seen the edit.
  local published = {}
  local publish = vim.lsp.handlers['textDocument/publishDiagnostics']
  vim.lsp.handlers['textDocument/publishDiagnostics'] = function(error, result, ...)
    published = result.diagnostics
    return publish(error, result, ...)
  end
  for _, line in ipairs({ 3, 4 }) do
    vim.wait(20000, function()
      return #vim.tbl_filter(function(d)
        return d.message:find('strlen', 1, true) ~= nil and d.range.start.line == line - 1
      end, published) > 0
    end, 20)
    vim.fn.cursor(line, 1)
    vim.fn.search('trlen', '', line)
    offered = nil
    vim.lsp.buf.code_action()
    vim.wait(20000, function() return offered ~= nil end, 20)
    vim.fn.Say(table.concat(offered or { 'no answer' }, ', '))
  end
LUA
call Say(getline(1, '$'))
VIM
  { echo "Insert '#include <string.h>'"
    echo none
    printf '#include <string.h>\n'
    cat "$root/fixes/fixes.c"; } >"$scratch/expected"
  check "nvim: a fix made with vim.lsp.buf.code_action is not offered again"
fi

report "$editor plugin"
