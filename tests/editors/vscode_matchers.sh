#!/usr/bin/env bash
# Runs vscode_matchers.js on the VS Code task of a scratch install of the build.
# Usage: vscode_matchers.sh CMAKE BUILD-DIRECTORY
set -euo pipefail
source "$(dirname "$0")/editor_fixture.sh"
command -v node >/dev/null || editor_missing node
scratch_install "$1" "$2"
node "$(dirname "$0")/vscode_matchers.js" "$scratch/prefix/share/doc/errextract/vscode-tasks.json"
