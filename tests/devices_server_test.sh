#!/usr/bin/env bash
# --devices beside a private PulseAudio and PipeWire server: the default PCM is named
# for what it is, opens, and auto takes it. PulseAudio also as Debian's pulse plugin
# finds it, with no configuration of the test's own.
#   tests/devices_server_test.sh SPIELUHR SOURCE_DIR
set -euo pipefail
program=$1
server=$2/tools/audio_server.sh

check() {
  local kind=$1
  shift
  local out
  out=$("$@") || { echo "$*: exit status $?, not 0" >&2; echo "$out" >&2; return 1; }
  grep -q "^alsa  *yes: the default PCM ($kind) opens at 48000 Hz$" <<<"$out" ||
    { echo "$*: the default PCM is not $kind's" >&2; echo "$out" >&2; return 1; }
  grep -q '^auto  *takes alsa$' <<<"$out" || { echo "$*: auto does not take alsa" >&2; echo "$out" >&2; return 1; }
}

check PulseAudio "$server" pulseaudio "$program" --devices
check PipeWire "$server" pipewire "$program" --devices
check PulseAudio "$server" pulseaudio env -u ALSA_CONFIG_PATH "$program" --devices
echo "devices server test: PulseAudio and PipeWire are named and taken"
