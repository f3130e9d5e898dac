#!/usr/bin/python3
"""Prints the notes of a MIDI file, one a line: onset in ms, key, length in ms (through the tempo map)."""
import sys

import mido

midi = mido.MidiFile(sys.argv[1])
ms = 0.0
sounding = {}
notes = []
# Iterating a MidiFile merges the tracks and gives each message's time in seconds.
for message in midi:
    ms += message.time * 1000
    if message.type == "note_on" and message.velocity > 0:
        sounding[message.note] = ms
    elif message.type in ("note_off", "note_on") and message.note in sounding:
        start = sounding.pop(message.note)
        notes.append((start, message.note, ms - start))
for start, key, length in sorted(notes):
    print(f"{start:.1f} {key} {length:.1f}")
