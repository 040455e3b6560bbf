#!/usr/bin/env bash
# Runs vscode_extension.js on the VS Code extension of the source tree, in a scratch directory.
# Usage: vscode_extension.sh
set -euo pipefail
source "$(dirname "$0")/editor_fixture.sh"
command -v node >/dev/null || editor_missing node
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
node "$(dirname "$0")/vscode_extension.js" "$(dirname "$0")/../../editors/vscode" "$scratch"
