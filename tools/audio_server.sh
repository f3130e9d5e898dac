#!/usr/bin/env bash
# Runs a command next to a private audio server, as a desktop would have one:
#   tools/audio_server.sh pulseaudio|pipewire COMMAND [ARG]...
# The server lives in a fresh XDG_RUNTIME_DIR and plays on a sink that runs in real time and
# writes every sample it plays, raw 16-bit mono at 48000 Hz, to the file named in
# SPIELUHR_SINK_RECORDING. ALSA_CONFIG_PATH makes ALSA's default PCM the server's plugin:
# ALSA's pulse PCM, or PipeWire's, taken from the cache tools/setup.sh fills. The server and
# its helpers are stopped however the command ends; the exit status is the command's.
set -euo pipefail

server=${1:?usage: tools/audio_server.sh pulseaudio|pipewire COMMAND [ARG]...}
shift
[ $# -gt 0 ] || { echo "audio_server.sh: no command" >&2; exit 2; }

rate=48000
runtime=$(mktemp -d "${TMPDIR:-/tmp}/spieluhr-server-XXXXXX")
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
export SPIELUHR_SINK_RECORDING=$runtime/sink.raw
export SPIELUHR_AUDIO_SERVER=$server
export ALSA_CONFIG_PATH=$runtime/asound.conf
# A client must never start a server of its own beside ours.
export PULSE_CLIENTCONFIG=$runtime/client.conf
echo "autospawn = no" > "$PULSE_CLIENTCONFIG"
# What the servers remember (WirePlumber a stream's volume, mute and target, by its role) and their
# settings stay in here: in the user's folders they are shared with every other server and run.
export XDG_STATE_HOME=$runtime/state XDG_CONFIG_HOME=$runtime/config

groups=()
stop_all() {
  local pid i
  for pid in "${groups[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for ((i = 0; i < 50; i++)); do
    local alive=0
    for pid in "${groups[@]}"; do kill -0 -- "-$pid" 2>/dev/null && alive=1; done
    [ $alive -eq 0 ] && break
    sleep 0.1
  done
  for pid in "${groups[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; done
  rm -rf "$runtime"
}
trap stop_all EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# Each helper in a process group of its own, so that its children go with it.
start() {
  local log=$1
  shift
  setsid "$@" >"$runtime/$log.log" 2>&1 </dev/null &
  groups+=("$!")
}

# Waits for WHAT to come up, which a busy machine can take many seconds for.
wait_until() {
  local what=$1 i
  shift
  for ((i = 0; i < 600; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "audio_server.sh: $what did not come up within 60 s" >&2
  tail -n 20 "$runtime"/*.log >&2 || true
  exit 1
}

# Names every program the server needs that this machine lacks, and stops.
need() {
  local missing=() program
  for program in "$@"; do command -v "$program" >/dev/null || missing+=("$program"); done
  [ ${#missing[@]} -eq 0 ] || { echo "audio_server.sh: missing ${missing[*]}: run tools/setup.sh" >&2; exit 1; }
}

recording_grows() { [ -s "$SPIELUHR_SINK_RECORDING" ]; }

case $server in
  pulseaudio)
    need pulseaudio pactl
    # The pipe sink plays on the system clock and writes what it played to a FIFO, which is read
    # all the time: a full FIFO would stall the server.
    mkfifo "$runtime/sink.fifo"
    start reader sh -c 'exec cat "$1" >"$2"' reader "$runtime/sink.fifo" "$SPIELUHR_SINK_RECORDING"
    cat >"$runtime/server.pa" <<EOF
load-module module-native-protocol-unix
load-module module-pipe-sink file=$runtime/sink.fifo format=s16le rate=$rate channels=1 use_system_clock_for_timing=yes sink_name=pipe
set-default-sink pipe
EOF
    start pulseaudio pulseaudio -n --daemonize=no --exit-idle-time=-1 --log-target=stderr -F "$runtime/server.pa"
    wait_until "PulseAudio" pactl info
    printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$ALSA_CONFIG_PATH"
    ;;
  pipewire)
    need pipewire wireplumber dbus-run-session pw-cli pw-metadata pw-record
    cache=${SPIELUHR_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/spieluhr}
    plugin=$(find "$cache/pipewire-alsa" -name libasound_module_pcm_pipewire.so 2>/dev/null | head -n 1)
    [ -n "$plugin" ] || { echo "audio_server.sh: PipeWire's ALSA plugin is not in $cache: run tools/setup.sh" >&2; exit 1; }
    start pipewire pipewire
    wait_until "PipeWire" test -S "$runtime/pipewire-0"
    # The session manager links streams to the default sink; without it nothing plays. Its Bluetooth
    # monitor asks systemd's logind for the seat, and where there is no systemd (a minimal root, a
    # container) WirePlumber then quits at once: it runs on a copy of its configuration without that.
    cp -r /usr/share/wireplumber "$runtime/wireplumber"
    sed -i 's/\["with-logind"\] = true/["with-logind"] = false/' "$runtime/wireplumber/bluetooth.lua.d/50-bluez-config.lua"
    start wireplumber env WIREPLUMBER_CONFIG_DIR="$runtime/wireplumber" dbus-run-session -- wireplumber
    wait_until "WirePlumber" sh -c 'pw-cli ls Client | grep -q WirePlumber'
    pw-cli create-node adapter "{ factory.name=support.null-audio-sink node.name=nul media.class=Audio/Sink object.linger=true audio.position=[MONO] audio.rate=$rate }" >/dev/null
    wait_until "the sink" sh -c 'pw-metadata -n default | grep -q default.audio.sink'
    # Unbuffered, the recorder writes every cycle of the graph as it comes (else two at a time, a cycle late).
    start reader sh -c 'exec stdbuf -o0 pw-record --target nul --latency 1024 --rate "$1" --channels 1 --format s16 - >"$2"' reader "$rate" "$SPIELUHR_SINK_RECORDING"
    printf 'pcm_type.pipewire { lib "%s" }\npcm.!default { type pipewire }\n' "$plugin" >"$ALSA_CONFIG_PATH"
    ;;
  *)
    echo "audio_server.sh: unknown server '$server' (pulseaudio or pipewire)" >&2
    exit 2
    ;;
esac
wait_until "the sink's recording" recording_grows

status=0
"$@" || status=$?
exit $status
