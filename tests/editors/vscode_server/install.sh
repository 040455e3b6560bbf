#!/usr/bin/env bash
# Installs what vscode_code_server.sh drives: code-server, the browser build of VS Code, and
# puppeteer-core, from the lock file beside this script. code-server's own postinstall would
# fetch ripgrep and prebuilt modules from outside the npm registry, so its steps are done here
# instead: VS Code's modules from code-server's lock file with no scripts, the native ones
# built by node-gyp against the installed Node's headers, ripgrep from the system.
# Needs Node 20 (code-server 4.100's own requirement), g++, make, python3 and rg.
# Usage: install.sh
set -euo pipefail
cd "$(dirname "$0")"
here=$PWD
npm ci --ignore-scripts --no-audit --no-fund --silent
export PATH=$here/node_modules/.bin:$PATH
# The headers of the Node that runs code-server, where its package installed them; elsewhere
# node-gyp fetches them.
node_prefix=$(dirname "$(dirname "$(readlink -f "$(command -v node)")")")
if [[ -f $node_prefix/include/node/common.gypi ]]; then
  export npm_config_nodedir=$node_prefix
fi
# Each build's output is shown only when it fails.
quietly() {
  local output
  output=$("$@" 2>&1) || { printf '%s\n' "$output"; echo "failed: $*"; return 1; }
}
(cd node_modules/argon2 && quietly node-pre-gyp rebuild)

vscode=$here/node_modules/code-server/lib/vscode
(cd "$vscode" && npm install --omit=dev --ignore-scripts --no-audit --no-fund --silent)
# Kerberos, for proxies that ask for it, is left out: it needs the Kerberos headers, and a
# server on the loopback goes through no proxy.
for module in @vscode/spdlog @vscode/deviceid native-watchdog node-pty; do
  (cd "$vscode/node_modules/$module" && quietly node-gyp rebuild)
done
# VS Code searches the workspace (workspaceContains: activation among others) with ripgrep.
ripgrep=$(command -v rg) || { echo "install.sh: rg, ripgrep, is missing"; exit 1; }
mkdir -p "$vscode/node_modules/@vscode/ripgrep/bin"
ln -sfn "$ripgrep" "$vscode/node_modules/@vscode/ripgrep/bin/rg"
# The links that code-server's postinstall makes.
ln -sfn node_modules "$vscode/node_modules.asar"
ln -sfn code-linux.sh "$vscode/bin/remote-cli/code-server"
ln -sfn browser-linux.sh "$vscode/bin/helpers/browser.sh"
