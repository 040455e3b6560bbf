#!/usr/bin/env bash
# The logs of a build directory outside the workspace, which compile_commands.json at the root
# names (a link to the build's, as clangd users have, or a file of the root's own): a precompiled
# header's error and a generated source's messages reach the workspace's files they name, from
# `errextract-lsp --check DIR` and from the server; the build directory's own files are not
# published. A compile_commands.json that cannot be taken is passed over with one line.
# Usage: lsp_build_directories.sh ERREXTRACT-RECORD ERREXTRACT-LSP
set -uo pipefail
recorder=$(realpath "$1")
server=$(realpath "$2")
work=$(realpath "$(mktemp -d)")
trap "rm -rf \"\$work\"" EXIT
source "$(dirname "$0")/../support/check_values.sh"
support=$(cd "$(dirname "$0")/../support" && pwd)
for tool in cmake make c++; do
  if ! command -v "$tool" >/dev/null; then
    [[ -n ${CI:-} ]] && { echo "FAIL: $tool is missing in CI"; exit 1; }
    echo "SKIP: no $tool"
    exit 77
  fi
done
project=$work/project
mkdir -p "$project/targets" "$project/more"
# The targets in subdirectories, the generated source in the build's own: only the top of the
# build holds them all.
cat >"$project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(build_directories LANGUAGES CXX)
add_subdirectory(targets)
add_subdirectory(more)
CMAKE
cat >"$project/targets/CMakeLists.txt" <<'CMAKE'
add_executable(app ${PROJECT_SOURCE_DIR}/main.cc)
target_precompile_headers(app PRIVATE ${PROJECT_SOURCE_DIR}/pch.h)
file(WRITE ${CMAKE_BINARY_DIR}/generated/gen.cc "#include \"shown.h\"\n")
add_library(generated STATIC ${CMAKE_BINARY_DIR}/generated/gen.cc)
target_include_directories(generated PRIVATE ${PROJECT_SOURCE_DIR})
CMAKE
printf 'add_library(more STATIC more.cc)\n' >"$project/more/CMakeLists.txt"
printf 'int more;\n' >"$project/more/more.cc"
printf 'int from_pch = undeclared_in_pch;\n' >"$project/pch.h"
printf 'int shown = undeclared_in_shown;\n' >"$project/shown.h"
printf 'int main() { return 0; }\n' >"$project/main.cc"
# Makefiles, which compile each target in its own directory (Ninja compiles all at the top).
cmake -S "$project" -B "$work/out" -G "Unix Makefiles" -DCMAKE_CXX_COMPILER_LAUNCHER="$recorder" \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null || exit 1
# Both compiles fail, on the headers' errors.
make -C "$work/out" -k -j 4 >/dev/null 2>&1

# file:line severity text, a line each, from --check's JSON on standard input, the files named
# from the work directory.
places() {
  python3 -c 'import json, sys
for d in json.load(sys.stdin):
    print("%s:%d %s %s" % (d["file"].replace(sys.argv[1] + "/", ""), d["line"], d["severity"], d["text"]))' "$work"
}
published="project/pch.h:1 error ‘undeclared_in_pch’ was not declared in this scope
project/shown.h:1 error ‘undeclared_in_shown’ was not declared in this scope"

check no-link-nothing "[]" "$("$server" --check "$project")"
ln -s "$work/out/compile_commands.json" "$project/compile_commands.json"
check linked-build "$published" "$("$server" --check "$project" 2>"$work/stderr" | places)"
check linked-build-quiet "" "$(cat "$work/stderr")"

# A copy at the root: the top of the build is where its compiles' directories meet.
cp --remove-destination "$work/out/compile_commands.json" "$project/compile_commands.json"
check copied-build "$published" "$("$server" --check "$project" | places)"
ln -sf "$work/out/compile_commands.json" "$project/compile_commands.json"

# The server over the same workspace: its publications once the workspace's logs are read.
serve() {
  timeout 60 python3 - "$support" "$server" "$project" "$@" <<'CLIENT'
import os, sys
sys.path.insert(0, sys.argv[1])
from lsp_session import Session, printed_diagnostics
server, root = sys.argv[2:4]
session = Session([server])
session.initialize(root)
# Documents of the workspace are published once the workspace's logs are read.
uris = set()
for name in sys.argv[4:]:
    with open(os.path.join(root, name)) as text:
        uris.add(session.open(os.path.join(root, name), text.read(), "cpp"))
published, logged = {}, []
while not uris <= published.keys():
    message = session.receive()
    if message.get("method") == "textDocument/publishDiagnostics":
        published[message["params"]["uri"]] = message["params"]["diagnostics"]
    elif message.get("method") == "window/logMessage":
        logged.append(message["params"]["message"])
session.close()
for line in printed_diagnostics(published, root):
    print(line)
for line in logged:
    print("log: " + line.replace(root + "/", ""))
CLIENT
}
check server-linked-build "pch.h:1 ‘undeclared_in_pch’ was not declared in this scope
shown.h:1 ‘undeclared_in_shown’ was not declared in this scope" "$(serve pch.h shown.h)"

