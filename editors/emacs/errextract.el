;;; errextract.el --- The project log's messages for the file being edited -*- lexical-binding: t -*-

;; Copyright (C) 2026 errextract developers
;; SPDX-License-Identifier: MIT
;; Author: errextract developers
;; URL: https://github.com/errextract/errextract
;; Version: 1.0.0
;; Package-Requires: ((emacs "27.1"))
;; Keywords: tools, c, processes

;;; Commentary:

;; errextract prints the messages that the project log, PROJECT.LOG in a source file's
;; directory, holds for that file.  This package reads them in every form a build writes:
;; the log's own FILE(LINE:COL) : error CODE: TEXT, GCC's and Clang's FILE:LINE:COL: error:
;; TEXT, MSVC's FILE(LINE,COL): error CODE: TEXT, with relative names taken against the
;; directory of an "errextract: Entering directory 'DIR'" line before them, or else against
;; the source file's.
;;
;; M-x errextract shows the current file's messages in a compilation buffer, *errextract*,
;; where `next-error' visits each.
;;
;; With eglot, M-x errextract-eglot starts errextract-lsp, the language server, for the
;; buffer: its diagnostics, the errors of included headers and of templates at the user's own
;; line among them, follow the log as builds rewrite it.
;;
;; Without eglot, `errextract-flymake-mode' reports them through Flymake, read by
;; `errextract-lsp --check', and checks again whenever the log changes, so that a rebuild's
;; messages show without a command.  For every C and C++ buffer:
;;
;;   (add-hook 'c-mode-common-hook #'errextract-flymake-mode)
;;
;; The backend alone is `errextract-flymake':
;;
;;   (add-hook 'flymake-diagnostic-functions #'errextract-flymake nil t)

;;; Code:

