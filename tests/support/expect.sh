# Sourced by the end-to-end scripts, which set `run` (an array: the command that starts the
# program) and `scratch` (a scratch directory). Each check runs the program and judges its
# exact standard output, its empty standard error and its exit status.
failures=0
passes=0

# expect NAME STATUS OUTPUT DIRECTORY [ARGUMENT...]
# Runs the program in DIRECTORY; OUTPUT is a printf format for the exact standard output.
expect() {
  local name=$1 status=$2 output=$3 directory=$4
  shift 4
  local actual_status=0
  (cd "$directory" && exec "${run[@]}" "$@") </dev/null >"$scratch/stdout" 2>"$scratch/stderr" ||
    actual_status=$?
  verdict "$name" "$status" "$output" "$actual_status"
}

# verdict NAME STATUS OUTPUT ACTUAL-STATUS: judges a run whose standard output and standard
# error are in $scratch/stdout and $scratch/stderr.
verdict() {
  local name=$1 status=$2 output=$3 actual_status=$4
  # shellcheck disable=SC2059
  printf -- "$output" >"$scratch/expected"
  if [[ $actual_status != "$status" ]]; then
    echo "FAIL $name: exit status $actual_status, expected $status"
  elif ! cmp -s "$scratch/stdout" "$scratch/expected"; then
    echo "FAIL $name: standard output differs"
    diff <(od -c "$scratch/expected") <(od -c "$scratch/stdout") | head -n 20
  elif [[ -s $scratch/stderr ]]; then
    echo "FAIL $name: wrote to standard error:"
    head -n 5 "$scratch/stderr"
  else
    passes=$((passes + 1))
    return
  fi
  failures=$((failures + 1))
}

# summary SUITE: prints the count and succeeds when every check passed.
summary() {
  echo "$1: $passes passed, $failures failed"
  ((failures == 0))
}

# make_path_tree ROOT: the tree that tests/fixtures/path_cases.txt is about, below ROOT: a log in ROOT,
# in ROOT/WORK and in ROOT/WORK/SUB, each of whose sections says which log and key chose it.
make_path_tree() {
  local root=$1
  mkdir -p "$root/WORK/SUB"
  printf '%s\n' '====> FIRST' 'root: first' '====> Compiling WORK' 'root: WORK' \
    >"$root/PROJECT.LOG"
  printf '%s\n' '====> FIRST' 'work: first' '====> HELLO.C' 'work: HELLO.C' '====> SUB' \
    'work: SUB' '====> MAKEFILE' 'work: MAKEFILE' '====> A.B.C' 'work: A.B.C' \
    >"$root/WORK/PROJECT.LOG"
  printf '%s\n' '====> FIRST' 'sub: first' >"$root/WORK/SUB/PROJECT.LOG"
}

# expect_path_cases ROOT LINE-END: runs every case of tests/fixtures/path_cases.txt in the tree that
# make_path_tree made below ROOT; LINE-END is the printf form of the host's line end.
expect_path_cases() {
  local root=$1 line_end=$2 name directory argument output
  while IFS='|' read -r name directory argument output; do
    [[ -z $name || $name == \#* ]] && continue
    expect "path:$name" 0 "$output$line_end" "$root/$directory" "$argument"
  done <"$(dirname "${BASH_SOURCE[0]}")/../fixtures/path_cases.txt"
}
