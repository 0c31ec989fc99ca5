#!/usr/bin/env bash
# The installed tree: cmake --install into a temporary prefix, then the
# installed programs, run through their links in bin/, convert with the
# installed rule set; the desktop entry validates and both manual pages
# render without a warning.
# Usage: tests/install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
for tool in desktop-file-validate man; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

for f in lib/qorvel/qorvel-convert lib/qorvel/qorvel lib/qorvel/dat/__entry.txt lib/qorvel/dat/sql/words.txt \
         share/applications/qorvel.desktop share/icons/hicolor/scalable/apps/qorvel.svg \
         share/man/man1/qorvel-convert.1.gz share/man/man1/qorvel.1.gz \
         share/doc/qorvel/README.md share/doc/qorvel/LICENSE share/doc/qorvel/copyright; do
  [ -f "$prefix/$f" ]; check "installed $f" $?
done
for p in qorvel qorvel-convert; do
  [ "$(readlink "$prefix/bin/$p")" = "../lib/qorvel/$p" ]; check "bin/$p links to lib/qorvel/$p" $?
done

# The data folder is found beside the real program, through the link, from
# any working folder.
(cd / && "$prefix/bin/qorvel-convert" --codepage none "$source/examples/sample.sql") >"$prefix/installed.html"
"$build/qorvel-convert" --codepage none "$source/examples/sample.sql" >"$prefix/built.html"
cmp -s "$prefix/installed.html" "$prefix/built.html"; check "installed qorvel-convert converts as the built one" $?
grep -q '<span class="reserved">SELECT</span>' "$prefix/installed.html"; check "installed rule set used" $?
version=$(sed -n 's/^project(Qorvel VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[ "$("$prefix/bin/qorvel-convert" --version)" = "qorvel-convert $version" ]; check "qorvel-convert --version" $?
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/qorvel" --version)" = "qorvel $version" ]
check "qorvel --version, without a display" $?

desktop-file-validate "$prefix/share/applications/qorvel.desktop"; check "desktop entry validates" $?
for page in qorvel-convert qorvel; do
  warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ]; check "man page $page renders without warnings" $?
  [ -n "$warnings" ] && echo "$warnings" >&2
  MANWIDTH=80 man -l "$prefix/share/man/man1/$page.1.gz" 2>/dev/null | grep -q "$version"
  check "man page $page carries the version" $?
done
exit "$failed"
