#!/usr/bin/python3
"""Prints which voice spieluhr's MIDI import takes as the melody of every MIDI file mma ships and of every
tune of abcmidi's examples through abc2midi, beside every voice of the file, to judge the choice by ear:

    bench/melody_choice.py [SPIELUHR]      SPIELUHR: the program (default build/spieluhr)

A voice is a track and channel with notes, as python3-mido reads them: "t4 c16 Chord 556" is track 4
(counting from 1), channel 16, named Chord, with 556 notes. The chosen one is marked with "*".
"""
import glob
import gzip
import os
import re
import subprocess
import sys
import tempfile

import mido


def voices(path):
    found = []
    for number, track in enumerate(mido.MidiFile(path).tracks, 1):
        names = [m.name for m in track if m.type == "track_name"]
        counts = {}
        for message in track:
            if message.type == "note_on" and message.velocity > 0:
                counts[message.channel + 1] = counts.get(message.channel + 1, 0) + 1
        found += [(number, channel, names[0] if names else "", n) for channel, n in sorted(counts.items())]
    return found


def row(program, name, path):
    told = subprocess.run([program, "--import", path], capture_output=True, text=True, errors="replace").stderr
    chosen = re.search(r"taken from track (\d+)(?: \(.*?\))?, channel (\d+)", told)
    chosen = (int(chosen.group(1)), int(chosen.group(2))) if chosen else None
    listed = [("*" if chosen in (None, (t, c)) and c != 10 else " ") + f"t{t} c{c} {n} {count}"
              for t, c, n, count in voices(path)]
    print(f"{name:36} | " + " | ".join(listed))


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/spieluhr"
    with tempfile.TemporaryDirectory() as folder:
        mid = os.path.join(folder, "tune.mid")
        for path in sorted(glob.glob("/usr/share/doc/mma/examples/**/*.mid*", recursive=True)):
            with (gzip.open if path.endswith(".gz") else open)(path, "rb") as source, open(mid, "wb") as target:
                target.write(source.read())
            row(program, os.path.relpath(path, "/usr/share/doc/mma/examples"), mid)
        for abc in sorted(glob.glob("/usr/share/doc/abcmidi/examples/*.abc")):
            with open(abc, errors="replace") as text:
                numbers = re.findall(r"^X:\s*(\d+)", text.read(), re.M)
            for number in numbers:
                subprocess.run(["abc2midi", abc, number, "-o", mid], capture_output=True)
                row(program, f"{os.path.basename(abc)} X:{number}", mid)


main()
