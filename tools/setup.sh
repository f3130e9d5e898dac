#!/usr/bin/env bash
# Installs what building and testing spieluhr needs on a Debian machine.
#   tools/setup.sh --bench   also what the benchmarks compare against (sox)
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libasound2-dev libsndfile1-dev clang libclang-rt-14-dev python3 python3-mido abcmidi dpkg-dev file)
# The exporters' tests draw the picture with librsvg and read its pixels with libpng.
packages+=(librsvg2-bin libpng-dev)
# The sheet-music tests engrave with lilypond, which ships musicxml2ly.
packages+=(lilypond)
[ "${1:-}" = "--bench" ] && packages+=(sox)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}" >/dev/null
else
  echo "spieluhr needs these packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
