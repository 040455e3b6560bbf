;;; errextract-autoloads.el --- The commands of errextract.el, loaded at first use -*- lexical-binding: t -*-

;; Copyright (C) 2026 errextract developers
;; SPDX-License-Identifier: MIT

;;; Commentary:

;; The autoloads of errextract.el's cookies, as `update-file-autoloads' makes them (the tests
;; hold the two to each other), so that loading this file, as Debian's site start-up does,
;; makes the commands available without loading the package.

;;; Code:

(autoload 'errextract "errextract"
  "Show the project log's messages for the current file in *errextract*." t nil)

(autoload 'errextract-eglot "errextract"
  "Start errextract-lsp with eglot for the current buffer's project." t nil)

(autoload 'errextract-flymake "errextract"
  "A Flymake backend: the project log's messages for the buffer's file.

\(fn REPORT-FN &rest _)" nil nil)

(autoload 'errextract-flymake-mode "errextract"
  "Report the project log's messages for the file through Flymake.

\(fn &optional ARG)" t nil)

(provide 'errextract-autoloads)
;;; errextract-autoloads.el ends here
