#!/usr/bin/env bash
# --devices beside a private PulseAudio and PipeWire server: the default PCM is named
# for what it is and opens; auto takes it, or PipeWire's own stream. PulseAudio also as Debian's pulse plugin
# finds it, with no configuration of the test's own.
#   tests/devices_server_test.sh SPIELUHR SOURCE_DIR
set -euo pipefail
program=$1
server=$2/tools/audio_server.sh

# check KIND TAKEN COMMAND...: the default PCM is KIND's and auto takes TAKEN.
check() {
  local kind=$1 taken=$2
  shift 2
  local out
  out=$("$@") || { echo "$*: exit status $?, not 0" >&2; echo "$out" >&2; return 1; }
  grep -q "^alsa  *yes: the default PCM ($kind) opens at 48000 Hz$" <<<"$out" ||
    { echo "$*: the default PCM is not $kind's" >&2; echo "$out" >&2; return 1; }
  grep -q "^auto  *takes $taken\$" <<<"$out" || { echo "$*: auto does not take $taken" >&2; echo "$out" >&2; return 1; }
}

# Beside PipeWire, auto takes its own stream where the program is built with it.
pipewire=alsa
grep -q '^pipewire ' <<<"$("$program" --devices || true)" && pipewire=pipewire
check PulseAudio alsa "$server" pulseaudio "$program" --devices
check PipeWire "$pipewire" "$server" pipewire "$program" --devices
check PulseAudio alsa "$server" pulseaudio env -u ALSA_CONFIG_PATH "$program" --devices
echo "devices server test: PulseAudio and PipeWire are named, and auto takes alsa and $pipewire"
