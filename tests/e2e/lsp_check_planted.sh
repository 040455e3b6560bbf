#!/usr/bin/env bash
# errextract-lsp --check where a message names a FIFO, a device and a file that another user
# could plant: it ends at once, within its memory, and prints the places it could not read with
# the compiler's columns. Then, as root, logs that one user plants where another works: more
# messages than the server keeps, for --check FILE, --check DIR and the server, and thousands of
# FIFOs and an unreadable log in the workspace, which the server warns of once.
# Usage: lsp_check_planted.sh ERREXTRACT-LSP on|off (off: no address space limit, for the
# sanitizers, which reserve more than any limit)
set -euo pipefail
program=$1 limits=${2:-on}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkfifo pipe.h
printf 'int a;\n' >a.c
printf '%s\n' '====> errextract-record /A.C' \
  'In file included from pipe.h:3:' 'a.c:1:5: error: e' \
  '/dev/zero:1:7: note: in a device' 'pipe.h:2:9: note: in a FIFO' >PROJECT.LOG
# 256 MiB of address space, and five seconds: a read of /dev/zero or a wait on the FIFO fails
# them.
output=$( ([[ $limits == off ]] || ulimit -v 262144; timeout 5 "$program" --check a.c)) || {
  echo "errextract-lsp --check did not end well: status $?"
  exit 1
}
expected='[{"code":"","column":5,"compiler_column":5,"end_column":6,"end_line":1,"file":"'$work'/a.c","fixes":[],"line":1,"related":[{"column":0,"file":"'$work'/pipe.h","kind":"include","line":3,"text":"included from here"},{"column":7,"file":"/dev/zero","kind":"note","line":1,"text":"in a device"},{"column":9,"file":"'$work'/pipe.h","kind":"note","line":2,"text":"in a FIFO"}],"severity":"error","text":"e"}]'
if [[ $output != "$expected" ]]; then
  echo "got:      $output"
  echo "expected: $expected"
  exit 1
fi
# The server's own options, on standard output, with status 0.
for option in --help --version; do
  status=0
  out=$("$program" "$option" 2>/dev/null) || status=$?
  if [[ $status != 0 || $out != *errextract-lsp* ]]; then
    echo "errextract-lsp $option: status $status, output $out"
    exit 1
  fi
done
source "$here/../support/check_values.sh"

# A planter and a victim, real users: the planter's logs in a directory both may write.
if ((EUID == 0)) && command -v useradd >/dev/null && command -v runuser >/dev/null; then
  # Names of this run's own, so that two runs at once never share a user.
  planter=check_planter$$ victim=check_victim$$
  for user in "$planter" "$victim"; do
    id "$user" >/dev/null 2>&1 || useradd --system --no-create-home "$user"
  done
  # A server the test started as a user may still be ending: userdel refuses a user in use, and
  # is asked again while it ends. Nothing is killed by user: another root on this machine (a
  # chroot's) may give the same number to a user of its own.
  trap 'rm -rf "$work"; for user in "$planter" "$victim"; do
    for wait in 0 1 1 2 2 4; do sleep "$wait"; userdel "$user" 2>/dev/null && break; done; done' EXIT
  chmod 755 "$work"
  cp "$program" "$work/errextract-lsp"
  shared=$work/shared
  mkdir -m 777 "$shared"
  as_victim() { runuser -u "$victim" -- "$@"; }
  as_planter() { runuser -u "$planter" -- "$@"; }
  per_file=10000 per_log=40000
  # A section of SOURCE with COUNT one-line messages, each with a note.
  section() {
    echo "====> errextract-record /${1^^}"
    seq "$2" | sed "s|.*|$1:1:5: error: message &\n$1:1:1: note: its note|"
  }
  count_and_last() {
    python3 -c 'import json, sys
d = json.load(sys.stdin)
print(len(d), d[-1]["text"] if d else "")'
  }
  as_victim sh -c "cd '$shared' && for n in 0 1 2 3 4 5; do echo 'int a;' >s\$n.c; done"
  as_planter bash -c "umask 022; { $(declare -f section); section s0.c $((per_file + 25))
    for n in 1 2 3 4 5; do section s\$n.c $per_file; done; } >'$shared/PROJECT.LOG'"
  check check-file-keeps-its-limit "$((per_file + 1)) 25 more messages of this file in the log, not shown" \
    "$(as_victim sh -c "cd '$shared' && '$work/errextract-lsp' --check s0.c" | count_and_last)"
  # Four sources fill the log's limit; the other two get what they miss told, as does the
  # output's own limit.
  check check-directory-keeps-the-logs-limit \
    "$((per_log + 1)) $((2 * per_file + 1)) more messages in the logs under $shared, not printed" \
    "$(as_victim "$work/errextract-lsp" --check "$shared" | count_and_last)"

  # The server, the victim's, over the shared tree, once the planter made 2,000 FIFOs named as
  # logs and a log that only the planter may read.
  as_planter bash -c "cd '$shared' && for n in {1..2000}; do mkdir d\$n;
      mkfifo d\$n/\$( ((n % 2)) && echo PROJECT.LOG || echo project.log); done
    mkdir private && echo '====> errextract-record /P.C' >private/PROJECT.LOG
    chmod 600 private/PROJECT.LOG"
  as_victim timeout 60 python3 - "$here/../support" "$work/errextract-lsp" "$shared" \
    >"$work/client.out" 2>&1 <<'CLIENT' || true
import os, sys
sys.path.insert(0, sys.argv[1])
from lsp_session import Session
server, root = sys.argv[2:4]
session = Session([server])
session.initialize(root)
uri = session.open(os.path.join(root, "s0.c"), "int a;\n")
# The workspace's logs are all read before s0.c's diagnostics are published.
shown, logged, diagnostics = [], [], None
while diagnostics is None:
    message = session.receive()
    method = message.get("method")
    if method == "window/showMessage":
        shown.append(message["params"]["message"])
    elif method == "window/logMessage":
        logged.append(message["params"]["message"])
    elif method == "textDocument/publishDiagnostics" and message["params"]["uri"] == uri:
        diagnostics = message["params"]["diagnostics"]
session.close()
named = sum(1 for n in range(1, 2001) if os.path.join(root, "d%d" % n, "") in "\n".join(logged))
print(len(shown), shown[0][:shown[0].find("(")] if shown else "", named,
      int(os.path.join(root, "private", "PROJECT.LOG") in "\n".join(logged)), len(diagnostics))
CLIENT
  check server-warns-once-of-the-planted-logs \
    "1 errextract: 2001 logs in the workspace cannot be read  2000 1 $((per_file + 1))" \
    "$(cat "$work/client.out")"
elif [[ -n ${CI:-} ]]; then
  check planted-by-another-user "root, with useradd and runuser" "not so in CI"
fi
# The three checks of --check and the options before these passed, or the script stopped.
passes=$((passes + 3))
report "errextract-lsp --check and options"
