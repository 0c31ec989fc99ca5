#!/usr/bin/env bash
# HTMLとしてコピー in the real window under Xvfb, under a UTF-8 and a Shift_JIS
# locale: the clipboard's text/html, text/rtf and text/plain targets are read
# by another process (xclip), and carry the same SQL before any Execute, after
# an Execute, and after an edit of the SQL without Execute; LibreOffice then
# reads every RTF and HTML target it was given (office_check.py).
# Usage: clipboard_e2e.sh BUILD_DIR [PICTURE.png]   (PICTURE: a document LibreOffice made of the RTF)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${QORVEL_IN_XVFB:-}" ]; then
  QORVEL_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$@"
fi
build=$(cd "$1" && pwd)
picture=${2:-}

tmp=$(mktemp -d /tmp/qorvel-clip-XXXXXX)
qorvel_pid=
cleanup() {
  [ -z "$qorvel_pid" ] || kill "$qorvel_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# A Shift_JIS locale of our own, where the system has none.
mkdir -p "$tmp/locales"
localedef --no-archive --no-warnings=ascii -i ja_JP -f SHIFT_JIS "$tmp/locales/ja_JP.SJIS" || true
[ "$(LOCPATH="$tmp/locales" LC_ALL=ja_JP.SJIS locale charmap)" = SHIFT_JIS ] ||
  { echo "localedef could not make ja_JP.SJIS" >&2; exit 1; }

export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$tmp/docs"
chmod 700 "$XDG_RUNTIME_DIR"

sql=$'SELECT \'表示\' AS 列, name -- コメント\n\tFROM t\t/* 全角　空白 */\nWHERE  id = 1;'
docs=()

# The clipboard's three targets, each in a file named after step; the plain
# text must be the SQL given, the HTML declare UTF-8.
read_clipboard() {
  local step=$1 want=$2
  sleep 0.3
  xclip -selection clipboard -t text/html -o >"$tmp/docs/$step.html"
  xclip -selection clipboard -t text/rtf -o >"$tmp/docs/$step.rtf"
  xclip -selection clipboard -t UTF8_STRING -o >"$tmp/$step.txt"
  xclip -selection clipboard -t text/plain -o >"$tmp/$step.plain"
  xclip -selection clipboard -t TARGETS -o >"$tmp/$step.targets"
  printf '%s' "$want" >"$tmp/$step.sql"
  for target in text/html text/rtf application/rtf text/plain; do
    grep -qx "$target" "$tmp/$step.targets" || { echo "$step: no $target target" >&2; exit 1; }
  done
  cmp "$tmp/$step.sql" "$tmp/$step.txt" || { echo "$step: the plain text is not the SQL" >&2; exit 1; }
  cmp "$tmp/$step.sql" "$tmp/$step.plain" || { echo "$step: text/plain is not the SQL" >&2; exit 1; }
  head -c 22 "$tmp/docs/$step.html" | grep -qx '<meta charset="UTF-8">' ||
    { echo "$step: the HTML does not declare UTF-8" >&2; exit 1; }
  iconv -f UTF-8 -t UTF-8 "$tmp/docs/$step.html" >/dev/null || { echo "$step: the HTML is no UTF-8" >&2; exit 1; }
  docs+=("$tmp/docs/$step.rtf" "$tmp/$step.sql" "$tmp/docs/$step.html" "$tmp/$step.sql")
}

for locale in C.UTF-8 ja_JP.SJIS; do
  name=${locale%%.*}
  LOCPATH="$tmp/locales" LC_ALL=$locale "$build/qorvel" >"$tmp/qorvel-$name.log" 2>&1 &
  qorvel_pid=$!
  win=$(timeout 20 xdotool search --sync --onlyvisible --name '^Form1$' | head -n 1)
  [ -n "$win" ] || { echo "the window did not appear" >&2; cat "$tmp/qorvel-$name.log" >&2; exit 1; }
  xdotool windowfocus --sync "$win"

  # The SQL goes in through the clipboard, as a user pastes it.
  printf '%s\n' "$sql" | xclip -selection clipboard -t UTF8_STRING -i
  xdotool mousemove --window "$win" 200 90 click 1
  xdotool key --clearmodifiers ctrl+a ctrl+v
  sleep 0.3
  xdotool key --clearmodifiers ctrl+shift+c
  read_clipboard "$name-before-execute" "$sql"

  xdotool mousemove --window "$win" 45 440 click 1
  sleep 0.5
  xdotool mousemove --window "$win" 200 90 click 1
  xdotool key --clearmodifiers ctrl+End
  xdotool type --delay 2 -- "-- edited"
  xdotool key --clearmodifiers ctrl+shift+c
  read_clipboard "$name-edited" "$sql"

  xdotool mousemove --window "$win" 45 440 click 1
  sleep 0.5
  xdotool key --clearmodifiers ctrl+shift+c
  read_clipboard "$name-executed" "$sql"$'\n-- edited'

  kill "$qorvel_pid"
  wait "$qorvel_pid" 2>/dev/null || true
  qorvel_pid=
done
echo "the three targets carry the same SQL in every step, under both locales"

python3 "$here/office_check.py" --files "${docs[@]}"

if [ -n "$picture" ]; then
  # Writer alone exports no PNG: its PDF is drawn by pdftoppm.
  soffice -env:UserInstallation="file://$tmp/profile" --headless --convert-to pdf --outdir "$tmp/pdf" \
    "$tmp/docs/C-executed.rtf" >/dev/null 2>&1
  pdftoppm -png -r 144 -singlefile "$tmp/pdf/C-executed.pdf" "$tmp/page"
  mkdir -p "$(dirname "$picture")"
  convert "$tmp/page.png" -trim -bordercolor white -border 24 "$picture"
  echo "picture of the RTF in $picture"
fi
