#!/usr/bin/env bash
# Runs the installed errextract.el in a batch Emacs that has nothing on its load path but the
# install tree's site-lisp, on the fixture's logs in each message form, from another current
# directory: M-x errextract stepped through with next-error, the missing log's message, the
# Flymake backend's reports, and errextract-flymake-mode following a rewritten log.
# Usage: emacs_package.sh CMAKE BUILD-DIRECTORY
set -euo pipefail
source "$(dirname "$0")/editor_fixture.sh"
command -v emacs >/dev/null || editor_missing emacs
scratch_install "$1" "$2"
root=$scratch/project

# The installed file compiles without a warning.
cp "$scratch/prefix/share/emacs/site-lisp/errextract.el" "$scratch/compiled.el"
if emacs --batch -Q --eval '(setq byte-compile-error-on-warn t)' -f batch-byte-compile \
  "$scratch/compiled.el" >"$scratch/compile-output" 2>&1; then
  echo "ok: emacs: errextract.el compiles without warnings"
else
  cat "$scratch/compile-output"
  echo "FAIL: emacs: errextract.el compiles without warnings"
  failures=$((failures + 1))
fi
checks=$((checks + 1))

# The installed autoloads are those that update-file-autoloads makes of the cookies.
autoloads_of() {
  emacs --batch -Q --eval "(with-temp-buffer (insert-file-contents \"$1\")
    (condition-case nil (while t (let ((form (read (current-buffer))))
      (when (eq (car-safe form) 'autoload)
        (princ (format \"%s %s\n\" (cadr (cadr form)) (nth 4 form))))))
      (end-of-file nil)))"
}
site_lisp=$scratch/prefix/share/emacs/site-lisp
cp "$site_lisp/errextract.el" "$scratch/generate.el"
printf ';;; generated.el\n\f\n;;; generated.el ends here\n' >"$scratch/generated.el"
emacs --batch -Q --eval "(progn (require 'autoload) (update-file-autoloads
  \"$scratch/generate.el\" t \"$scratch/generated.el\"))" >/dev/null 2>&1
autoloads_of "$scratch/generated.el" >"$scratch/expected"
autoloads_of "$site_lisp/errextract-autoloads.el" >"$scratch/result"
check "emacs: errextract-autoloads.el holds the autoloads of errextract.el's cookies"
make_editor_fixture "$root"

# Helpers for the scenarios: (errextract-test-say FORMAT ARGS...) adds a line to the result;
# (errextract-test-wait PREDICATE) waits up to 20 seconds for it to hold.
cat >"$scratch/helpers.el" <<'ELISP'
(require 'errextract)
(defvar errextract-test-lines nil)
(defun errextract-test-say (format-string &rest arguments)
  (push (apply #'format format-string arguments) errextract-test-lines))
(defun errextract-test-wait (predicate)
  (let ((deadline (+ (float-time) 20)))
    ;; read-event, unlike accept-process-output, also takes the file watch's events.
    (while (and (not (funcall predicate)) (< (float-time) deadline))
      (read-event nil nil 0.05))))
(defun errextract-test-finish ()
  (with-temp-file (getenv "RESULT")
    (dolist (line (reverse errextract-test-lines))
      (insert line "\n"))))
ELISP

# run_scenario: runs the Emacs Lisp on standard input, from elsewhere/, and leaves what it
# said in $scratch/result.
run_scenario() {
  cat >"$scratch/scenario.el"
  rm -f "$scratch/result"
  local editor_status=0
  (cd "$root/elsewhere" && PATH="$scratch/prefix/bin:$PATH" RESULT=$scratch/result ROOT=$root \
    timeout 120 emacs --batch -Q -L "$scratch/prefix/share/emacs/site-lisp" \
    -l "$scratch/helpers.el" \
    --eval "(condition-case problem (load \"$scratch/scenario.el\" nil t)
              (error (errextract-test-say \"error: %S\" problem)))" \
    -f errextract-test-finish) </dev/null >"$scratch/editor-output" 2>&1 || editor_status=$?
  if [[ ! -f $scratch/result ]]; then
    echo "emacs ended (status $editor_status) before it wrote a result; it printed:"
    cat "$scratch/editor-output"
  fi
}


for source in gnu.c msvc.c original.c; do
  run_scenario <<ELISP
(find-file "../src/$source")
(errextract)
(errextract-test-wait (lambda () (not (get-buffer-process "*errextract*"))))
(let ((compilation-skip-threshold 0))
  (condition-case nil
      (while t
        (next-error)
        (let ((message (with-current-buffer "*errextract*"
                         (get-text-property (point) 'compilation-message))))
          ;; The locus is shown in the selected window, not made the current buffer.
          (with-current-buffer (window-buffer)
            (goto-char (window-point))
            (errextract-test-say "%s|%d|%d|%d" (buffer-file-name) (line-number-at-pos)
                                 (1+ (current-column)) (compilation--message->type message)))))
    (error nil)))
ELISP
  # Without a column, next-error goes to the start of the line; a message at the locus of the
  # one before it is not visited again; the texts are not shown.
  expected_entries "$source" "$root" | awk -F'|' 'BEGIN { OFS = "|" }
    $1 "|" $2 "|" $3 != locus { locus = $1 "|" $2 "|" $3; print $1, $2, ($3 > 0 ? $3 : 1), $4 }' |
    sed 's/|error$/|2/; s/|warning$/|1/; s/|note$/|0/' >"$scratch/expected"
  check "emacs: M-x errextract visits $source's entries with next-error"
done

run_scenario <<'ELISP'
(find-file "../nolog/lost.c")
(errextract)
(errextract-test-wait (lambda () (not (get-buffer-process "*errextract*"))))
(with-current-buffer "*errextract*"
  (goto-char (point-min))
  (errextract-test-say "%s" (if (search-forward "Cannot access log file: " nil t)
                                (buffer-substring (match-beginning 0) (line-end-position))
                              (buffer-string))))
ELISP
echo "Cannot access log file: $root/nolog/PROJECT.LOG" >"$scratch/expected"
check "emacs: without a log, errextract's message is shown"

for source in gnu.c msvc.c; do
  run_scenario <<ELISP
(find-file "../src/$source")
(let ((reports nil))
  (errextract-flymake (lambda (diagnostics &rest _) (push diagnostics reports)))
  (errextract-test-wait (lambda () reports))
  (dolist (diagnostic (car reports))
    (let ((start (flymake-diagnostic-beg diagnostic)))
      (errextract-test-say "%d|%d|%s|%s" (line-number-at-pos start)
                           (save-excursion (goto-char start) (current-column))
                           (flymake-diagnostic-type diagnostic)
                           (flymake-diagnostic-text diagnostic))))
  (errextract-test-say "reports=%d" (length reports)))
ELISP
  # A diagnostic without a column starts at the line's first character, column 0 here.
  expected_entries "$source" "$root" diagnostics.txt | grep "^$root/src/$source|" |
    awk -F'|' 'BEGIN { OFS = "|" } { print $2, ($3 > 0 ? $3 - 1 : 0), ":" $4, $5 }' \
    >"$scratch/expected"
  echo "reports=1" >>"$scratch/expected"
  check "emacs: the Flymake backend reports $source's diagnostics and the notes in it"
done

run_scenario <<'ELISP'
(find-file "../nolog/lost.c")
(let ((reports nil))
  (errextract-flymake (lambda (diagnostics &rest _) (push (length diagnostics) reports)))
  (errextract-test-wait (lambda () reports))
  (errextract-test-say "reports=%S" reports))
ELISP
echo "reports=(0)" >"$scratch/expected"
check "emacs: without a log, the Flymake backend reports no entries"

# A check started while one runs overtakes it: the first never reports, not even when it is
# ended, which Flymake would take for an obsolete report.
run_scenario <<'ELISP'
(find-file "../src/gnu.c")
(let ((first nil) (second nil))
  (errextract-flymake (lambda (&rest _) (push t first)))
  (errextract-flymake (lambda (diagnostics &rest _) (push (length diagnostics) second)))
  (errextract-test-wait (lambda () second))
  (errextract-test-say "first=%d second=%S" (length first) second))
ELISP
echo "first=0 second=(6)" >"$scratch/expected"
check "emacs: a check that overtakes a running one is the only one to report"

make_editor_fixture "$root"
run_scenario <<'ELISP'
(find-file "../src/original.c")
(errextract-flymake-mode 1)
(errextract-test-say "hooked=%s flymake=%s"
                     (and (memq #'errextract-flymake flymake-diagnostic-functions) t)
                     flymake-mode)
(flymake-start)
(errextract-test-wait (lambda () (= (length (flymake-diagnostics)) 3)))
(errextract-test-say "before=%d" (length (flymake-diagnostics)))
;; A rebuild, as the recorder writes it: a new log renamed over the old one.
(let ((log (expand-file-name "PROJECT.LOG" default-directory)))
  (with-temp-file (concat log ".new")
    (insert "====> Compiling ORIGINAL.C\noriginal.c(7:3) : warning W1: rebuilt\n"))
  (rename-file (concat log ".new") log t))
(errextract-test-wait (lambda () (= (length (flymake-diagnostics)) 1)))
(dolist (diagnostic (flymake-diagnostics))
  (errextract-test-say "after=%d|%s|%s" (line-number-at-pos (flymake-diagnostic-beg diagnostic))
                       (flymake-diagnostic-type diagnostic) (flymake-diagnostic-text diagnostic)))
ELISP
printf '%s\n' "hooked=t flymake=t" before=3 "after=7|:warning|W1: rebuilt" >"$scratch/expected"
check "emacs: errextract-flymake-mode reads the log again when a build rewrites it"

# eglot, from Debian's elpa-eglot: errextract-lsp's diagnostics, the header's error on the
# #include line; published again after a rebuild, which eglot 1.9 does not see (a rename).
make_editor_fixture "$root"
run_scenario <<'ELISP'
;; Where Debian's site start-up, which -Q leaves out, finds its elpa- packages.
(add-to-list 'package-directory-list "/usr/share/emacs/site-lisp/elpa")
(package-initialize)
(find-file "../src/gnu.c")
(errextract-eglot)
(errextract-test-wait (lambda () (flymake-diagnostics)))
(defun errextract-test-diagnostics ()
  (sort (mapcar (lambda (diagnostic)
                  (format "%d|%s|%s" (line-number-at-pos (flymake-diagnostic-beg diagnostic))
                          (flymake-diagnostic-type diagnostic) (flymake-diagnostic-text diagnostic)))
                (flymake-diagnostics))
        #'string<))
(dolist (line (errextract-test-diagnostics)) (errextract-test-say "%s" line))
(let ((log (expand-file-name "PROJECT.LOG" default-directory)))
  (with-temp-file (concat log ".new")
    (insert "====> errextract-record /GNU.C\ngnu.c:7:3: warning: rebuilt\n"))
  (rename-file (concat log ".new") log t))
(errextract-test-wait (lambda () (= (length (flymake-diagnostics)) 1)))
(dolist (line (errextract-test-diagnostics)) (errextract-test-say "after: %s" line))
ELISP
cat >"$scratch/expected" <<'TEXT'
12|eglot-error|errextract: 'totl' undeclared (first use in this function)
14|eglot-warning|errextract: a line without a column
16|eglot-error|errextract: an absolute name
18|eglot-warning|errextract: quotes another form: 'f(1) : error'
1|eglot-warning|errextract [-Wunused-variable]: In included file gnu.h:3: warning: unused variable 'x'
after: 7|eglot-warning|errextract: rebuilt
TEXT
check "emacs: errextract-eglot: the diagnostics from errextract-lsp, followed as the log is rewritten"

# The project (a directory above with .git) is eglot's workspace: the files never visited have
# their diagnostics, for flymake-show-project-diagnostics.
make_editor_fixture "$root"
mkdir -p "$root/.git"
run_scenario <<'ELISP'
(add-to-list 'package-directory-list "/usr/share/emacs/site-lisp/elpa")
(package-initialize)
(find-file "../src/gnu.c")
(errextract-eglot)
(let ((msvc (expand-file-name "msvc.c")))
  (errextract-test-wait (lambda () (assoc msvc flymake-list-only-diagnostics)))
  (errextract-test-say "visited=%s listed=%s" (and (get-file-buffer msvc) t)
                       (length (cdr (assoc msvc flymake-list-only-diagnostics)))))
ELISP
echo "visited=nil listed=4" >"$scratch/expected"
check "emacs: errextract-eglot: the project's files never visited have their diagnostics"
rm -r "$root/.git"

# One server for the project, whatever the C-family mode: a C++ buffer after a C buffer joins
# the C buffer's server, visited before it started or after.
make_editor_fixture "$root"
mkdir -p "$root/.git"
cp "$root/src/gnu.c" "$root/src/before.cc"
cp "$root/src/gnu.c" "$root/src/after.cc"
run_scenario <<'ELISP'
(add-to-list 'package-directory-list "/usr/share/emacs/site-lisp/elpa")
(package-initialize)
(defun errextract-test-servers ()
  "The errextract-lsp processes running."
  (seq-count (lambda (process)
               (and (process-live-p process)
                    (string-match-p "errextract-lsp" (format "%s" (process-command process)))))
             (process-list)))
(find-file "../src/before.cc")
(find-file "../src/gnu.c")
(errextract-eglot)
(errextract-test-wait (lambda () (flymake-diagnostics)))
(let ((server (eglot-current-server)))
  (dolist (file '("../src/before.cc" "../src/after.cc"))
    (find-file file)
    (errextract-eglot)
    (errextract-test-say "%s: %s major-mode=%s managed=%s same=%s" (file-name-nondirectory file)
                         (errextract-test-servers) major-mode (and (eglot-managed-p) t)
                         (eq (eglot-current-server) server))))
ELISP
printf '%s\n' "before.cc: 1 major-mode=c++-mode managed=t same=t" \
  "after.cc: 1 major-mode=c++-mode managed=t same=t" >"$scratch/expected"
check "emacs: errextract-eglot: one server for a project's C and C++ buffers"
rm -r "$root/.git" "$root/src/before.cc" "$root/src/after.cc"

# GCC's fixes through eglot-code-actions: the include's, then, once the server has published
# the diagnostics moved down with the line it added, the include's asked for again, which is
# not offered, and the misspelt name's.
make_fix_fixture "$root/fixes" "$scratch/prefix/bin/errextract-record"
run_scenario <<'ELISP'
(add-to-list 'package-directory-list "/usr/share/emacs/site-lisp/elpa")
(package-initialize)
(find-file "../fixes/fixes.c")
(errextract-eglot)
(defun errextract-test-published-at (wanted)
  "The bounds of WANTED's text once the server has published a diagnostic there that names it."
  (save-excursion
    (goto-char (point-min))
    (search-forward wanted)
    (let ((bounds (cons (match-beginning 0) (match-end 0))))
      (and (seq-some (lambda (diagnostic)
                       (string-match-p (regexp-quote wanted) (flymake-diagnostic-text diagnostic)))
                     (flymake-diagnostics (car bounds) (cdr bounds)))
           (= (1- (line-number-at-pos))
              (seq-some (lambda (diagnostic)
                          (let ((published (cdr (assoc 'eglot-lsp-diag
                                                       (eglot--diag-data diagnostic)))))
                            (plist-get (plist-get (plist-get published :range) :start) :line)))
                        (flymake-diagnostics (car bounds) (cdr bounds))))
           bounds))))
(dolist (wanted '("strlen" "strlen" "totl"))
  (errextract-test-wait (lambda () (errextract-test-published-at wanted)))
  (let ((bounds (errextract-test-published-at wanted)))
    (condition-case nil
        (eglot-code-actions (car bounds) (cdr bounds) "quickfix" t)
      (error (errextract-test-say "%s: no fix offered" wanted))))
  ;; Eglot sends the edit when Emacs is idle, which a batch Emacs never is.
  (eglot--signal-textDocument/didChange))
(errextract-test-say "%s" (string-trim-right (buffer-string)))
ELISP
printf '%s\n' 'strlen: no fix offered' "$fixed_fixture" >"$scratch/expected"
check "emacs: errextract-eglot: the compiler's fixes made through eglot-code-actions"
rm -r "$root/fixes"

# The documented recipe, in a C buffer: no other backend's noise in Flymake's log, and a tab
# and a UTF-8 character before GCC's column do not move the diagnostic.
printf 'int f(void) {\n\treturn "\xc3\xa9", totl;\n}\n' >"$root/src/tabbed.c"
printf '%s\n' '====> errextract-record /TABBED.C' \
  "tabbed.c:2:21: error: 'totl' undeclared (first use in this function)" >>"$root/src/PROJECT.LOG"
run_scenario <<'ELISP'
(add-hook 'c-mode-common-hook #'errextract-flymake-mode)
(find-file "../src/tabbed.c")
(flymake-start)
(errextract-test-wait (lambda () (flymake-diagnostics)))
(dolist (diagnostic (flymake-diagnostics))
  (errextract-test-say "%d|%s" (line-number-at-pos (flymake-diagnostic-beg diagnostic))
                       (buffer-substring (flymake-diagnostic-beg diagnostic)
                                         (flymake-diagnostic-end diagnostic))))
(errextract-test-say "noise=%s" (and (get-buffer "*Flymake log*")
                                     (with-current-buffer "*Flymake log*"
                                       (goto-char (point-min))
                                       (search-forward "Disabling backend" nil t))
                                     t))
ELISP
printf '%s\n' '2|totl' 'noise=nil' >"$scratch/expected"
check "emacs: the documented recipe: GCC's columns placed right, and no other backend's noise"

report "emacs package"