(require 'cl-lib)
(require 'compile)
(require 'filenotify)
(require 'flymake)
(require 'subr-x)

(defgroup errextract nil
  "The project log's messages for the file being edited."
  :group 'tools)

(defcustom errextract-program "errextract"
  "The errextract program, a name found on variable `exec-path' or a file name."
  :type 'string)

(defcustom errextract-lsp-program "errextract-lsp"
  "The errextract-lsp program, a name found on variable `exec-path' or a file name.
It reads the messages for Flymake and serves them to eglot."
  :type 'string)

;; A file name holds no ": ", so that a message that quotes another form is not taken for it.
;; Every form has the same groups: 1 file, 2 line, 3 column, 4 warning, 5 note (neither of the
;; two: an error), 6 text.
(defconst errextract--file-pattern "\\(\\(?:[^:\n]\\|:[^ \n]\\)+?\\)")
(defconst errextract--type-pattern "\\(?:\\(warning\\)\\|\\(note\\)\\|\\(?:fatal \\)?error\\)")

(defconst errextract--parenthesized-form
  (concat "^" errextract--file-pattern "(\\([0-9]+\\)\\(?:[:,]\\([0-9]+\\)\\)?) ?: "
          errextract--type-pattern "\\(?::[ \t]*\\|[ \t]+\\)\\(.*\\)$")
  "The forms that put the location in parentheses.
The log's own, FILE(LINE:COL) : error CODE: TEXT, and MSVC's and clang-cl's,
FILE(LINE,COL): error CODE: TEXT.  The column and the code may be missing.")

(defconst errextract--colon-form
  (concat "^" errextract--file-pattern ":\\([0-9]+\\):\\(?:\\([0-9]+\\):\\)? "
          errextract--type-pattern ": \\(.*\\)$")
  "GCC's and Clang's form, FILE:LINE:COL: error: TEXT; the column may be missing.")

(defconst errextract--entering-directory "^errextract: Entering directory '\\(.*\\)'$")

(defvar errextract-error-regexp-alist
  (list (list errextract--parenthesized-form 1 2 3 '(4 . 5))
        (list errextract--colon-form 1 2 3 '(4 . 5)))
  "The message forms, for `errextract-mode'.
Its directory lines are `compilation-directory-matcher''s, as make's are.")

(define-compilation-mode errextract-mode "Errextract"
  "The messages errextract printed for a file, which `next-error' visits.")

(defun errextract--command (file)
  "Return the shell command to run errextract on FILE."
  (concat (shell-quote-argument errextract-program) " "
          (shell-quote-argument (file-local-name file))))

(defun errextract--file ()
  "Return the current buffer's file, absolute; a user error when there is none."
  (if buffer-file-name
      (expand-file-name buffer-file-name)
    (user-error "This buffer visits no file")))

;;;###autoload
(defun errextract ()
  "Show the project log's messages for the current file in *errextract*.
When errextract fails, for instance because there is no log, its message is
shown there."
  (interactive)
  (let* ((file (errextract--file))
         ;; Relative names before any directory line are the log's, which is the file's.
         (default-directory (file-name-directory file)))
    (compilation-start (errextract--command file) #'errextract-mode)))

;; eglot keys its servers by project and by the major modes of the entry that started them: one
;; entry for every C-family mode makes a C buffer's server the C++ buffers' too.
(defconst errextract--eglot-modes '(c-mode c++-mode c-ts-mode c++-ts-mode)
  "The major modes whose buffers of a project share one errextract-lsp.")

;;;###autoload
(defun errextract-eglot ()
  "Start errextract-lsp with eglot for the current buffer's project.
One server serves every C and C++ buffer of the project, whatever its major
mode: in a project whose server runs, the buffer joins it.  Its diagnostics are
the project log's messages for the whole project, kept current as builds
rewrite the log."
  (interactive)
  (require 'eglot)
  (defvar eglot-server-programs)
  (declare-function eglot "eglot")
  (declare-function eglot-current-server "eglot")
  (declare-function eglot--server-info "eglot")
  (declare-function eglot--maybe-activate-editing-mode "eglot")
  (declare-function jsonrpc-running-p "jsonrpc")
  (let* ((modes (cons major-mode (remq major-mode errextract--eglot-modes)))
         (eglot-server-programs (cons (cons modes (list errextract-lsp-program))
                                      eglot-server-programs))
         (server (eglot-current-server)))
    (if (and server (jsonrpc-running-p server)
             (equal (plist-get (eglot--server-info server) :name) "errextract-lsp"))
        (eglot--maybe-activate-editing-mode)
      (call-interactively #'eglot))))

(defvar-local errextract--flymake-process nil
  "The errextract-lsp process of the buffer's latest check.")

(defun errextract--parse-json ()
  "Return the JSON value in the current buffer, objects as alists, arrays as lists."
  (goto-char (point-min))
  (if (fboundp 'json-parse-buffer)
      (json-parse-buffer :object-type 'alist :array-type 'list)
    (require 'json)
    (defvar json-object-type)
    (defvar json-array-type)
    (declare-function json-read "json" ())
    (let ((json-object-type 'alist) (json-array-type 'list))
      (json-read))))

;;;###autoload
(defun errextract-flymake (report-fn &rest _)
  "A Flymake backend: the project log's messages for the buffer's file.
It runs `errextract-lsp --check' asynchronously, on the buffer's host, and
calls REPORT-FN with the file's diagnostics, the places of their chains in the
file as notes.  Without a log it reports none."
  (unless (executable-find errextract-lsp-program t)
    (error "Cannot run %s: not found" errextract-lsp-program))
  ;; A check still running is overtaken: it is forgotten before it is ended, so that its
  ;; sentinel, which runs at once, does not report to Flymake for this check.
  (let ((overtaken errextract--flymake-process))
    (setq errextract--flymake-process nil)
    (when (process-live-p overtaken)
      (delete-process overtaken)))
  (let* ((source (current-buffer))
         (file (errextract--file))
         (output (generate-new-buffer " *errextract-flymake*")))
    (setq errextract--flymake-process
          (make-process
           :name "errextract-flymake" :buffer output :noquery t :connection-type 'pipe
           :file-handler t
           :command (list errextract-lsp-program "--check" (file-local-name file))
           :sentinel
           (lambda (process _event)
             (unless (process-live-p process)
               (unwind-protect
                   ;; Only the latest check reports; an older one was overtaken.
                   (when (and (buffer-live-p source)
                              (eq process (buffer-local-value 'errextract--flymake-process source)))
                     (with-current-buffer output
                       (if (zerop (process-exit-status process))
                           (funcall report-fn (errextract--diagnostics
                                               source (file-local-name file)
                                               (errextract--parse-json)))
                         (flymake-log :debug "%s" (string-trim (buffer-string)))
                         (funcall report-fn nil))))
                 (kill-buffer output))))))))

(defun errextract--character-column (buffer line column)
  "Return the character column, from 1, of the byte COLUMN of LINE in BUFFER.
COLUMN counts bytes from 1, as errextract-lsp does; 0 stays nil."
  (when (> column 0)
    (with-current-buffer buffer
      (save-excursion
        (save-restriction
          (widen)
          (goto-char (point-min))
          (forward-line (1- line))
          (let* ((start (point))
                 (target (byte-to-position (+ (position-bytes start) (1- column)))))
            (1+ (- (min (or target (line-end-position)) (line-end-position)) start))))))))

(defun errextract--diagnostics (source file diagnostics)
  "Return the Flymake diagnostics for SOURCE, the buffer of FILE.
DIAGNOSTICS are errextract-lsp's for FILE: each, then the places of its chain
in FILE, but the include line it is shown on, as notes."
  (let ((reports nil))
    (cl-flet ((report (line column type text)
                (let ((region (flymake-diag-region
                               source line (errextract--character-column source line column))))
                  (when region
                    (push (flymake-make-diagnostic source (car region) (cdr region) type text)
                          reports)))))
      (dolist (diagnostic diagnostics)
        (let-alist diagnostic
          (let ((type (pcase .severity ("warning" :warning) ("note" :note) (_ :error)))
                (text (cond ((string-empty-p .code) .text)
                            ((string-prefix-p "-W" .code) (format "%s [%s]" .text .code))
                            (t (format "%s: %s" .code .text)))))
            (report .line .column type text))
          (dolist (place .related)
            (let-alist place
              (when (and (string= .file file)
                         (not (member .kind '("include" "origin"))))
                (report .line .column :note .text)))))))
    (nreverse reports)))

(defvar-local errextract--log-watch nil
  "The watch on the log's directory while `errextract-flymake-mode' is on.")

(defun errextract--log-changed (buffer event)
  "Check BUFFER again when EVENT, of its watch, is a change of the log.
A log renamed over the old one, as errextract-record writes it, is the second
file of a `renamed' event."
  (let ((names (mapcar (lambda (file) (upcase (file-name-nondirectory file)))
                       (seq-filter #'stringp (nthcdr 2 event)))))
    (when (and (buffer-live-p buffer) (member "PROJECT.LOG" names))
      (with-current-buffer buffer
        (flymake-start)))))

(defun errextract--stop-watching ()
  "Remove the watch on the log's directory, if there is one."
  (when errextract--log-watch
    (file-notify-rm-watch errextract--log-watch)
    (setq errextract--log-watch nil)))

;;;###autoload
(define-minor-mode errextract-flymake-mode
  "Report the project log's messages for the file through Flymake.
The log's directory is watched, so that the messages are read again whenever a
build rewrites the log."
  :lighter nil
  (errextract--stop-watching)
  (remove-hook 'kill-buffer-hook #'errextract--stop-watching t)
  (if (not errextract-flymake-mode)
      (remove-hook 'flymake-diagnostic-functions #'errextract-flymake t)
    (add-hook 'flymake-diagnostic-functions #'errextract-flymake nil t)
    ;; CC mode's backend and Flymake's legacy one run make for a rule that a project with a
    ;; log does not have, and would only be disabled again in every buffer: the buffer keeps
    ;; its other backends, and the global ones but the legacy one.
    (setq-local flymake-diagnostic-functions
                (append (remq 'flymake-cc (remq t flymake-diagnostic-functions))
                        (remq 'flymake-proc-legacy-flymake
                              (default-value 'flymake-diagnostic-functions))))
    (let ((buffer (current-buffer)))
      (condition-case problem
          (setq errextract--log-watch
                (file-notify-add-watch (file-name-directory (errextract--file)) '(change)
                                       (lambda (event) (errextract--log-changed buffer event))))
        (file-notify-error
         (message "errextract: the log is not followed: %s" (error-message-string problem)))))
    (add-hook 'kill-buffer-hook #'errextract--stop-watching nil t)
    (flymake-mode 1)))

(provide 'errextract)
;;; errextract.el ends here
