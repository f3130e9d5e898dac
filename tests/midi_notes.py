#!/usr/bin/python3
"""Prints the notes of a MIDI file as python3-mido hears them, one a line:
onset and end in ms through the tempo map, the key, and the pitch bend before it (8192 none)."""
import sys

import mido

now, bend, on = 0.0, 8192, {}
for m in mido.MidiFile(sys.argv[1]):
    now += m.time
    ms = round(now * 1000)
    if m.type == "pitchwheel":
        bend = m.pitch + 8192
    elif m.type == "note_on" and m.velocity > 0:
        on[m.note] = (ms, bend)
    elif m.type in ("note_off", "note_on") and m.note in on:
        start, b = on.pop(m.note)
        print(start, ms, m.note, b)
