#!/usr/bin/python3
"""Prints what python3-mido reads of a MIDI file's lyrics and tempos, for the import tests and bench:

    midi_texts_and_tempos.py FILE

"lyric TEXT" for each lyric (line ends at its end dropped), and last "tempos N": the tempos the file sets
from its first note on, the one in force there and every change after it.
"""
import sys

import mido


def main():
    sys.stdout.reconfigure(encoding="latin-1", errors="replace")  # texts as the file's bytes
    midi = mido.MidiFile(sys.argv[1])
    tempos, first = [], None
    for track in midi.tracks:
        tick = 0
        for message in track:
            tick += message.time
            if message.type == "set_tempo":
                tempos.append((tick, message.tempo))
            elif message.type == "note_on" and message.velocity > 0 and (first is None or tick < first):
                first = tick
            elif message.type == "lyrics":
                print("lyric " + message.text.rstrip("\r\n").replace("\r", " ").replace("\n", " "))
    tempos.sort(key=lambda change: change[0])
    in_force, count = 500000, 0
    for tick, tempo in tempos:
        if tick <= (first or 0):
            in_force = tempo
        elif tempo != in_force:
            in_force, count = tempo, count + 1
    print(f"tempos {count + 1}")


main()
