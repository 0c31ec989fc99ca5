#!/usr/bin/env bash
# The inline rule set's page, the --inline-css page and the copy's HTML
# fragment against the shipped set's page, in Chromium: the computed colour
# and weight of a keyword, a string and a comment must be the same.
# Optionally keeps a screenshot of the first two pages side by side.
# Usage: tests/inline_colours.sh BUILD_DIR [SCREENSHOT.png]   (skipped, 77, without chromium)
set -euo pipefail
chromium=$(command -v chromium || command -v chromium-browser || true)
[ -n "$chromium" ] || { echo "chromium is not installed: skipped"; exit 77; }
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' "-- a comment" "SELECT name, 'a string' FROM t /* and a block */ WHERE id = 1;" >"$work/in.sql"
"$build/qorvel-convert" --codepage none "$work/in.sql" >"$work/classes.html"
"$build/qorvel-convert" --codepage none --rules inline "$work/in.sql" >"$work/inline.html"
"$build/qorvel-convert" --codepage none --inline-css "$work/in.sql" >"$work/inline-css.html"
{
  printf '<html><body>'
  "$build/format_page" html none <"$work/classes.html"
  printf '</body></html>'
} >"$work/fragment.html"

# Each page is read back with a script that writes the computed styles of its
# first keyword, string and comment (by their text) into the page.
styles() {
  local page=$1
  sed 's|</body></html>|<script>\
const pick = t => [...document.querySelectorAll("pre span")].find(s => s.textContent === t);\
const show = s => { const c = getComputedStyle(s); return c.color + " " + c.fontWeight; };\
document.body.insertAdjacentHTML("beforeend", "<p id=styles>" + ["SELECT", "'"'"'a string'"'"'", "-- a comment"].map(t => show(pick(t))).join(" / ") + "</p>");\
</script></body></html>|' "$page" >"$page.probe.html"
  "$chromium" --headless --no-sandbox --disable-gpu --dump-dom "file://$page.probe.html" 2>/dev/null |
    sed -n 's|.*<p id="styles">\(.*\)</p>.*|\1|p'
}
classes=$(styles "$work/classes.html")
inline=$(styles "$work/inline.html")
inline_css=$(styles "$work/inline-css.html")
fragment=$(styles "$work/fragment.html")
echo "class-based: $classes"
echo "inline:      $inline"
echo "--inline-css: $inline_css"
echo "fragment:    $fragment"
if [ -n "${2:-}" ]; then
  for page in classes inline; do
    "$chromium" --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=640,56 \
      --screenshot="$work/$page.png" "file://$work/$page.html" >/dev/null 2>&1
  done
  convert "$work/classes.png" "$work/inline.png" -append "$2"
fi
[ -n "$classes" ] && [ "$classes" = "$inline" ] && [ "$classes" = "$inline_css" ] && [ "$classes" = "$fragment" ]
