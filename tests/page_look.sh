#!/usr/bin/env bash
# The page options as Chromium shows them: with -n the code's text (innerText)
# is the input byte for byte, and a selection's copy the plain page's, every number shows and
# the code of every line starts at one x; -H lines have the band; -s auto
# changes colours between the light and the dark scheme; every class of every
# style but the default reaches 4.5 : 1 on its background and on the band.
# Optionally keeps a screenshot of a numbered, marked, dark page.
# Usage: tests/page_look.sh BUILD_DIR [SCREENSHOT.png]   (skipped, 77, without chromium)
set -euo pipefail
chromium=$(command -v chromium || command -v chromium-browser || true)
[ -n "$chromium" ] || { echo "chromium is not installed: skipped"; exit 77; }
build=$(cd "$1" && pwd)
probe=$(cd "$(dirname "$0")" && pwd)/page_look_probe.js
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# Comments over lines, a string, "<" and "&", a tab, wide characters, and
# enough lines for three number widths.
{
  printf '%s\n' "-- the orders of one customer" "SELECT o.id, o.total /* a comment" \
    "   over two lines */, 'it''s <ok> & done'" "FROM orders o WHERE o.total > 100	-- tab before" \
    "  AND o.note = '表 ü';"
  for i in $(seq 6 120); do echo "SELECT $i;"; done
} >"$work/in.sql"

# Prints the probe's line for a page made with ARGS... (after the scheme flag).
look() {
  local scheme=$1
  shift
  "$build/qorvel-convert" --codepage none "$@" "$work/in.sql" -o "$work/page.html"
  { sed '$d' "$work/page.html"; echo "<script>"; cat "$probe"; echo "</script></body></html>"; } >"$work/probe.html"
  "$chromium" --headless --no-sandbox --disable-gpu "--blink-settings=preferredColorScheme=$scheme" \
    --dump-dom "file://$work/probe.html" 2>/dev/null | sed -n 's|.*<p id="probe">\([^<]*\)</p>.*|\1|p'
}
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }
# This Chromium's preferredColorScheme: 0 is dark, 1 is light.
light=1
dark=0

input=$(base64 -w0 "$work/in.sql")
lines=$(wc -l <"$work/in.sql")
r=$(look $light -n -H 2-3,120)
echo "numbered: $(sed 's/text=[^ ]* copied=[^ ]* //' <<<"$r")"
[ "$(field "$r" text)" = "$input" ] || fail "-n: innerText differs from the input"
[ "$(field "$r" numbers)" = "$lines" ] || fail "-n: $(field "$r" numbers) numbers shown of $lines"
[ "$(field "$r" codeStarts)" = 1 ] || fail "-n: the code starts at $(field "$r" codeStarts) places"
[ "$(field "$r" numberWidths | tr ',' '\n' | wc -l)" = 1 ] || fail "-n: numbers of several widths"
[ "$(field "$r" marked)" = "2,3,120" ] || fail "-H: marked $(field "$r" marked)"
[ "$(field "$r" band)" = "rgb(255,243,176)" ] || fail "-H: the band is $(field "$r" band)"
[ "$(field "$r" bandPosition)" = absolute ] || fail "-H: the band is not drawn behind the line"

# Without options the page keeps its text too. Chromium's copy of a whole
# pre element leaves out its last line break, with or without numbers: the
# copy of a numbered page is the plain page's.
plain=$(look $light)
[ "$(field "$plain" text)" = "$input" ] || fail "the plain page's text differs from the input"
[ "$(field "$r" copied)" = "$(field "$plain" copied)" ] || fail "-n: a selection's copy differs from the plain page's"
[ "$(field "$r" copied)" = "$(head -c -1 "$work/in.sql" | base64 -w0)" ] || fail "-n: a selection's copy is not the input"

auto_light=$(field "$(look $light -s auto)" reserved)
auto_dark=$(field "$(look $dark -s auto)" reserved)
echo "auto: light $auto_light, dark $auto_dark"
[ "$auto_light" != "$auto_dark" ] || fail "-s auto: the same colours under both schemes"
[ "$auto_dark" = "rgb(121,184,255)" ] || fail "-s auto: under the dark scheme, not the dark style's colours"

for style in accessible dark auto; do
  for scheme in $light $dark; do
    r=$(look $scheme -s $style -n -H 1-5)
    echo "$style (scheme $scheme): least contrast $(field "$r" least), below 4.5: $(field "$r" low)"
    [ "$(field "$r" low)" = none ] || fail "$style: $(field "$r" low)"
  done
done
echo "default: below 4.5: $(field "$(look $light -n -H 1-5)" low)"

if [ -n "${2:-}" ]; then
  head -n 14 "$work/in.sql" >"$work/shot.sql"
  "$build/qorvel-convert" --codepage none -n -H 2-3 -s dark -T "orders.sql" "$work/shot.sql" \
    -o "$work/shot.html"
  "$chromium" --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=560,250 \
    --screenshot="$2" "file://$work/shot.html" >/dev/null 2>&1
fi
exit $failed
