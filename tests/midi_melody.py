#!/usr/bin/python3
"""Prints one voice of a MIDI file, read with python3-mido, as spieluhr's MIDI import reduces it to a
melody: "SECONDS KEY" for each note kept.

    midi_melody.py FILE TRACK CHANNEL      TRACK counts from 1, CHANNEL from 1 to 16

After the notes, "tempo SECONDS MICROSECONDS" for the tempo in force from the start (a quarter of
MICROSECONDS) and each one set after it.

As the import is documented (docs/reference.md, "Importing tunes"): a key struck again ends its note;
onsets and ends within 3 ms (and a 256th) of the grid of 64ths and triplet 32nds go onto it; notes that begin within a triplet 32nd of a chord's first note while it sounds are that chord, and its
highest note is kept; a later note that begins while a higher one sounds on for longer than a legato
overlap (a triplet 32nd, or a quarter of the note before) is left out, and a higher one cuts the lower
short. Seconds follow the tempo map of the whole file (of the track alone in format 2).
"""
import sys

import mido

from midi_onsets import seconds_through


def timed(tracks):
    """(tick, message) of every message of the tracks."""
    for track in tracks:
        tick = 0
        for message in track:
            tick += message.time
            yield tick, message


def notes_of(track, channel):
    """[start, end, key] of every note on the channel, sorted by start."""
    notes, held, restruck, tick = [], {}, set(), 0
    for message in track:
        if message.time > 0:
            restruck.clear()
        tick += message.time
        if message.type not in ("note_on", "note_off") or message.channel != channel:
            continue
        key = message.note
        if message.type == "note_on" and message.velocity > 0:
            if key in held:
                restruck.add(key)
                notes.append([held.pop(key), tick, key])
            held[key] = tick
        elif key in held:
            if held[key] == tick and key in restruck:
                restruck.discard(key)  # the note-off of the note the strike ended
                continue
            notes.append([held.pop(key), tick, key])
    notes += [[start, tick, key] for key, start in held.items()]
    notes = [note for note in notes if note[0] < note[1]]
    notes.sort(key=lambda note: note[0])
    return notes


def onto_the_grid(notes, ticks_per_quarter, tempo_at):
    steps = [step for step in (ticks_per_quarter // 16, ticks_per_quarter // 12)
             if step > 0 and ticks_per_quarter % step == 0]

    def snap(tick):
        reach = min(int(3000 * ticks_per_quarter / tempo_at(tick)), ticks_per_quarter // 64)
        best, distance = tick, reach + 1
        for step in steps:
            below = tick // step * step
            for point in (below, below + step):
                if abs(point - tick) < distance:
                    best, distance = point, abs(point - tick)
        return best

    for note in notes:
        start, end = snap(note[0]), snap(note[1])
        if end > start:
            note[0], note[1] = start, end
    notes.sort(key=lambda note: note[0])
    return notes


def melody(notes, window):
    line, i = [], 0
    while i < len(notes):
        first = notes[i]
        chosen, j = list(first), i + 1
        while j < len(notes) and notes[j][0] < first[0] + window and notes[j][0] < first[1]:
            if notes[j][2] > chosen[2]:
                chosen = [first[0], notes[j][1], notes[j][2]]
            j += 1
        i = j
        if line:
            current = line[-1]
            overhang = max(0, current[1] - chosen[0])
            follows = overhang <= max(window, (current[1] - current[0]) // 4)
            if not follows and chosen[2] <= current[2]:
                continue
            current[1] = min(current[1], chosen[0])
            if current[1] <= current[0]:
                line.pop()
        line.append(chosen)
    return line


def main():
    midi = mido.MidiFile(sys.argv[1])
    track = midi.tracks[int(sys.argv[2]) - 1]
    tracks = [track] if midi.type == 2 else midi.tracks
    seconds = seconds_through(midi, tracks)
    tempos = sorted((tick, message.tempo) for tick, message in timed(tracks) if message.type == "set_tempo")

    def tempo_at(tick):
        return ([tempo for at, tempo in tempos if at <= tick] or [500000])[-1]

    notes = onto_the_grid(notes_of(track, int(sys.argv[3]) - 1), midi.ticks_per_beat, tempo_at)
    for start, _, key in melody(notes, max(1, midi.ticks_per_beat // 12)):
        print(f"{seconds(start):.6f} {key}")
    for tick, tempo in [(0, tempo_at(0))] + [(at, tempo) for at, tempo in tempos if at > 0]:
        print(f"tempo {seconds(tick):.6f} {tempo}")


if __name__ == "__main__":
    main()
