#!/usr/bin/env bash
# Runs the VS Code extension in VS Code itself, in a browser: the extension packed from
# editors/vscode as a user packs it, installed into code-server (tests/editors/vscode_server/, which
# its install.sh installs) with the install tree's errextract-lsp as its server, and driven in
# headless Chromium by vscode_server/extension_test.js on a project recorded from GCC: two
# sources, one with a misspelt name (a Quick Fix) and one with a missing ';'.
# Usage: vscode_code_server.sh CMAKE BUILD-DIRECTORY
set -euo pipefail
source "$(dirname "$0")/editor_fixture.sh"
tests=$(cd "$(dirname "$0")" && pwd)
command -v node >/dev/null || editor_missing node
command -v gcc >/dev/null || editor_missing gcc
chromium=$(command -v chromium) || editor_missing chromium
[[ -d $tests/vscode_server/node_modules/code-server/lib/vscode/node_modules ]] ||
  editor_missing "code-server (tests/editors/vscode_server/install.sh installs it)"
scratch_install "$1" "$2"
bin=$scratch/prefix/bin

# The extension packed by vsce, from a copy: vsce wants the license beside the manifest.
mkdir "$scratch/extension"
tar -C "$tests/../../editors/vscode" --exclude=./node_modules -cf - . |
  tar -C "$scratch/extension" -xf -
cp "$tests/../../LICENSE" "$scratch/extension/"
if ! (cd "$scratch/extension" && npm ci --no-audit --no-fund --silent --prefer-offline &&
  npx vsce package --out "$scratch/errextract.vsix") >"$scratch/pack-output" 2>&1; then
  cat "$scratch/pack-output"
  echo "FAIL: the extension packs"
  exit 1
fi

# code-server with nothing of the user's: its own configuration, user data and extensions,
# the extension installed from the package as a user installs one, the server set by path
# (the extension host takes its PATH from the login shell, not from code-server). It and
# Chromium keep logs, caches and crash reports in the home directory: theirs is a scratch one.
home=$scratch/home
own_home=(env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
  XDG_CACHE_HOME="$home/.cache")
: >"$scratch/code-server.yaml"
mkdir -p "$scratch/code-user/User" "$scratch/code-extensions" "$home"
cat >"$scratch/code-user/User/settings.json" <<JSON
{
  "workbench.startupEditor": "none",
  "telemetry.telemetryLevel": "off",
  "errextract.serverPath": "$bin/errextract-lsp"
}
JSON
"${own_home[@]}" "$tests/vscode_server/node_modules/.bin/code-server" \
  --config "$scratch/code-server.yaml" --user-data-dir "$scratch/code-user" \
  --extensions-dir "$scratch/code-extensions" \
  --install-extension "$scratch/errextract.vsix" >/dev/null

# The project, recorded from GCC, with a fix-it in each source.
project=$scratch/project
mkdir -p "$project/src"
printf 'int f(void) {\n  int total = 0;\n  return totl + (int)strlen("x");\n}\n' \
  >"$project/src/fixes.c"
printf 'int g(void) {\n  return 1\n}\n\nint h(int value) {\n  return value * 2;\n}\n' \
  >"$project/src/other.c"
for source in fixes.c other.c; do
  (cd "$project/src" && LC_ALL=C.UTF-8 "$bin/errextract-record" gcc -c "$source" -o /dev/null \
    >/dev/null 2>&1) || true
done

"${own_home[@]}" node "$tests/vscode_server/extension_test.js" "$scratch" "$project" "$bin" \
  "$chromium"
