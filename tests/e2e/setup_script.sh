#!/usr/bin/env bash
# Runs scripts/setup as a user who is not root, with a package missing: with no sudo, and with a
# sudo that wants a password no one can type (no terminal), it must say what to run as root and
# stop with status 1, without trying apt-get.
# Usage: setup_script.sh SOURCE-DIRECTORY
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Readable by the user the script runs as, which the source tree may not be.
chmod 755 "$scratch"
cp "$1/scripts/setup" "$scratch/setup"
mkdir "$scratch/bin"
ln -s "$(command -v dpkg-query)" "$(command -v grep)" "$scratch/bin/"
printf '#!/bin/sh\necho "apt-get was run"\nexit 3\n' >"$scratch/bin/apt-get"
chmod 755 "$scratch/bin/apt-get"
as_user=()
if ((EUID == 0)); then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
# run_setup WHY: runs the script and compares what it says with WHY and the advice.
run_setup() {
  local status=0
  "${as_user[@]}" env -i PATH="$scratch/bin" "$(command -v bash)" "$scratch/setup" \
    errextract-no-such-package >"$scratch/result" 2>&1 </dev/null || status=$?
  cat >"$scratch/expected" <<TEXT
scripts/setup: these packages are missing: errextract-no-such-package
$1 Install them as root, then run this again:
    apt-get install errextract-no-such-package
status 1
TEXT
  echo "status $status" >>"$scratch/result"
  diff -u "$scratch/expected" "$scratch/result"
}
run_setup "There is no sudo here."
printf '#!/bin/sh\necho "sudo: a password is required" >&2\nexit 1\n' >"$scratch/bin/sudo"
chmod 755 "$scratch/bin/sudo"
run_setup "sudo cannot be used here (sudo: a password is required)."
# A terminal on standard input but none to be had as the controlling one, as under su - user -c
# in a pseudo-terminal: sudo could not ask there either.
if command -v script >/dev/null && command -v setsid >/dev/null; then
  printf -v command '%q ' "${as_user[@]}" setsid -w env -i PATH="$scratch/bin" "$(command -v bash)" \
    "$scratch/setup" errextract-no-such-package
  script -qec "$command" /dev/null </dev/null >"$scratch/result" 2>&1 || true
  grep -q 'sudo cannot be used here (sudo: a password is required). Install them as root' \
    "$scratch/result" || { cat "$scratch/result"; exit 1; }
elif [[ -n ${CI:-} ]]; then
  echo "script and setsid are missing, and CI runs every test"
  exit 1
fi
echo "ok: without root, and without a sudo it may use, scripts/setup says what to run as root"
