#!/usr/bin/env bash
# The reference pages: each tests/pages/NAME.sql, converted with the shipped
# rules, must give tests/pages/NAME.html byte for byte, and so must the same
# text with CR LF line ends. Files named *-cp932.sql are read as cp932, the
# others with no double-byte characters.
# Usage: tests/pages.sh BUILD_DIR [--update]   (--update remakes the pages)
set -euo pipefail
export LC_ALL=C
build=$1
update=${2:-}
pages="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/pages"
convert="$build/qorvel-convert"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
for sql in "$pages"/*.sql; do
  page="${sql%.sql}.html"
  codepage=none
  case "$sql" in *-cp932.sql) codepage=cp932 ;; esac
  if [ "$update" = --update ]; then
    "$convert" --codepage "$codepage" -o "$page" "$sql"
    echo "remade ${page#"$pages"/}"
    continue
  fi
  sed -e 's/\r$//' -e 's/$/\r/' "$sql" >"$scratch/crlf.sql"
  for input in "$sql" "$scratch/crlf.sql"; do
    "$convert" --codepage "$codepage" "$input" >"$scratch/got.html"
    if ! diff -u --label "${page#"$pages"/} (kept)" --label "made from ${input##*/}" "$page" "$scratch/got.html"; then
      echo "FAIL: ${sql##*/}${input#"$sql"}" >&2
      failed=1
    fi
  done
done
[ "$failed" = 0 ] && echo "every page as kept"
exit "$failed"
