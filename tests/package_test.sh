#!/usr/bin/env bash
# The Debian package made from the build: its file list, its Depends (from
# the shared-library scan), and lintian's verdict (no error, no warning).
# Usage: tests/package_test.sh BUILD_DIR
set -euo pipefail
for tool in cpack dpkg-deb dpkg-shlibdeps lintian; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
build=$(cd "$1" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -D CPACK_OUTPUT_FILE_PREFIX="$out" >/dev/null)
deb=$(ls "$out"/qorvel_*_amd64.deb)
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

dpkg-deb -c "$deb" | awk '{print $6 ($7 == "->" ? " -> " $8 : "")}' | sed 's|^\./|/|' >"$out/files"
for f in /usr/lib/qorvel/qorvel /usr/lib/qorvel/qorvel-convert /usr/lib/qorvel/dat/__entry.txt \
         "/usr/bin/qorvel -> ../lib/qorvel/qorvel" "/usr/bin/qorvel-convert -> ../lib/qorvel/qorvel-convert" \
         /usr/share/applications/qorvel.desktop /usr/share/icons/hicolor/scalable/apps/qorvel.svg \
         /usr/share/man/man1/qorvel.1.gz /usr/share/man/man1/qorvel-convert.1.gz /usr/share/doc/qorvel/copyright; do
  grep -qxF "$f" "$out/files"; check "package holds $f" $?
done
! grep -q '^/usr/include\|^/usr/lib/qorvel/.*\.a$' "$out/files"; check "no headers or libraries of the build" $?

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6; do
  grep -q "\b$lib (>=" <<<"$depends"; check "Depends on $lib, versioned" $?
done

lintian --fail-on error,warning "$deb" 2>&1 | grep -v 'running with root privileges' | tee "$out/lintian" || true
! grep -q '^[EW]:' "$out/lintian"; check "lintian: no error or warning" $?
exit "$failed"
