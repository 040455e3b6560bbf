#!/usr/bin/env bash
# A session with errextract-lsp as an editor's user has it: Neovim through the installed plugin,
# or Emacs through errextract-eglot, started with nothing but the install tree, on a small
# project built by GCC through errextract-record (errors in two sources and in a header, a
# warning in a directory of its own). With only one file opened: that file's diagnostics
# without an edit, and the whole build's in the files never opened; after a rebuild that fixes
# the header and one source, their errors gone from the open buffer and from the files never
# opened; then the editor's own ways of ending the server (Neovim's stop of the client and
# :qa, Emacs's eglot-shutdown) leave it ended by itself with status 0, and nothing is shown
# to the user but the editor's own lines. Then, in a session of its own, the diagnostics
# anchored to the text GCC compiled: an error's line edited and the edit undone, one change
# over a line that reads as before, the file changed on disk, reloaded and built again.
# Usage: editor_session.sh nvim|emacs CMAKE BUILD-DIRECTORY
set -euo pipefail
editor=$1
source "$(dirname "$0")/editor_fixture.sh"
command -v "$editor" >/dev/null || editor_missing "$editor"
command -v gcc >/dev/null || editor_missing gcc
scratch_install "$2" "$3"
root=$scratch/project
mkdir -p "$root/.git" "$root/src" "$root/lib" "$root/elsewhere"

# The project's build, as `build broken` or `build fixed`: the sources written, then compiled
# by GCC through the recorder, which writes src/PROJECT.LOG and lib/PROJECT.LOG; `build asis`
# compiles the sources as they are.
cat >"$scratch/build" <<SCRIPT
#!/bin/sh
set -e
cd "$root"
if [ "\$1" = broken ]; then
  printf 'static inline int twice(int x) { return x * 2 + header_mistake; }\n' >src/util.h
  printf 'void other(int *p) { *p = other_mistake; }\n' >src/other.c
elif [ "\$1" = fixed ]; then
  printf 'static inline int twice(int x) { return x * 2; }\n' >src/util.h
  printf 'void other(int *p) { *p = 1; }\n' >src/other.c
fi
if [ "\$1" != asis ]; then
  printf '#include "util.h"\n\nint main(void) { return twice(1) + missing_name; }\n' >src/main.c
  printf 'void more(void) { int unused_here; }\n' >lib/more.c
fi
for source in src/main.c src/other.c lib/more.c; do
  (cd "\$(dirname "\$source")" &&
    LC_ALL=C "$scratch/prefix/bin/errextract-record" gcc -Wall -c "\$(basename "\$source")" \
      -o /dev/null >/dev/null 2>&1) || true
done
SCRIPT

# The editors see the diagnostics as FILE|LINE|SEVERITY|NAME, FILE below the project, NAME the
# first name the message quotes: the header's error shows in it and at main.c's #include.
cat >"$scratch/whole-build" <<'TEXT'
lib/more.c|1|warning|unused_here
src/main.c|1|error|header_mistake
src/main.c|3|error|missing_name
src/other.c|1|error|other_mistake
src/util.h|1|error|header_mistake
TEXT
grep '^src/main\.c|' "$scratch/whole-build" >"$scratch/opened"
grep -v -e header_mistake -e other_mistake "$scratch/whole-build" >"$scratch/rebuilt"
# main.c's diagnostics, anchored to the text GCC compiled: its call's line edited, then the
# edit undone with no build; lines 2 and 3 replaced at once by the same call's line between two
# new ones, then a line added on top; main.c rewritten on disk (two lines on top, another name),
# reloaded by the editor and built again.
printf '%s\n' 'src/main.c|1|error|header_mistake' >"$scratch/edited"
cp "$scratch/opened" "$scratch/undone"
printf '%s\n' 'src/main.c|2|error|header_mistake' 'src/main.c|4|error|missing_name' \
  >"$scratch/replaced"
printf '%s\n' 'src/main.c|3|error|header_mistake' 'src/main.c|5|error|renamed_name' \
  >"$scratch/reloaded"
printf '/* checked out */\n/* again */\n#include "util.h"\n\nint main(void) { return twice(1) + renamed_name; }\n' \
  >"$scratch/checked-out.c"

# errextract-lsp as the editor finds it on PATH. It runs in a session of its own, so that the
# status it ends with is recorded in $scratch/status however the editor ends or kills the
# process it started.
mkdir "$scratch/bin"
cat >"$scratch/bin/errextract-lsp" <<SCRIPT
#!/bin/sh
exec setsid -w sh -c '"\$0" "\$@"; status=\$?; echo \$status >>"$scratch/status"; exit \$status' \
  "$scratch/prefix/bin/errextract-lsp" "\$@"
