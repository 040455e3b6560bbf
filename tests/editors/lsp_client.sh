#!/usr/bin/env bash
# Runs the protocol client, tests/editors/lsp_client/client.js, against errextract-lsp, with its npm
# packages installed from the lock file into a scratch directory.
# Usage: lsp_client.sh ERREXTRACT-LSP ERREXTRACT-RECORD|- [WRAPPER...] (see client.js)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/editor_fixture.sh"
command -v node >/dev/null || editor_missing node
command -v npm >/dev/null || editor_missing npm
server=$1 recorder=$2
shift 2
packages=$(mktemp -d)
trap 'rm -rf "$packages"' EXIT
cp "$here/lsp_client/package.json" "$here/lsp_client/package-lock.json" "$packages"
# Node trusts only the certificates it was built with, unless told of the system's.
if [[ -z ${NODE_EXTRA_CA_CERTS:-} && -f /etc/ssl/certs/ca-certificates.crt ]]; then
  export NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt
fi
(cd "$packages" && timeout 300 npm ci --no-audit --no-fund --silent >/dev/null)
NODE_PATH=$packages/node_modules node "$here/lsp_client/client.js" "$server" "$recorder" \
  "$here/../fixtures/messages" "$@"
