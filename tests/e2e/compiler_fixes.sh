#!/usr/bin/env bash
# The compilers' own spans and fixes, from real GCC and Clang output recorded on small fixtures:
# errextract-lsp --check gives each diagnostic the span that the compiler marked, in the
# fixture's characters, and the fixes it proposed; every fix, applied to the fixture, gives a
# file that the same compiler compiles without that message.
# Usage: compiler_fixes.sh ERREXTRACT-RECORD ERREXTRACT-LSP
set -uo pipefail
record=$(realpath "$1")
lsp=$(realpath "$2")
work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../support/check_values.sh"

for compiler in gcc g++ clang clang++ python3; do
  if ! command -v "$compiler" >/dev/null; then
    echo "compiler fixes: $compiler is missing"
    [[ -n ${CI:-} ]] && exit 1
    exit 77
  fi
done

# NAME.EXTENSION and its text, as printf writes it.
fixtures=(
  "misspelt.cc" 'int f() {\n  int total = 0;\n  return totl;\n}\n'
  "semicolon.cc" 'int f() {\n  int a;\n  a = 1\n  return a;\n}\n'
  "include.cc" 'int f() {\n  std::string s;\n  return 0;\n}\n'
  "arrow.c" 'struct p {\n  int x;\n};\nint f(struct p *p) {\n  return p.x;\n}\n'
  "tab.cc" 'int f() {\n\tint total = 0;\n\treturn\ttotl;\n}\n'
  "utf8.cc" 'int f() {\n  int caf\xc3\xa9 = 0, total = 0;\n  return caf\xc3\xa9 + totl;\n}\n'
  "expression.cc" 'int f(int a, int b) {\n  return a << b + 1;\n}\n'
  "literal.cc" 'int f() {\n  return "abc";\n}\n'
  "deletion.cc" 'struct a {\n  void f() {};\n  int x;\n};\n'
)

# What --check gives: each diagnostic's span as the fixture's text, and the titles of its fixes.
cat >"$work/summary.py" <<'PYTHON'
import json, sys
source = open(sys.argv[1], "rb").read().split(b"\n")
for d in json.load(sys.stdin):
    line = source[d["line"] - 1]
    span = line[d["column"] - 1:d["end_column"] - 1] if d["end_line"] == d["line"] else b"?"
    titles = "".join(" | " + fix["title"] for fix in d["fixes"])
    print("%d '%s'%s" % (d["line"], span.decode(), titles))
PYTHON

# Each fix applied to a copy of the fixture, one file per fix: FIXTURE.N.EXTENSION.
cat >"$work/apply.py" <<'PYTHON'
import json, sys
name = sys.argv[1]
base, extension = name.rsplit(".", 1)
lines = open(name, "rb").read().split(b"\n")
count = 0
for d in json.load(sys.stdin):
    for fix in d["fixes"]:
        fixed = list(lines)
        # The edits of one fix do not overlap: made from the last, the places of the others hold.
        for edit in sorted(fix["edits"], key=lambda e: (e["line"], e["column"]), reverse=True):
            text = edit["text"].encode()
            first, last = edit["line"] - 1, edit["end_line"] - 1
            joined = fixed[first][:edit["column"] - 1] + text + fixed[last][edit["end_column"] - 1:]
            fixed[first:last + 1] = joined.split(b"\n")
        count += 1
        open("%s.%d.%s" % (base, count, extension), "wb").write(b"\n".join(fixed))
        # The message that the fix is for, which the fixed file must not give.
        print("%s.%d.%s\t%s" % (base, count, extension, d["text"]))
PYTHON

expected_gcc() {
  case $1 in
    misspelt.cc) echo "3 'totl' | Replace with 'total'
2 'total'" ;;
    semicolon.cc) echo "3 '' | Insert ';'
5 '}'" ;;
    include.cc) echo "2 'string' | Insert '#include <string>'" ;;
    arrow.c) echo "5 '.' | Replace with '->'
6 '}'" ;;
    tab.cc) echo "3 'totl' | Replace with 'total'
2 'total'" ;;
    utf8.cc) echo "3 'totl' | Replace with 'total'
2 'total'" ;;
    expression.cc) echo "2 'b + 1'" ;;
    literal.cc) echo "2 '\"abc\"'" ;;
    deletion.cc) echo "2 ';' | Delete ';'" ;;
  esac
}

# Clang draws no deletion: only its parseable line (MODE) gives it.
expected_clang() {
  case $1 in
    misspelt.cc | tab.cc | utf8.cc) echo "3 'totl' | Replace with 'total'" ;;
    semicolon.cc) echo "3 '' | Insert ';'" ;;
    include.cc) echo "2 'std'" ;;
    arrow.c) echo "5 'p.' | Replace with '->'" ;;
    expression.cc) echo "2 'b + 1' | Insert '(' and ')'" ;;
    literal.cc) echo "2 '\"abc\"'" ;;
    deletion.cc) echo "2 ';'$([[ $2 == drawn ]] || echo " | Delete ';'")" ;;
  esac
}

for family in gcc clang; do
  for ((index = 0; index < ${#fixtures[@]}; index += 2)); do
    name=${fixtures[index]}
    compiler=$family
    flags=(-Wall)
    if [[ $name == *.cc ]]; then
      compiler=$([[ $family == gcc ]] && echo g++ || echo clang++)
      flags+=(-Wextra-semi)
    fi
    directory="$work/$family-${name%.*}"
    mkdir "$directory"
    cd "$directory" || exit 1
    printf "${fixtures[index + 1]}" >"$name"
    # Both kinds of output: the drawing alone, and with the parseable fix-it lines.
    for parseable in "" -fdiagnostics-parseable-fixits; do
      rm -f PROJECT.LOG
      "$record" "$compiler" "${flags[@]}" $parseable -c "$name" -o /dev/null >/dev/null 2>&1
      checked=$("$lsp" --check "$name")
      check "$compiler $name ${parseable:-drawn}" "$("expected_$family" "$name" "${parseable:-drawn}")" \
        "$(python3 "$work/summary.py" "$name" <<<"$checked")"
      while IFS=$'\t' read -r fixed message; do
        output=$("$compiler" "${flags[@]}" -c "$fixed" -o /dev/null 2>&1)
        check "$compiler $fixed ${parseable:-drawn} fixes \"$message\"" "" \
          "$(grep -F -- "$message" <<<"$output")"
      done < <(python3 "$work/apply.py" "$name" <<<"$checked")
    done
  done
done
report "compiler fixes"
