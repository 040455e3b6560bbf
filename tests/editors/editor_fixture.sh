# Sourced by the editor tests. make_editor_fixture ROOT builds, under ROOT, the project the
# editors open: src/ with PROJECT.LOG (a section in each message form, from
# editor_fixture/PROJECT.LOG) and its sources, build/debug/ (the directory the GCC section was
# compiled in), elsewhere/ (the editors' current directory) and nolog/lost.c, which has no
# log. editor_fixture/entries.txt lists what each source's messages are, a line each:
# SOURCE|FILE|LINE|COLUMN|TYPE|TEXT, FILE relative to ROOT and COLUMN 0 when not given, as
# the compiler wrote them; editor_fixture/diagnostics.txt, in the same form, what the message
# reader makes of them for the source (errextract-lsp --check), chains and all.
editor_fixture=$(dirname "${BASH_SOURCE[0]}")/../fixtures/editor

make_editor_fixture() {
  local root=$1 source line
  mkdir -p "$root/src" "$root/build/debug" "$root/elsewhere" "$root/nolog"
  sed "s|@ROOT@|$root|g" "$editor_fixture/PROJECT.LOG" >"$root/src/PROJECT.LOG"
  # Sources with lines long enough for every column the messages name.
  for source in gnu.c gnu.h msvc.c original.c; do
    for line in $(seq 20); do
      printf '/* line %02d of %s, with room for the columns of its messages. */\n' \
        "$line" "$source"
    done >"$root/src/$source"
  done
  touch "$root/nolog/lost.c"
}

# scratch_install CMAKE BUILD-DIRECTORY: makes the scratch directory $scratch, removed at exit,
# and puts in $scratch/prefix what `cmake --install` installs, which the editors are then
# started with, and nothing of the user's.
scratch_install() {
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  "$1" --install "$2" --prefix "$scratch/prefix" >/dev/null
}

# editor_missing NAME: a test whose editor is missing is skipped (status 77), but not in CI,
# which installs every editor and must run every test.
editor_missing() {
  if [[ -n ${CI:-} ]]; then
    echo "$1 is not installed, and CI runs every editor test"
    exit 1
  fi
  echo "$1 is not installed: skipped"
  exit 77
}

# expected_entries SOURCE ROOT [FILE]: the lines of entries.txt (or FILE) for SOURCE as
# FILE|LINE|COLUMN|TYPE|TEXT, FILE made absolute below ROOT.
expected_entries() {
  awk -F'|' -v source="$1" -v root="$2" 'BEGIN { OFS = "|" }
    $1 == source { $1 = ""; $2 = root "/" $2; print substr($0, 2) }' \
    "$editor_fixture/${3:-entries.txt}"
}

failures=0
checks=0
# check DESCRIPTION: compares $scratch/expected with $scratch/result.
check() {
  checks=$((checks + 1))
  if diff -u "$scratch/expected" "$scratch/result"; then
    echo "ok: $1"
  else
    echo "FAIL: $1"
    failures=$((failures + 1))
  fi
}

# report NAME: the summary line, and the status.
report() {
  echo "$1: $((checks - failures)) passed, $failures failed"
  ((failures == 0))
}

# make_fix_fixture DIRECTORY RECORDER: DIRECTORY/fixes.c, with a misspelt name and a call of a
# function whose header is missing on one line, and its section recorded from GCC: two fixes,
# the second on line 1.
make_fix_fixture() {
  mkdir -p "$1"
  printf 'int f(void) {\n  int total = 0;\n  return totl + (int)strlen("x");\n}\n' >"$1/fixes.c"
  (cd "$1" && LC_ALL=C.UTF-8 "$2" gcc -c fixes.c -o /dev/null >/dev/null 2>&1) || true
}

# The fixture once both fixes are made.
fixed_fixture=$'#include <string.h>\nint f(void) {\n  int total = 0;\n  return total + (int)strlen("x");\n}'
