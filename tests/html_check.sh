#!/usr/bin/env bash
# Reads pages of qorvel-convert with the Nu HTML Checker (vnu.jar): every 10th
# file of the SQL corpus, the files that end inside a string or comment, and
# the project's examples. Fails on any error but the two the fixed head
# always draws (no doctype, no title), which no converted text can cause.
# Usage: html_check.sh BUILD_DIR [CORPUS_DIR]
# Exits 77 (skipped) without Java, vnu.jar (tools/test installs it into
# BUILD_DIR/html-check) or the corpus.
set -euo pipefail
build=$1
corpus=${2:-$(dirname "$0")/../../shared/corpus/real}
jar=$build/html-check/node_modules/vnu-jar/build/dist/vnu.jar
examples=$(dirname "$0")/../examples

if ! command -v java >/dev/null || [ ! -f "$jar" ]; then
  echo "html_check: no Java runtime or no $jar: skipped" >&2
  exit 77
fi

tmp=$(mktemp -d /tmp/qorvel-html-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

inputs=("$examples"/*.sql)
if [ -d "$corpus" ]; then
  mapfile -t -O "${#inputs[@]}" inputs < <(find "$corpus" -name '*.sql' | LC_ALL=C sort | awk 'NR % 10 == 1')
  exclude=$corpus/../mixed-exclude.txt
  if [ -f "$exclude" ]; then
    while read -r rel; do
      case $rel in '#'* | '') continue ;; esac
      [ -f "$corpus/$rel" ] && inputs+=("$corpus/$rel")
    done <"$exclude"
  fi
fi

# Pages are numbered; the list maps a number back to its input.
n=0
for input in "${inputs[@]}"; do
  n=$((n + 1))
  LC_ALL=C.UTF-8 "$build/qorvel-convert" "$input" -o "$tmp/$n.html"
  echo "$n $input" >>"$tmp/list"
done

# The examples once more with every page option: numbers, marks, a style, a title, tabs.
for input in "$examples"/*.sql; do
  n=$((n + 1))
  LC_ALL=C.UTF-8 "$build/qorvel-convert" -n -H 1-3,5 -s auto -T "$(basename "$input")" -t 4 "$input" \
    -o "$tmp/$n.html"
  echo "$n $input (with the page options)" >>"$tmp/list"
done

java -jar "$jar" --errors-only --format gnu "$tmp"/*.html >"$tmp/report" 2>&1 || true
grep -v -e 'error: Start tag seen without seeing a doctype first' \
  -e 'error: Element “head” is missing a required instance of child element “title”' \
  "$tmp/report" >"$tmp/left" || true

if [ -s "$tmp/left" ]; then
  echo "html_check: the HTML checker found errors:" >&2
  while IFS= read -r line; do
    page=${line#*/qorvel-html-*/}
    page=${page%%.html*}
    echo "  $(awk -v n="$page" '$1 == n { $1 = ""; print substr($0, 2) }' "$tmp/list"): ${line#*: }" >&2
  done <"$tmp/left"
  exit 1
fi
echo "html_check: $n pages, no error the converter causes"
