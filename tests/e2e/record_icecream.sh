#!/usr/bin/env bash
# Builds examples/cmake, with 60 more sources of the test's own, through errextract-record and
# icecream, with Ninja and GCC, and checks each source's section against a build through the
# recorder alone. icecream is kept to this machine: the test runs in network, mount and PID
# namespaces of its own, with a scheduler and a daemon that only sends ("local", -m 0), and a
# second daemon that compiles ("remote") in network and mount namespaces of its own, joined to
# the first by a veth pair. Each daemon has a tmpfs of its own over /run (its socket,
# /run/icecc/iceccd.socket) and over /var/cache/icecc (the compilers it is sent), and the
# client's compilers are packed in a private /var/tmp. With ICECC_CARET_WORKAROUND on, icecc's
# default, a compile that prints anything is compiled again locally, and every section equals
# the local build's; with it off, the remote compiler's messages come back as they are: ASCII
# quotes, no source or caret lines, and a format string's warning pointed at the string's start
# (GCC on preprocessed source). The scheduler's log must show every compile sent to "remote".
# Usage: record_icecream.sh PATH-TO-ERREXTRACT-RECORD PATH-TO-ERREXTRACT SOURCE-DIRECTORY
set -euo pipefail
skip() {
  [[ -n ${CI:-} ]] && { echo "FAIL: $*"; exit 1; }
  echo "skipped: $*" && exit 77
}
if [[ ${1:-} != --inside ]]; then
  ((EUID == 0)) || skip "not root: icecream's daemons and namespaces need root"
  for tool in icecc iceccd icecc-scheduler unshare ip cmake ninja gcc python3; do
    command -v "$tool" >/dev/null || skip "$tool is missing"
  done
  # A PID namespace: when the test ends, however it ends, the kernel ends every daemon, and the
  # namespaces go with them; the test is told to end when unshare is.
  exec unshare --net --mount --pid --fork --mount-proc --kill-child=TERM -- \
    "$BASH" "$0" --inside "$@"
