#!/usr/bin/env bash
# Each program links only the code it uses, as the folders of src/ say: errextract, started for
# every file an editor shows, none of the recorder's, the diagnostics' or the server's; the
# recorder none of the diagnostics' or the server's; the server none of the recorder's. What a
# folder's code is comes from its library: the symbols that its objects define, weak ones (inline
# functions, templates, which any folder may make) left out. Each program must hold code of the
# folders it does link, so that a check that sees nothing (a stripped program, a library's
# symbols spelt otherwise) fails; and none may name a library it must not hold among its links.
# Usage: links_check.sh ERREXTRACT ERREXTRACT-RECORD ERREXTRACT-LSP LOG RECORD DIAGNOSTICS LSP
#   LINKS-OF-ERREXTRACT LINKS-OF-ERREXTRACT-RECORD LINKS-OF-ERREXTRACT-LSP
# (LOG and the others: the folders' libraries; LINKS-OF-...: the libraries each program names,
# separated by colons.)
set -u
export LC_ALL=C
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
declare -A library=([log]=$4 [record]=$5 [diagnostics]=$6 [lsp]=$7)
failures=0
passed=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# defined FILE: the names of the symbols that FILE defines, strong ones alone, one a line, sorted.
defined() { nm --defined-only "$1" 2>/dev/null | awk 'NF == 3 && $2 ~ /^[TDBRGS]$/ { print $3 }' | sort -u; }

for folder in "${!library[@]}"; do
  defined "${library[$folder]}" >"$scratch/$folder"
  [[ -s $scratch/$folder ]] || fail "src/$folder: its library ${library[$folder]} defines no symbol"
done

# check PROGRAM LINKS "FOLDER..." "FOLDER...": PROGRAM holds code of each of the first folders
# and none of the second, and LINKS (its libraries) names none of the second's.
check() {
  local program=$1 links=$2 own=$3 foreign=$4 folder found ok=1
  defined "$program" >"$scratch/program"
  for folder in $own; do
    if [[ -z $(comm -12 "$scratch/program" "$scratch/$folder") ]]; then
      fail "$program holds no code of src/$folder, which it links: nothing would be seen"
      ok=0
    fi
  done
  for folder in $foreign; do
    if found=$(comm -12 "$scratch/program" "$scratch/$folder" | head -3) && [[ -n $found ]]; then
      fail "$program holds code of src/$folder: $(c++filt <<<"$found" | tr '\n' ' ')"
      ok=0
    fi
    if [[ :$links: == *":errextract_$folder:"* ]]; then
      fail "$program links errextract_$folder ($links)"
      ok=0
    fi
  done
  ((ok == 0)) || passed=$((passed + 1))
}
check "$1" "$8" log 'record diagnostics lsp'
check "$2" "$9" 'log record' 'diagnostics lsp'
check "$3" "${10}" 'log diagnostics lsp' record
echo "links check: $passed passed, $failures failed"
((failures == 0))