SCRIPT
chmod +x "$scratch/bin/errextract-lsp"

# run_session FILE: builds the broken project, then runs the editor on the script FILE (Lua
# for Neovim, Emacs Lisp for Emacs) from elsewhere/, which ends the editor itself; its results
# are the files it writes in $scratch, what it printed is $scratch/shown, and the server's
# status is waited for.
run_session() {
  sh "$scratch/build" broken
  rm -f "$scratch/status" "$scratch"/result-*
  local editor_status=0
  if [[ $editor == nvim ]]; then
    (cd "$root/elsewhere" && PATH="$scratch/bin:$PATH" SCRATCH=$scratch ROOT=$root \
      timeout 120 nvim --headless -u NONE -i NONE -n \
      --cmd "set packpath=$scratch/prefix/share/nvim/site" -c 'packadd errextract' \
      -c "luafile $1" -c 'qall!') </dev/null >"$scratch/shown" 2>&1 || editor_status=$?
  else
    (cd "$root/elsewhere" && PATH="$scratch/bin:$PATH" SCRATCH=$scratch ROOT=$root \
      timeout 120 emacs --batch -Q -L "$scratch/prefix/share/emacs/site-lisp" -l "$1") \
      </dev/null >"$scratch/shown" 2>&1 || editor_status=$?
  fi
  ((editor_status == 0)) || echo "$editor ended with status $editor_status"
  # The server ends when the editor is gone at the latest, its input closed.
  local waited=0
  while [[ ! -s $scratch/status ]] && ((waited < 100)); do
    sleep 0.1
    waited=$((waited + 1))
  done
}

# check_result NAME EXPECTED DESCRIPTION: what the editor wrote in result-NAME is EXPECTED.
check_result() {
  printf '%s\n' "$2" >"$scratch/expected"
  if [[ -f $scratch/result-$1 ]]; then
    cp "$scratch/result-$1" "$scratch/result"
  else
    echo "(nothing written)" >"$scratch/result"
  fi
  check "$3"
}

# check_ended HOW: the server ended once, by itself, with status 0, and nothing was shown but
# the editor's own lines.
# What a session wrote, as each editor's user sees it: the file $1 (opened, visited) at once, the
# whole build with only that one, the files never $1 left unloaded, and a fixing rebuild.
check_session_results() {
  check_result opened "$(cat "$scratch/opened")" \
    "$editor: the one file $1 has its diagnostics without an edit"
  check_result whole-build "$(cat "$scratch/whole-build")" \
    "$editor: the whole build's diagnostics, with one file $1"
  check_result loaded $'lib/more.c not loaded\nsrc/other.c not loaded\nsrc/util.h not loaded' \
    "$editor: the files never $1 are not loaded to show them"
  check_result rebuilt "$(cat "$scratch/rebuilt")" \
    "$editor: a rebuild's fixes clear the open buffer's errors and those of files never $1"
}

check_ended() {
  { cat "$scratch/status" 2>/dev/null || echo "(still running)"; } >"$scratch/result"
  echo 0 >"$scratch/expected"
  check "$editor: $1 ends the server, which exits with status 0"
  # Emacs tells of the connection and of its end; a jsonrpc line of an exit status is
  # Emacs's own: Emacs 28 ends the process at once after `exit`, whatever the server does.
  grep -v -E '^\[eglot\] (Connected!|Asking .* politely to terminate)|^\[jsonrpc\] Server exited with status [0-9]+$' \
    "$scratch/shown" >"$scratch/result" || true
  : >"$scratch/expected"
  check "$editor: nothing is shown to the user up to $1 and after it"
}

if [[ $editor == nvim ]]; then
  cat >"$scratch/session.lua" <<'LUA'
local scratch, root = vim.env.SCRATCH, vim.env.ROOT
local severities = { 'error', 'warning', 'note', 'hint' }
-- Every diagnostic the editor holds, in every buffer, loaded or not, as the lines above.
local function diagnostics(buffer)
  local lines = {}
  for _, diagnostic in ipairs(vim.diagnostic.get(buffer)) do
    local file = vim.api.nvim_buf_get_name(diagnostic.bufnr)
    lines[#lines + 1] = string.format('%s|%d|%s|%s', file:sub(#root + 2), diagnostic.lnum + 1,
      severities[diagnostic.severity], diagnostic.message:match("'([^']*)'") or diagnostic.message)
  end
  table.sort(lines)
  return lines