fi
shift
recorder=$(realpath "$1")
extractor=$(realpath "$2")
source_directory=$(realpath "$3")
# Nothing of this namespace's mounts reaches the rest of the machine.
mount --make-rprivate /
ip link set lo up
scratch=$(mktemp -d)
daemons=()
cleanup() {
  local pid
  for pid in "${daemons[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${daemons[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
# As its namespace's first process, the test would ignore the signals it does not catch.
trap 'exit 143' TERM
trap 'exit 130' INT
# The daemons drop root for the user icecc, which must reach the logs.
chmod 755 "$scratch"
logs=$scratch/logs
mkdir -m 1777 "$logs"
mount -t tmpfs tmpfs /run
mkdir /run/icecc
mount -t tmpfs tmpfs /var/cache/icecc
mount -t tmpfs tmpfs /var/tmp
# Its own name too, though no other daemon can hear it: every run is process 1 of its namespace.
netname=errextract-${scratch##*/tmp.}
# Eight compilations at once, as the other build engines' test runs them.
jobs=8
project=$scratch/project
build=$scratch/build
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

icecc-scheduler -n "$netname" -l "$logs/scheduler" -vvv &
daemons+=($!)
unshare --net --mount -- "$BASH" -c '
  set -e
  until ip link show icecream1 >/dev/null 2>&1; do sleep 0.05; done
  ip link set lo up
  ip address add 10.213.0.2/24 dev icecream1
  ip link set icecream1 up
  mount -t tmpfs tmpfs /run
  mkdir /run/icecc
  mount -t tmpfs tmpfs /var/cache/icecc
  mount -t tmpfs tmpfs /var/tmp
  exec iceccd -n "$1" -s 10.213.0.1 -N remote -m "$2" -l "$3" -vv' \
  remote "$netname" "$jobs" "$logs/remote" &
daemons+=($!)
ip link add icecream0 type veth peer name icecream1
ip link set icecream1 netns "${daemons[1]}"
ip address add 10.213.0.1/24 dev icecream0
ip link set icecream0 up
iceccd -n "$netname" -s 127.0.0.1 -N local -m 0 -l "$logs/local" -vv &
daemons+=($!)
# Each daemon retries its scheduler every few seconds until it gets in.
connected() { cat "$logs/local" "$logs/remote" 2>/dev/null | grep -c 'Connected to scheduler'; }
for _ in $(seq 1 600); do
  [[ $(connected) == 2 ]] && break
  sleep 0.05
done
[[ $(connected) == 2 ]] || {
  echo "FAIL: the daemons did not reach the scheduler"
  cat "$logs"/*
  exit 1
}

# The example, with 60 more sources that draw a warning each.
source "$(dirname "$0")/../support/build_project.sh"
make_build_project "$source_directory" "$project"

# build NAME LAUNCHERS: the project built afresh, each source's section then saved under
# $scratch/NAME/, by the source's path in the project. report.c's error fails the build.
build() {
  local name=$1
  rm -rf "$build" "$project"/*/PROJECT.LOG
  cmake -S "$project" -B "$build" -G Ninja -DCMAKE_C_COMPILER=gcc \
    -DCMAKE_C_COMPILER_LAUNCHER="$2" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  if ninja -C "$build" -j "$jobs" -k 0 >"$scratch/$name.out" 2>&1; then
    fail "$name: the build should fail on report.c"
  fi
  python3 -c '
import json, sys
for entry in json.load(open(sys.argv[1])):
    print(entry["directory"], entry["file"], sep="\t")' "$build/compile_commands.json" \
    >"$scratch/sources"
  local directory file
  while IFS=$'\t' read -r directory file; do
    mkdir -p "$(dirname "$scratch/$name/${file#"$project/"}")"
    (cd "$directory" && "$extractor" "$file") >"$scratch/$name/${file#"$project/"}" || true
  done <"$scratch/sources"
  [[ $(wc -l <"$scratch/sources") == 62 ]] || fail "$name: $(wc -l <"$scratch/sources") sources"
}

# The compiles the scheduler has given to "remote" so far.
sent_remotely() { grep -c ': BEGIN: .* server=remote(' "$logs/scheduler" || true; }

# What a remote compile prints of a local compile's messages: ASCII quotes, no source or caret
# lines; and the columns left out, as a format string's warning points elsewhere.
as_remote() {
  grep -v '^ ' | sed -E "s/[‘’]/'/g; s/^([^ ].*:[0-9]+):[0-9]+: /\1: /"
}
without_columns() { sed -E 's/^([^ ].*:[0-9]+):[0-9]+: /\1: /'; }

build local "$recorder"

before=$(sent_remotely)
build workaround "$recorder;icecc"
sent=$(($(sent_remotely) - before))
((sent >= 62)) || fail "workaround on: $sent of 62 compiles sent to the remote daemon"
while IFS=$'\t' read -r directory file; do
  relative=${file#"$project/"}
  [[ -s $scratch/local/$relative ]] || fail "local: $relative has no section"
  cmp -s "$scratch/local/$relative" "$scratch/workaround/$relative" || {
    fail "workaround on: $relative differs from the local build's:"
    diff "$scratch/local/$relative" "$scratch/workaround/$relative" | head -n 10 || true
  }
done <"$scratch/sources"

before=$(sent_remotely)
ICECC_CARET_WORKAROUND=0 build remote "$recorder;icecc"
sent=$(($(sent_remotely) - before))
((sent >= 62)) || fail "workaround off: $sent of 62 compiles sent to the remote daemon"
different=0
while IFS=$'\t' read -r directory file; do
  relative=${file#"$project/"}
  if cmp -s "$scratch/local/$relative" "$scratch/remote/$relative"; then
    fail "workaround off: $relative is as the local build's, not as a remote compile prints"
    continue
  fi
  different=$((different + 1))
  as_remote <"$scratch/local/$relative" >"$scratch/expected"
  without_columns <"$scratch/remote/$relative" >"$scratch/section"
  cmp -s "$scratch/expected" "$scratch/section" || {
    fail "workaround off: $relative is not the local build's section as a remote compile prints it:"
    diff "$scratch/expected" "$scratch/section" | head -n 10 || true
  }
done <"$scratch/sources"
echo "workaround off: $different of 62 sections differ from the local build's"
echo "app/report.c, with the workaround off:"
cat "$scratch/remote/app/report.c"

echo "record icecream: $failures failed"
((failures == 0))
