#!/usr/bin/python3
"""Prints the notes of one track of a MIDI file as "SECONDS KEY" lines, read with mido.

    midi_onsets.py FILE [TRACK]     TRACK counts from 0; default 1, the first voice abc2midi writes

Seconds follow the tempo map of the whole file. Notes that start together are a chord: only the
highest is printed, as the importers keep by default.
"""
import sys

import mido


def seconds_through(midi, tracks):
    """The function from a tick to its seconds through the tempo map the tracks set."""
    tempos = []  # (tick, microseconds per quarter)
    for track in tracks:
        tick = 0
        for message in track:
            tick += message.time
            if message.type == "set_tempo":
                tempos.append((tick, message.tempo))
    tempos.sort()

    def seconds(tick):
        total, last, tempo = 0.0, 0, 500000
        for at, value in tempos:
            if at > tick:
                break
            total += (at - last) * tempo / 1e6 / midi.ticks_per_beat
            last, tempo = at, value
        return total + (tick - last) * tempo / 1e6 / midi.ticks_per_beat

    return seconds


def main():
    midi = mido.MidiFile(sys.argv[1])
    track_index = int(sys.argv[2]) if len(sys.argv) > 2 else min(1, len(midi.tracks) - 1)
    seconds = seconds_through(midi, midi.tracks)

    # A chord may be rolled (abc2midi breaks a chord of five notes 42 ms apart): a note that starts
    # while an earlier one of the last 50 ms still sounds belongs to that chord.
    chords = []  # [onset tick, highest key]
    sounding = set()
    tick = 0
    for message in midi.tracks[track_index]:
        tick += message.time
        if message.type == "note_on" and message.velocity > 0:
            rolled = chords and sounding and seconds(tick) - seconds(chords[-1][0]) < 0.050
            if rolled:
                chords[-1][1] = max(chords[-1][1], message.note)
            else:
                chords.append([tick, message.note])
            sounding.add(message.note)
        elif message.type in ("note_on", "note_off"):
            sounding.discard(message.note)
    for at, key in chords:
        print(f"{seconds(at):.6f} {key}")


if __name__ == "__main__":
    main()
