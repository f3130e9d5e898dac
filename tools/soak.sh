#!/usr/bin/env bash
# Plays one tune many times through each private audio server (tools/audio_server.sh) and compares
# every recording frame for frame with the tune rendered to a WAV file; aplay plays that WAV in the
# same rounds, for comparison. Prints, per server and load, how many runs were whole.
#   tools/soak.sh [--runs N] [--servers "pulseaudio pipewire"] [--load idle|busy|both] [--device D] [--terminal] SPIELUHR
# busy: one `yes > /dev/null` per processor while the runs play, ended with them. --terminal: the program
# plays on a pseudo-terminal, looking for keys during the notes as when it is played by hand.
# Exit status 1 when a run of the program lost or broke a sample (idle), or (busy) when it did so
# more often than aplay.
set -euo pipefail

runs=10
servers="pulseaudio pipewire"
load=both
device=auto
terminal=no
while [ $# -gt 1 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --servers) servers=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    --device) device=$2; shift 2 ;;
    --terminal) terminal=yes; shift ;;
    *) echo "soak.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
program=$(realpath "${1:?usage: tools/soak.sh [--runs N] [--servers S] [--load idle|busy|both] [--device D] SPIELUHR}")
tools=$(dirname "$(realpath "$0")")
loads=$([ "$load" = both ] && echo "idle busy" || echo "$load")

work=$(mktemp -d "${TMPDIR:-/tmp}/spieluhr-soak-XXXXXX")
busy=()
end_load() {
  local pid
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
trap 'end_load; rm -rf "$work"' EXIT

# Notes of several lengths and pitches and a long last note, where losses were heard most.
echo '%D1000 c4 d4 e4 f4 g4 a4 h4 c'"'"'4 p4 a1' >"$work/tune.txt"
"$program" -q -o "$work/tune.wav" "$work/tune.txt"

# One round, run inside the server: the program and aplay by turns, each recording compared.
cat >"$work/round.sh" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
program=$1 device=$2 runs=$3 work=$4 tools=$5 terminal=$6
size() { stat -c %s "$SPIELUHR_SINK_RECORDING"; }
for ((i = 1; i <= runs; i++)); do
  for who in spieluhr aplay; do
    from=$(size)
    if [ $who = spieluhr ] && [ "$terminal" = yes ]; then
      script -qec "'$program' -q -d '$device' '$work/tune.txt' 2>'$work/err'" /dev/null </dev/null >/dev/null ||
        echo "$who: exit $?" >&2
    elif [ $who = spieluhr ]; then
      "$program" -q -d "$device" "$work/tune.txt" </dev/null >/dev/null 2>"$work/err" || echo "$who: exit $?" >&2
    else
      aplay -q "$work/tune.wav" </dev/null 2>"$work/err" || echo "$who: exit $?" >&2
    fi
    sleep 0.5
    to=$(size)
    tail -c +$((from + 1)) "$SPIELUHR_SINK_RECORDING" | head -c $((to - from)) >"$work/run.raw"
    python3 "$tools/compare_recording.py" "$work/tune.wav" "$work/run.raw" "$who $i"
  done
done
EOF
chmod +x "$work/round.sh"

status=0
for server in $servers; do
  for kind in $loads; do
    if [ "$kind" = busy ]; then
      for ((c = 0; c < $(nproc); c++)); do yes >/dev/null & busy+=("$!"); done
    fi
    "$tools/audio_server.sh" "$server" "$work/round.sh" "$program" "$device" "$runs" "$work" "$tools" "$terminal" \
      >"$work/results" 2>"$work/server-err" || { cat "$work/server-err" >&2; status=1; }
    end_load
    faulty() { grep -c "^$1 [0-9]*: \(lost\|broken\|short\|missing\)" "$work/results" || true; }
    ours=$(faulty spieluhr)
    theirs=$(faulty aplay)
    grep -v ": whole" "$work/results" || true
    on=$([ "$terminal" = yes ] && echo " on a terminal" || true)
    echo "$server, $kind ($(uptime | sed 's/.*load average: //')): spieluhr -d $device$on $ours of $runs runs faulty, aplay $theirs of $runs"
    if [ "$kind" = idle ] && [ "$ours" -gt 0 ]; then status=1; fi
    if [ "$kind" = busy ] && [ "$ours" -gt "$theirs" ]; then status=1; fi
  done
done
exit $status
