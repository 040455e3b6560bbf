#!/usr/bin/env bash
# Runs errextract.exe under Wine with Windows' path rules, drive letters, both separators and
# code pages included, and checks its exact standard output (CR LF line ends), its empty
# standard error and its exit status. Drives D: and E: are scratch folders, mapped through the
# Wine prefix's dosdevices.
# Usage: windows_end_to_end.sh PATH-TO-ERREXTRACT.EXE
set -u
program=$(realpath "$1")
scratch=$(mktemp -d)
# The prefix's wineserver goes first, so that it does not write into a removed prefix.
trap 'wineserver -k 2>/dev/null; rm -rf "$scratch"' EXIT
run=(wine "$program")
# shellcheck source=tests/support/expect.sh
source "$(dirname "$0")/../support/expect.sh"
source "$(dirname "$0")/../support/wine_prefix.sh"

make_wine_prefix "$scratch"
drive=$scratch/d
mkdir -p "$drive/WORK/SUB" "$drive/LOGDIR/PROJECT.LOG" "$drive/NOLOG" "$scratch/elsewhere"

# The log as a Windows build writes it, CR LF, but for one section with bare LF.
printf '%s\r\n' 'Build log for project HELLO' '====> Compiling MAIN.C' \
  'main.c(1:10) : error E1083: cannot open include file' '====> Compiling HELLO.C' \
  'hello.c(12:30) : error E2065: '"'totl'"' : undeclared identifier' '' \
  'hello.c(14:1) : error E2143: syntax error' '====> Compiling A.B.C' 'a.b.c(1:1) : note: dots' \
  >"$drive/WORK/PROJECT.LOG"
printf '%s\n' '====> MAKEFILE' 'makefile(3:1) : error M1: missing separator' \
  >>"$drive/WORK/PROJECT.LOG"
printf '%s\r\n' '====> HELLO.C' 'root of D:' >"$drive/PROJECT.LOG"

hello='hello.c(12:30) : error E2065: '"'totl'"' : undeclared identifier\r\n\r\nhello.c(14:1) : error E2143: syntax error\r\n'
work=$drive/WORK

expect absolute-path 0 "$hello" "$scratch/elsewhere" 'D:\WORK\hello.c'
expect relative-from-the-work-directory 0 "$hello" "$work" hello.c
expect forward-slashes 0 "$hello" "$scratch/elsewhere" D:/WORK/hello.c
expect mixed-separators 0 "$hello" "$scratch/elsewhere" 'D:\WORK/hello.c'
expect lower-case 0 "$hello" "$scratch/elsewhere" 'd:\work\hello.c'
# Paths the host takes as they are spelt: verbatim, and in the devices' namespace.
expect verbatim-path 0 "$hello" "$scratch/elsewhere" '\\?\D:\WORK\hello.c'
expect device-namespace-path 0 "$hello" "$scratch/elsewhere" '\\.\D:\WORK\hello.c'
expect dot-dot 0 "$hello" "$scratch/elsewhere" 'D:\WORK\SUB\..\hello.c'
expect relative-dot-dot 0 "$hello" "$work/SUB" '..\hello.c'
expect drive-relative-on-the-current-drive 0 "$hello" "$work" D:hello.c
expect drive-relative-on-another-drive 0 'root of D:\r\n' "$scratch/elsewhere" D:hello.c
expect no-extension 0 'makefile(3:1) : error M1: missing separator\r\n' "$work" Makefile
expect several-dots 0 'a.b.c(1:1) : note: dots\r\n' "$scratch/elsewhere" 'D:\WORK\a.b.c'
expect trailing-separator-chooses-first-section 0 \
  'main.c(1:10) : error E1083: cannot open include file\r\n' "$scratch/elsewhere" 'D:\WORK\'
expect no-section 0 '' "$work" absent.c
expect further-arguments-ignored 0 "$hello" "$work" hello.c other.c

expect no-argument 1 'Incorrect setup -- no file name passed.\r\n' "$work"
expect empty-argument 1 'Invalid source path: \r\n' "$work" ''
expect missing-log 1 'Cannot access log file: D:\\NOLOG\\PROJECT.LOG\r\n' \
  "$scratch/elsewhere" 'd:\nolog\hello.c'
expect log-is-a-directory 1 'Cannot access log file: D:\\LOGDIR\\PROJECT.LOG\r\n' \
  "$scratch/elsewhere" 'd:\logdir\hello.c'

# The path rules both hosts share, on a drive of their own.
make_path_tree "$scratch/e"
ln -s "$scratch/e" "$WINEPREFIX/dosdevices/e:"
expect_path_cases "$scratch/e" '\r\n'

# Paths outside ASCII, in the code pages where a byte of one character looks like ASCII: in
# code page 932 the second byte of ヂ is 'a' and that of 表 is '\'; in code page 1252 there is
# no Ł at all. Wine takes the code page from the locale, which must exist.
for locale in ja_JP.utf8 en_US.utf8; do
  if ! locale -a | grep -qx "$locale"; then
    echo "FAIL: the locale $locale is missing (localedef -i ${locale%.*} -f UTF-8 ${locale%.*}.UTF-8)"
    failures=$((failures + 1))
  fi
done
mkdir -p "$drive/ヂ" "$drive/ア" "$drive/Łódź"
printf '%s\r\n' '====> X.C' 'in ヂ' >"$drive/ヂ/PROJECT.LOG"
printf '%s\r\n' '====> X.C' 'in ア' >"$drive/ア/PROJECT.LOG"
printf '%s\r\n' '====> X.C' 'in Łódź' >"$drive/Łódź/PROJECT.LOG"
# The header as a Windows build writes it: in the code page, 表 is 0x95 0x5C.
mkdir "$drive/KANJI"
printf '====> \x95\x5c.C\r\nthe key in code page 932\r\n' >"$drive/KANJI/PROJECT.LOG"
run=(env LC_ALL=ja_JP.UTF-8 wine "$program")
expect code-page-932-trail-byte-like-a-letter 0 'in ヂ\r\n' "$scratch/elsewhere" 'D:\ヂ\x.c'
expect code-page-932-trail-byte-like-a-separator 0 'the key in code page 932\r\n' \
  "$scratch/elsewhere" 'D:\KANJI\表.c'
run=(env LC_ALL=en_US.UTF-8 wine "$program")
expect code-page-1252-current-directory-outside-it 0 'in Łódź\r\n' "$drive/Łódź" x.c

# A log large enough to be searched by several threads, each reading its part at an offset:
# the first header with the key wins, and the section is read from it.
mkdir "$drive/LARGE"
awk 'BEGIN {
  line = sprintf("%0500d", 0)
  for (i = 0; i < 20000; i++) printf "====> S%d.C\r\ns%d.c(1) : error E1: section %d\r\n%s\r\n", i, i, i, line
}' >"$drive/LARGE/PROJECT.LOG"
run=(wine "$program")
expect large-log-last-section 0 "s19999.c(1) : error E1: section 19999\r\n$(printf '%0500d' 0)\r\n" \
  "$scratch/elsewhere" 'D:\LARGE\s19999.c'
expect large-log-first-of-many 0 "s9.c(1) : error E1: section 9\r\n$(printf '%0500d' 0)\r\n" \
  "$scratch/elsewhere" 'D:\LARGE\9.c'

summary "windows end to end"
