#!/usr/bin/env bash
# Loads the Emacs recipe of docs/editors.md, as it stands there, into a batch Emacs, runs it on
# the example's source file and steps through the messages with next-error. Skipped (status
# 77) where Emacs is not installed; CI installs it.
# Usage: emacs_recipe.sh PATH-TO-ERREXTRACT SOURCE-DIRECTORY
set -euo pipefail
program=$(realpath "$1")
source_directory=$(realpath "$2")
command -v emacs >/dev/null || { echo "emacs is not installed: skipped"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

awk '/^## Emacs/ { in_section = 1 } in_section && /^```elisp$/ { in_block = 1; next }
     in_block && /^```$/ { exit } in_block' "$source_directory/docs/editors.md" >"$scratch/recipe.el"
[[ -s $scratch/recipe.el ]] || { echo "no Emacs recipe in docs/editors.md"; exit 1; }
cp -r "$source_directory/examples/hello" "$scratch/hello"
mkdir "$scratch/bin"
ln -s "$program" "$scratch/bin/errextract"

# Prints one line a message: file|line|column|type, type 2 for an error and 1 for a warning.
cat >"$scratch/check.el" <<'ELISP'
(load-file "recipe.el")
(find-file "hello/hello.c")
(errextract)
(with-current-buffer "*compilation*"
  (while (get-buffer-process (current-buffer))
    (accept-process-output nil 0.1)))
(condition-case nil
    (while t
      (next-error)
      (let ((message (with-current-buffer "*compilation*"
                       (get-text-property (point) 'compilation-message))))
        (princ (format "%s|%d|%d|%d\n" (buffer-file-name) (line-number-at-pos)
                       (1+ (current-column)) (compilation--message->type message)))))
  (error nil))
ELISP

(cd "$scratch" && PATH="$scratch/bin:$PATH" timeout 120 emacs --batch -Q -l check.el \
  </dev/null 2>/dev/null) >"$scratch/result"
cat >"$scratch/expected" <<TEXT
$scratch/hello/hello.c|10|28|1
$scratch/hello/hello.c|12|30|2
$scratch/hello/hello.c|14|1|2
TEXT
if diff -u "$scratch/expected" "$scratch/result"; then
  echo "emacs recipe: 1 passed, 0 failed"
else
  echo "emacs recipe: 0 passed, 1 failed"
  exit 1
fi
