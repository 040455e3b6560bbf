# Sourced by the Windows tests. make_wine_prefix SCRATCH makes a Wine prefix of its own in
# SCRATCH/prefix, with drive D: mapped to the folder SCRATCH/d, and exports WINEPREFIX; it
# fails the test when Wine cannot make it. The prefix's wineserver is kept running until the test
# kills it: one that exits when its last client does can go while the next client connects, and
# that client dies with "recvmsg: Connection reset by peer" (seen with a dozen recorders at once).
make_wine_prefix() {
  export WINEPREFIX=$1/prefix WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"
  wineserver --persistent
  if ! wine wineboot --init >"$1/wineboot.log" 2>&1; then
    echo "FAIL: could not make a Wine prefix:"
    tail -n 5 "$1/wineboot.log"
    exit 1
  fi
  mkdir -p "$1/d"
  ln -s "$1/d" "$WINEPREFIX/dosdevices/d:"
}
