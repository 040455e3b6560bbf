# Sourced by the recorder's end-to-end tests. check NAME EXPECTED ACTUAL is one comparison,
# reported when it fails; report NAME prints the counts and gives the status.
failures=0
passes=0

check() {
  if [[ $2 == "$3" ]]; then
    passes=$((passes + 1))
  else
    echo "FAIL $1:"
    echo "  expected: $(printf '%q' "$2")"
    echo "  actual:   $(printf '%q' "$3")"
    failures=$((failures + 1))
  fi
}

report() {
  echo "$1: $passes passed, $failures failed"
  ((failures == 0))
}
