#!/usr/bin/env bash
# The progress line: shown on a terminal (a pseudo-terminal made by script(1))
# when a conversion lasts over half a second, cleared at the end; never when
# standard error is a file or a pipe, nor with --quiet.
# Usage: tests/progress_test.sh BUILD_DIR
set -euo pipefail
convert="$1/qorvel-convert"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

# An input that takes a second and a half to arrive.
slow_input() {
  rm -f "$work/in.sql"
  mkfifo "$work/in.sql"
  (printf 'SELECT 1; -- first\n'; sleep 1.5; printf 'SELECT 2;\n') >"$work/in.sql" &
}
printf 'SELECT 3;\n' >"$work/other.sql"

# script copies what the program writes to the terminal onto its own output.
on_terminal() {
  script -q -e -c "$*" /dev/null </dev/null
}

slow_input
on_terminal "'$convert' -o '$work/out.html' '$work/in.sql'" >"$work/tty.txt"
grep -q $'\rqorvel-convert: .* MB' "$work/tty.txt"; check "single input: progress on a terminal" $?
# The last thing written wipes the line.
[ "$(tail -c 4 "$work/tty.txt" | od -An -c | tr -d ' ')" = '\r033[K' ]; check "single input: line cleared" $?
grep -q 'SELECT' "$work/out.html"; check "single input: page written" $?

slow_input
on_terminal "'$convert' -d '$work/pages' '$work/in.sql' '$work/other.sql'" >"$work/tty-batch.txt"
grep -q $'\rqorvel-convert: [0-9] of 2 files' "$work/tty-batch.txt"; check "batch: files of the total" $?
[ -f "$work/pages/in.html" ] && [ -f "$work/pages/other.html" ]; check "batch: pages written" $?

slow_input
on_terminal "'$convert' --quiet -o '$work/out.html' '$work/in.sql'" >"$work/tty-quiet.txt"
! grep -q 'qorvel-convert' "$work/tty-quiet.txt"; check "--quiet: nothing on the terminal" $?

slow_input
"$convert" -o "$work/out.html" "$work/in.sql" 2>"$work/err.txt"
[ ! -s "$work/err.txt" ]; check "standard error a file: nothing" $?

slow_input
"$convert" -o "$work/out.html" "$work/in.sql" 2>&1 | cat >"$work/pipe.txt"
[ ! -s "$work/pipe.txt" ]; check "standard error a pipe: nothing" $?

exit "$failed"
