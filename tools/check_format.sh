#!/usr/bin/env bash
# Fails when clang-format (the layout in .clang-format) would change a line of the C++ sources:
# the product, the tests, the benchmarks and the fuzzers, or only the FILEs given.
#   tools/check_format.sh [FILE]...
# `clang-format -i FILE` lays a file out as the check wants it. Debian 12's clang-format 14 is the
# reference; other versions may disagree on a few lines.
set -euo pipefail

folders=(music score player synth platform import export output app web tests bench fuzz)
if [ $# -gt 0 ]; then
  files=("$@")
else
  cd "$(dirname "$0")/.."
  mapfile -t files < <(find "${folders[@]}" -name node_modules -prune -o \( -name '*.cpp' -o -name '*.h' \) -type f -print 2>/dev/null | sort)
fi

command -v clang-format >/dev/null || { echo "format: clang-format is missing (tools/setup.sh installs it)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One line per file that would change: the number of its lines clang-format rewrites, and the file.
lay_out() {
  local laid
  laid=$work/$(tr / _ <<<"$1")
  clang-format --style=file "$1" >"$laid" || { echo "format: clang-format failed on $1" >&2; return 255; }
  local lines
  lines=$(diff "$1" "$laid" | grep -c '^<' || true)
  [ "$lines" -eq 0 ] || echo "$lines $1"
}
export -f lay_out
export work
changed=$(printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 1 bash -c 'lay_out "$1"' _ | sort -k2)

if [ -n "$changed" ]; then
  awk '{ print $2 ": " $1 " lines" }' <<<"$changed"
  awk '{ lines += $1 } END { print "format: clang-format would change " lines " lines in " NR (NR == 1 ? " file" : " files") " (clang-format -i FILE lays one out)" }' <<<"$changed" >&2
  exit 1
fi
echo "format: every file as .clang-format lays it out (${#files[@]} checked)"
