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
  expected_entries "$source" "$root" | grep "^$root/src/$source|" |
    awk -F'|' 'BEGIN { OFS = "|" } { print $2, ($3 > 0 ? $3 - 1 : 0), ":" $4, $5 }' \
    >"$scratch/expected"
  echo "reports=1" >>"$scratch/expected"
  check "emacs: the Flymake backend reports $source's own entries"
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
echo "first=0 second=(5)" >"$scratch/expected"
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

report "emacs package"