# What cannot be taken is passed over with one line, and the workspace's own logs still read.
mkdir -p "$project/lib"
printf 'int b;\n' >"$project/lib/b.c"
printf '%s\n' '====> errextract-record /B.C' 'b.c:1:5: error: in b' >"$project/lib/PROJECT.LOG"
own="project/lib/b.c:1 error in b"
plant() {
  rm -f "$project/compile_commands.json"
  case $1 in
    huge) python3 -c 'import json, sys
# A list of the build'"'"'s compiles past the bound, but for its spaces.
sys.stdout.write("[" + " " * (65 << 20) + json.dumps({"directory": sys.argv[1]}) + "]")' \
      "$work/out" >"$project/compile_commands.json" ;;
    not-json) printf '[{"directory": "%s"' "$work/out" >"$project/compile_commands.json" ;;
    not-a-list) printf '{"directory": "%s"}' "$work/out" >"$project/compile_commands.json" ;;
    fifo) mkfifo "$project/compile_commands.json" ;;
    strangers-link)
      ln -s "$work/out/compile_commands.json" "$project/compile_commands.json"
      chown -h 65534:65534 "$project/compile_commands.json" ;;
    # A stranger's list, in a tree others share, could name any directory for the walk.
    strangers-file)
      cp "$work/out/compile_commands.json" "$project/compile_commands.json"
      chown 65534:65534 "$project/compile_commands.json" ;;
  esac
}
for planted in huge not-json not-a-list fifo strangers-link strangers-file; do
  if [[ $planted == strangers-* && $(id -u) != 0 ]]; then
    [[ -n ${CI:-} ]] && check "$planted" "run as root" "not root in CI"
    continue
  fi
  plant "$planted"
  output=$("$server" --check "$project" 2>"$work/stderr" | places)
  check "$planted" "$own 1 1" \
    "$output $(wc -l <"$work/stderr") $(grep -c "compile_commands.json.*its build is not read" "$work/stderr")"
  check "server-$planted" "lib/b.c:1 in b 1" \
    "$(serve lib/b.c >"$work/served"; grep -v '^log: ' "$work/served") $(grep -c '^log: errextract: .*compile_commands.json.*its build is not read' "$work/served")"
done

# build/ at the root, a link of this user's to the build directory, leads to it as well.
rm -f "$project/compile_commands.json"
ln -s "$work/out" "$project/build"
check build-link "$own
$published" "$("$server" --check "$project" | places)"
if [[ $(id -u) == 0 ]]; then
  chown -h 65534:65534 "$project/build"
  check strangers-build-link "1
$own" \
    "$("$server" --check "$project" 2>&1 >"$work/stdout" | grep -c 'build/compile_commands.json.*its build is not read'; places <"$work/stdout")"
fi
rm "$project/build"

# A link leads to the top of its build, which its compiles need not name.
mkdir "$work/top"
printf '[]\n' >"$work/top/compile_commands.json"
printf 'int s;\n' >"$work/top/s.c"
printf '%s\n' '====> errextract-record /S.C' "$project/main.cc:1:5: warning: from the top" \
  >"$work/top/PROJECT.LOG"
ln -s "$work/top/compile_commands.json" "$project/compile_commands.json"
check link-target-directory "$own
project/main.cc:1 warning from the top" "$("$server" --check "$project" | places)"

# A compile_commands.json of the root's own names at most 64 directories: the logs of the
# 65th and later are not read.
rm -f "$project/compile_commands.json"
printf 'int m;\n' >"$project/many.c"
python3 - "$work" "$project" <<'MANY'
import json, os, sys
work, project = sys.argv[1:3]
entries = []
for n in range(1, 71):
    directory = os.path.join(work, "d%02d" % n)
    os.mkdir(directory)
    open(os.path.join(directory, "s.c"), "w").write("int s;\n")
    with open(os.path.join(directory, "PROJECT.LOG"), "w") as log:
        log.write("====> errextract-record /S.C\n%s:1:5: error: from d%02d\n" % (os.path.join(project, "many.c"), n))
    entries.append({"directory": directory, "file": "s.c", "command": "c++ -c s.c"})
json.dump(entries, open(os.path.join(project, "compile_commands.json"), "w"))
MANY
check directory-bound "64 d01 d64" "$("$server" --check "$project/many.c" --root "$project" |
  python3 -c 'import json, sys
d = json.load(sys.stdin)
print(len(d), d[0]["text"][-3:], d[-1]["text"][-3:])')"
report "lsp build directories"
