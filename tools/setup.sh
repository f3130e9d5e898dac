#!/usr/bin/env bash
# Installs what building and testing spieluhr needs on a Debian machine.
#   tools/setup.sh --bench   also what the benchmarks compare against (sox)
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libasound2-dev libsndfile1-dev clang libclang-rt-14-dev python3 python3-mido abcmidi dpkg-dev file)
# The pipewire device talks to the server through its library.
packages+=(pkgconf libpipewire-0.3-dev)
# The exporters' tests draw the picture with librsvg and read its pixels with libpng.
packages+=(librsvg2-bin libpng-dev)
# The sheet-music tests engrave with lilypond, which ships musicxml2ly; ghostscript reads the text off the pages.
packages+=(lilypond ghostscript)
# The import tests read the MIDI files mma ships and the ABC samples of abcm2ps.
packages+=(mma abcm2ps)
# The package test runs lintian on the .deb; tools/check_format.sh runs clang-format.
packages+=(lintian clang-format)
# The page is compiled by emscripten (its wasm optimised again by binaryen's wasm-opt, its glue minified by
# terser) and tested in headless Chromium, driven from node.
packages+=(emscripten binaryen terser chromium nodejs)
[ "${1:-}" = "--bench" ] && packages+=(sox)
# The private audio servers the sound-card tests play through (tools/audio_server.sh), and aplay to
# compare with. Their recommendations stay out: wireplumber's would replace pulseaudio.
server_packages=(pulseaudio pulseaudio-utils libasound2-plugins alsa-utils pipewire pipewire-bin wireplumber dbus-daemon)

missing_of() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
mapfile -t missing < <(missing_of "${packages[@]}")
# npm comes with some builds of node and is Debian's own package beside Debian's.
command -v npm >/dev/null || missing+=(npm)
mapfile -t missing_servers < <(missing_of "${server_packages[@]}")

if [ ${#missing[@]} -gt 0 ] || [ ${#missing_servers[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    apt=(apt-get -o DPkg::Lock::Timeout=600)
    "${apt[@]}" update -qq
    export DEBIAN_FRONTEND=noninteractive
    [ ${#missing[@]} -eq 0 ] || "${apt[@]}" install -y -qq "${missing[@]}" >/dev/null
    [ ${#missing_servers[@]} -eq 0 ] ||
      "${apt[@]}" install -y -qq --no-install-recommends "${missing_servers[@]}" >/dev/null
  else
    echo "spieluhr needs these packages; install them with:" >&2
    [ ${#missing[@]} -eq 0 ] || echo "  sudo apt-get install -y ${missing[*]}" >&2
    [ ${#missing_servers[@]} -eq 0 ] ||
      echo "  sudo apt-get install -y --no-install-recommends ${missing_servers[*]}" >&2
    exit 1
  fi
fi

# PipeWire's ALSA plugin conflicts with pulseaudio as a package, so it is unpacked into a cache
# instead of installed; tools/audio_server.sh points a private ALSA configuration at it. It must be
# the version of the PipeWire library installed.
cache=${SPIELUHR_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/spieluhr}
version=$(dpkg-query -W -f='${Version}' libpipewire-0.3-0)
if [ "$(cat "$cache/pipewire-alsa/version" 2>/dev/null)" != "$version" ]; then
  download=$(mktemp -d)
  (cd "$download" && apt-get download -qq "pipewire-alsa=$version" 2>/dev/null)
  rm -rf "$cache/pipewire-alsa"
  mkdir -p "$cache/pipewire-alsa"
  dpkg-deb -x "$download"/pipewire-alsa_*.deb "$cache/pipewire-alsa"
  echo "$version" >"$cache/pipewire-alsa/version"
  rm -rf "$download"
fi

# The page tests' npm packages, as web/package-lock.json pins them: puppeteer-core drives the Chromium
# installed above and must not fetch a browser of its own.
web=$(dirname "$0")/../web
if ! cmp -s "$web/package-lock.json" "$web/node_modules/.spieluhr-installed" 2>/dev/null; then
  (cd "$web" &&
    PUPPETEER_SKIP_DOWNLOAD=1 PUPPETEER_SKIP_CHROME_DOWNLOAD=1 PUPPETEER_SKIP_CHROME_HEADLESS_SHELL_DOWNLOAD=1 \
      npm ci --no-audit --no-fund --loglevel=error &&
    cp package-lock.json node_modules/.spieluhr-installed)
fi
