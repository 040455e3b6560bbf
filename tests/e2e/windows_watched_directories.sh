#!/usr/bin/env bash
# Runs the directory watches of errextract-lsp.exe under Wine, in a Wine prefix of its own, on
# folders of drive D:.
# Usage: windows_watched_directories.sh WATCHED-DIRECTORIES-EXE
set -euo pipefail
program=$(realpath "$1")
scratch=$(mktemp -d)
# The prefix's wineserver goes first, so that it does not write into a removed prefix.
trap 'wineserver -k 2>/dev/null; rm -rf "$scratch"' EXIT
source "$(dirname "$0")/../support/wine_prefix.sh"
make_wine_prefix "$scratch"
# Standard input stays open and silent for the program's whole run: a FIFO that the test holds
# open for writing too.
mkfifo "$scratch/input"
exec 3<>"$scratch/input"
wine "$program" 'D:\' <&3
