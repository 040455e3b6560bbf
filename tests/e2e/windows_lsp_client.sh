#!/usr/bin/env bash
# Runs the protocol client against errextract-lsp.exe under Wine, in a Wine prefix of its own,
# where the server names this host's files on drive Z:.
# Usage: windows_lsp_client.sh ERREXTRACT-LSP-EXE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
# The prefix's wineserver goes first, so that it does not write into a removed prefix.
trap 'wineserver -k 2>/dev/null; rm -rf "$scratch"' EXIT
source "$here/../support/wine_prefix.sh"
make_wine_prefix "$scratch"
ERREXTRACT_TEST_WINDOWS_DRIVE=Z: bash "$here/../editors/lsp_client.sh" "$1" - wine
