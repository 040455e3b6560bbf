#!/usr/bin/env bash
# Each program links only the code it uses: errextract, started for every file an editor shows,
# none of the recorder's or the server's; the recorder none of the server's; the server none of
# the recorder's. A program with no symbols to look at (stripped) fails: nothing would be seen.
# Usage: links_check.sh ERREXTRACT ERREXTRACT-RECORD ERREXTRACT-LSP
set -u
recorder_code='run_command|LogFile|DirectoryLock|ScratchFile|StreamLines|record_section'
server_code='nlohmann|LanguageServer|MessageReader|FrameReader|LogReader'
failures=0
# check PROGRAM PATTERN: PROGRAM has symbols, and none that PATTERN matches.
check() {
  local symbols
  symbols=$(nm -C "$1" 2>&1)
  if [[ -z $symbols || $symbols == *"no symbols"* ]]; then
    echo "FAIL $1: no symbols to look at"
    failures=$((failures + 1))
  elif found=$(grep -E -m 3 "$2" <<<"$symbols"); then
    echo "FAIL $1 links: $found"
    failures=$((failures + 1))
  fi
}
check "$1" "$recorder_code|$server_code"
check "$2" "$server_code"
check "$3" "$recorder_code"
echo "links check: $((3 - failures)) passed, $failures failed"
((failures == 0))
