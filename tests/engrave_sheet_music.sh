#!/usr/bin/env bash
# Sheet music of every example and test score, read by the programs people use:
# lilypond engraves each .ly to PDF and PNG with no warning or error; musicxml2ly
# turns each .musicxml into LilyPond with no warning or error, and that engraves.
#   engrave_sheet_music.sh SPIELUHR EXAMPLES_DIR TEST_SCORES_DIR
# LilyPond takes seconds a file: a few run at a time (SPIELUHR_ENGRAVE_JOBS, default 3).
set -euo pipefail
spieluhr=$1 examples=$2 scores=$3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# NAME SCORE [OPTION]: both formats of one score.
export_both() {
  "$spieluhr" -q ${3:+"$3"} -o "$out/$1.ly" "$2"
  "$spieluhr" -q ${3:+"$3"} -o "$out/$1.musicxml" "$2"
}
for score in "$examples"/*.txt "$scores"/*.txt; do export_both "$(basename "$score" .txt)" "$score"; done
export_both freude-4-4 "$examples/freude.txt" --meter=4/4
export_both every_command-3-4 "$scores/every_command.txt" --meter=3/4
# Tunes with nothing to engrave: no notes at all, and notes too low to sound (1 Hz reference pitch).
printf '%%E\r\n' >"$out/no_notes.score"
printf '%%H1 c4 d4\r\n' >"$out/silent.score"
for tune in no_notes silent; do
  export_both "$tune" "$out/$tune.score"
  export_both "$tune-3-4" "$out/$tune.score" --meter=3/4
done

# NAME: engraves NAME.ly and converts and engraves NAME.musicxml; the logs tell what went wrong.
engrave() {
  cd "$out"
  lilypond -dno-point-and-click --pdf --png -o "$1" "$1.ly" >"$1.ly.log" 2>&1 || { echo "$1.ly: lilypond failed"; return 1; }
  [ -s "$1.pdf" ] && [ -s "$1.png" ] || { echo "$1.ly: no PDF or PNG"; return 1; }
  if grep -qiE "warning|error" "$1.ly.log"; then echo "$1.ly:"; grep -iE "warning|error" "$1.ly.log"; return 1; fi
  musicxml2ly -o "$1.converted.ly" "$1.musicxml" >"$1.xml.log" 2>&1 || { echo "$1.musicxml: musicxml2ly failed"; return 1; }
  if grep -qiE "warning|error" "$1.xml.log"; then echo "$1.musicxml:"; grep -iE "warning|error" "$1.xml.log"; return 1; fi
  lilypond -dno-point-and-click --pdf -o "$1.converted" "$1.converted.ly" >"$1.converted.log" 2>&1 || {
    echo "$1.musicxml: what musicxml2ly made does not engrave"; grep -i error "$1.converted.log"; return 1; }
  grep -qi error "$1.converted.log" && { echo "$1.musicxml:"; grep -i error "$1.converted.log"; return 1; }
  echo "$1: engraved"
}
export -f engrave
export out
ls "$out" | sed -n 's/\.ly$//p' | xargs -P "${SPIELUHR_ENGRAVE_JOBS:-3}" -I{} bash -c 'engrave {}'
