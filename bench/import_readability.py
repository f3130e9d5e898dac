#!/usr/bin/python3
"""Imports every MIDI file mma ships two ways and prints a table of what a musician would have to clean up:
spieluhr's own import, and midi2abc's ABC read back by spieluhr's ABC importer.

    bench/import_readability.py [SPIELUHR]      SPIELUHR: the program (default build/spieluhr)

Columns per way: notes, tempo commands, rests shorter than a 64th, note pieces shorter than a 64th (the tied
pieces that keep onsets played off the grid where they are), values that are neither 2^k nor 3*2^k, and text
lines after the first note (lyrics among them). "source tempi" is the tempos the file sets from its first note
on, as python3-mido reads them (tests/midi_texts_and_tempos.py): the one in force there and every change after it.

A second table takes the files whose import says its melody is played off the grid, and sets the import as it
is against the import with the --quantize grid it names. "melody" is the notes of the chosen voice as
python3-mido reads them (tests/midi_melody.py): a score with fewer notes than that has lost or merged some.
"""
import glob
import gzip
import os
import re
import subprocess
import sys
import tempfile

PLAIN = {2 ** k for k in range(11)} | {3 * 2 ** k for k in range(9)}
TOKEN = re.compile(r"^(?:[a-h]|[a-h]is|[a-h]es|as|es|b|p)[:]?[,']*(\d+)(\.?)$")
HEADER = "notes tempi <64th pieces odd texts"
TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests")


def figures(score):
    notes = tempos = short_rests = short_pieces = odd = late_texts = 0
    seen_note = False
    for line in score.splitlines():
        if line.startswith("%") and not line.startswith(("%D", "%#", "%B", "%E")):
            late_texts += seen_note
            continue
        for token in line.split():
            if token.startswith("%D"):
                tempos += 1
                continue
            match = TOKEN.match(token)
            if not match:
                continue
            value = int(match.group(1))
            if token.startswith("p"):
                short_rests += value > 64
            else:
                notes += 1
                seen_note = True
                short_pieces += (1.5 if match.group(2) else 1.0) / value < 1 / 64
            odd += value not in PLAIN
    return notes, tempos, short_rests, short_pieces, odd, late_texts


def columns(row):
    return "".join(f"{v:>{len(h) + 1}}" for v, h in zip(row, HEADER.split()))


def add(totals, rows):
    for total, row in zip(totals, rows):
        for i, value in enumerate(row):
            total[i] += value


def run(command):
    return subprocess.run(command, capture_output=True, text=True, errors="replace")


def source_tempos(path):
    return int(run([os.path.join(TESTS, "midi_texts_and_tempos.py"), path]).stdout.split()[-1])


def melody_notes(path, score):
    voice = re.search(r"^% Imported from [^,]*, track (\d+)[^,]*, channel (\d+)", score, re.M)
    return len(run([os.path.join(TESTS, "midi_melody.py"), path, voice.group(1), voice.group(2)]).stdout.splitlines())


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/spieluhr"
    files = sorted(glob.glob("/usr/share/doc/mma/examples/**/*.mid", recursive=True) +
                   glob.glob("/usr/share/doc/mma/examples/**/*.mid.gz", recursive=True))
    print(f"{'file':28} | source tempi | spieluhr: {HEADER} | midi2abc: {HEADER}")
    totals = [[0] * 6, [0] * 6]
    all_source_tempos = 0
    played = []  # (name, grid, melody notes, figures as imported, figures with the grid)
    with tempfile.TemporaryDirectory() as folder:
        mid = os.path.join(folder, "tune.mid")
        abc = os.path.join(folder, "tune.abc")
        for path in files:
            opener = gzip.open if path.endswith(".gz") else open
            with opener(path, "rb") as source, open(mid, "wb") as target:
                target.write(source.read())
            tempos = source_tempos(mid)
            all_source_tempos += tempos
            imported = run([program, "--import", mid])
            ours = figures(imported.stdout)
            run(["midi2abc", mid, "-o", abc])
            theirs = figures(run([program, "--import", "-q", abc]).stdout)
            add(totals, (ours, theirs))
            name = os.path.basename(path).removesuffix(".gz")
            print(f"{name:28} | {tempos:>12} | {'':10}" + columns(ours) + f" | {'':10}" + columns(theirs))
            grid = re.search(r"off the grid.*--quantize=(1/\d+)", imported.stderr)
            if grid:
                quantized = figures(run([program, "--import", "-q", "--quantize=" + grid.group(1), mid]).stdout)
                played.append((name, grid.group(1), melody_notes(mid, imported.stdout), ours, quantized))
    print(f"{'all ' + str(len(files)) + ' files':28} | {all_source_tempos:>12} | {'':10}" + columns(totals[0]) +
          f" | {'':10}" + columns(totals[1]))

    print()
    print(f"{'played off the grid':28} | grid melody | as imported: {HEADER} | quantized: {HEADER}")
    totals = [[0] * 6, [0] * 6]
    all_melody = 0
    for name, grid, melody, ours, quantized in played:
        all_melody += melody
        add(totals, (ours, quantized))
        print(f"{name:28} | {grid:>4} {melody:>6} | {'':13}" + columns(ours) + f" | {'':11}" + columns(quantized))
    print(f"{'all ' + str(len(played)) + ' files':28} | {'':4} {all_melody:>6} | {'':13}" + columns(totals[0]) +
          f" | {'':11}" + columns(totals[1]))


if __name__ == "__main__":
    main()
