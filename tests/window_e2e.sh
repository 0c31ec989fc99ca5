#!/usr/bin/env bash
# Drives build/qorvel in a real X window under Xvfb: types SQL into the upper
# pane, presses Execute and Save to desktop, and checks that the saved page is
# byte for byte what qorvel-convert --eol crlf makes of the same text.
# Usage: window_e2e.sh BUILD_DIR SCREENSHOT.png
set -euo pipefail
build=$1
shot=$2

tmp=$(mktemp -d /tmp/qorvel-e2e-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

display=
for n in $(seq 91 140); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=:$n; break; fi
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }

export LC_ALL=C.UTF-8 HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$tmp/desk" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
echo "XDG_DESKTOP_DIR=\"$tmp/desk\"" >"$XDG_CONFIG_HOME/user-dirs.dirs"

"$build/qorvel" >"$tmp/qorvel.log" 2>&1 &
pids+=($!)
win=$(timeout 20 xdotool search --sync --onlyvisible --name '^Form1$' | head -n 1)
[ -n "$win" ] || { echo "the window did not appear" >&2; cat "$tmp/qorvel.log" >&2; exit 1; }

sql=$'SELECT id, name FROM users WHERE note <> \'a & b\' -- who\n/* many\n   lines */ ORDER BY id;'

# No window manager runs, so focus is given by hand; positions are the design's.
xdotool windowfocus --sync "$win"
xdotool mousemove --window "$win" 200 90 click 1
xdotool key --clearmodifiers ctrl+a
first=1
while IFS= read -r line; do
  [ $first = 1 ] || xdotool key Return
  first=0
  xdotool type --delay 2 "$line"
done <<<"$sql"
sleep 0.3
xdotool mousemove --window "$win" 45 440 click 1
sleep 0.5
mkdir -p "$(dirname "$shot")"
import -window "$win" "$shot"
xdotool mousemove --window "$win" 164 440 click 1

for _ in $(seq 300); do
  saved=$(find "$tmp/desk" -maxdepth 1 -name 'qorvel*.html' | head -n 1)
  [ -n "$saved" ] && break
  sleep 0.1
done
[ -n "$saved" ] || { echo "nothing was saved on the desktop" >&2; cat "$tmp/qorvel.log" >&2; exit 1; }
[[ $(basename "$saved") =~ ^qorvel[0-9]+\.html$ ]] || { echo "unexpected name $saved" >&2; exit 1; }

printf '%s' "$sql" | "$build/qorvel-convert" --eol crlf >"$tmp/expected.html"
if ! cmp "$tmp/expected.html" "$saved"; then
  diff <(tr -d '\r' <"$tmp/expected.html") <(tr -d '\r' <"$saved") >&2 || true
  exit 1
fi
echo "saved page matches qorvel-convert; screenshot in $shot"