end
local function wait_for(name, buffer)
  local wanted = table.concat(vim.fn.readfile(scratch .. '/' .. name), '\n')
  vim.wait(10000, function() return table.concat(diagnostics(buffer), '\n') == wanted end, 20)
  vim.fn.writefile(diagnostics(buffer), scratch .. '/result-' .. name)
end
local get_clients = vim.lsp.get_clients or vim.lsp.get_active_clients

vim.cmd('edit ' .. vim.fn.fnameescape(root .. '/src/main.c'))
vim.bo.filetype = 'c'
wait_for('opened', 0)
if vim.env.END == 'quit' then
  vim.cmd('qall')
end
wait_for('whole-build')
local loaded = {}
for _, file in ipairs({ 'lib/more.c', 'src/other.c', 'src/util.h' }) do
  loaded[#loaded + 1] = file .. ' ' .. (vim.fn.bufloaded(root .. '/' .. file) == 1 and 'loaded' or 'not loaded')
end
vim.fn.writefile(loaded, scratch .. '/result-loaded')
vim.fn.system({ 'sh', scratch .. '/build', 'fixed' })
wait_for('rebuilt')

-- The client's own stop: Client:stop() from Neovim 0.11 on, vim.lsp.stop_client() before.
local client = get_clients({ name = 'errextract' })[1]
if client ~= nil then
  if vim.fn.has('nvim-0.11') == 1 then
    client:stop()
  else
    vim.lsp.stop_client(client.id)
  end
end
vim.wait(10000, function() return vim.fn.filereadable(scratch .. '/status') == 1 end, 20)
vim.wait(10000, function() return #get_clients({ name = 'errextract' }) == 0 end, 20)
vim.fn.writefile({ #get_clients({ name = 'errextract' }) .. ' clients' }, scratch .. '/result-clients')
vim.cmd('qall')
LUA
  END=stop run_session "$scratch/session.lua"
  check_session_results opened
  check_result clients '0 clients' "nvim: the client's stop ends the client"
  check_ended "the client's stop"
  END=quit run_session "$scratch/session.lua"
  check_ended ":qall"
  { sed '/^vim.cmd(.edit /,$d' "$scratch/session.lua"
    cat <<'LUA'
vim.cmd('edit ' .. vim.fn.fnameescape(root .. '/src/main.c'))
vim.bo.filetype = 'c'
wait_for('opened', 0)
vim.api.nvim_win_set_cursor(0, { 3, 0 })
vim.cmd('normal! i ')
wait_for('edited', 0)
vim.cmd('undo')
wait_for('undone', 0)
local call = vim.api.nvim_buf_get_lines(0, 2, 3, true)[1]
vim.api.nvim_buf_set_lines(0, 1, -1, true, { '/* two */', call, '/* four */' })
vim.api.nvim_buf_set_lines(0, 0, 0, true, { '/* top */' })
wait_for('replaced', 0)
vim.fn.writefile(vim.fn.readfile(scratch .. '/checked-out.c'), root .. '/src/main.c')
vim.cmd('edit!')
vim.fn.system({ 'sh', scratch .. '/build', 'asis' })
wait_for('reloaded', 0)
LUA
  } >"$scratch/anchored.lua"
  run_session "$scratch/anchored.lua"
else
  cat >"$scratch/session.el" <<'ELISP'
;; Where Debian's site start-up, which -Q leaves out, finds its elpa- packages; Emacs 30 has
;; eglot of its own.
(add-to-list 'package-directory-list "/usr/share/emacs/site-lisp/elpa")
(package-initialize)
(require 'errextract)
(defvar session-scratch (getenv "SCRATCH"))
(defvar session-root (file-name-as-directory (getenv "ROOT")))
(defun session-line (file line type text)
  (format "%s|%d|%s|%s" (file-relative-name file session-root) line
          (cdr (assq type '((eglot-error . "error") (eglot-warning . "warning")
                            (eglot-note . "note"))))
          (if (string-match "'\\([^']*\\)'" text) (match-string 1 text) text)))
(defun session-diagnostics (&optional buffer-only)
  "The diagnostics of the visited buffers, and unless BUFFER-ONLY of the files not visited."
  (let ((lines nil))
    (dolist (buffer (buffer-list))
      (when (and (buffer-file-name buffer) (buffer-local-value 'flymake-mode buffer))
        (with-current-buffer buffer
          (dolist (diagnostic (flymake-diagnostics))
            (push (session-line (buffer-file-name) (line-number-at-pos (flymake-diagnostic-beg diagnostic))
                                (flymake-diagnostic-type diagnostic) (flymake-diagnostic-text diagnostic))
                  lines)))))
    (unless buffer-only
      (dolist (entry flymake-list-only-diagnostics)
        (dolist (diagnostic (cdr entry))
          (push (session-line (car entry) (car (flymake-diagnostic-beg diagnostic))
                              (flymake-diagnostic-type diagnostic) (flymake-diagnostic-text diagnostic))
                lines))))
    (sort lines #'string<)))
(defun session-read (name)
  (with-temp-buffer
    (insert-file-contents (expand-file-name name session-scratch))
    (split-string (buffer-string) "\n" t)))
(defun session-write (name lines)
  (with-temp-file (expand-file-name (concat "result-" name) session-scratch)
    (dolist (line lines) (insert line "\n"))))
(defun session-wait (predicate)
  (let ((deadline (+ (float-time) 10)))
    ;; read-event, unlike accept-process-output, also takes the file watch's events.
    (while (and (not (funcall predicate)) (< (float-time) deadline))
      (read-event nil nil 0.05))))
(defun session-wait-for (name &optional buffer-only)
  (let ((wanted (session-read name)))
    (session-wait (lambda () (equal (session-diagnostics buffer-only) wanted)))
    (session-write name (session-diagnostics buffer-only))))

(find-file (expand-file-name "src/main.c" session-root))
(errextract-eglot)
(session-wait-for "opened" t)
(session-wait-for "whole-build")
(session-write "loaded" (mapcar (lambda (file)
                                  (format "%s %s" file (if (get-file-buffer (expand-file-name file session-root))
                                                           "loaded" "not loaded")))
                                '("lib/more.c" "src/other.c" "src/util.h")))
(call-process "sh" nil nil nil (expand-file-name "build" session-scratch) "fixed")
(session-wait-for "rebuilt")
;; What eglot-shutdown signals is what the user would see of it.
(condition-case problem
    (eglot-shutdown (eglot-current-server))
  (error (message "eglot-shutdown: %S" problem)))
(session-wait (lambda () (file-exists-p (expand-file-name "status" session-scratch))))
(session-write "servers" (list (format "%d servers" (length (seq-filter #'process-live-p (process-list))))))
ELISP
  run_session "$scratch/session.el"
  check_session_results visited
  check_result servers '0 servers' "emacs: eglot-shutdown leaves no process running"
  check_ended "eglot-shutdown"
  # Eglot sends the changes when Emacs is idle, which a batch Emacs never is.
  { sed '/^(find-file /,$d' "$scratch/session.el"
    cat <<'ELISP'
(find-file (expand-file-name "src/main.c" session-root))
(errextract-eglot)
(session-wait-for "opened" t)
(goto-char (point-min))
(forward-line 2)
(undo-boundary)
(insert " ")
(undo-boundary)
(eglot--signal-textDocument/didChange)
(session-wait-for "edited" t)
(undo)
(eglot--signal-textDocument/didChange)
(session-wait-for "undone" t)
;; One change, replace-match's, over lines 2 and 3.
(goto-char (point-min))
(re-search-forward "^\n\\(.*\\)\n")
(replace-match "/* two */\n\\1\n/* four */\n" t)
(goto-char (point-min))
(insert "/* top */\n")
(eglot--signal-textDocument/didChange)
(session-wait-for "replaced" t)
(copy-file (expand-file-name "checked-out.c" session-scratch)
           (expand-file-name "src/main.c" session-root) t)
;; As auto-revert-mode reverts a buffer whose file changed.
(revert-buffer t t t)
(call-process "sh" nil nil nil (expand-file-name "build" session-scratch) "asis")
(session-wait-for "reloaded" t)
ELISP
  } >"$scratch/anchored.el"
  run_session "$scratch/anchored.el"
fi

check_result edited "$(cat "$scratch/edited")" "$editor: an edit of an error's line hides the error"
check_result undone "$(cat "$scratch/undone")" "$editor: the edit undone, the error is back at its line"
check_result replaced "$(cat "$scratch/replaced")" \
  "$editor: one change over a line that reads as before keeps its error"
check_result reloaded "$(cat "$scratch/reloaded")" \
  "$editor: a file changed on disk, reloaded and built again shows the build's errors"

report "$editor session"
