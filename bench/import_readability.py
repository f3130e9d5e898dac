#!/usr/bin/python3
"""Imports every MIDI file mma ships two ways and prints a table of what a musician would have to clean up:
spieluhr's own import, and midi2abc's ABC read back by spieluhr's ABC importer.

    bench/import_readability.py [SPIELUHR]      SPIELUHR: the program (default build/spieluhr)

Columns per way: notes, tempo commands, rests shorter than a 64th, values that are neither 2^k nor 3*2^k,
and text lines after the first note (lyrics among them). "source tempi" is the tempos the file sets from its
first note on, as python3-mido reads them (tests/midi_texts_and_tempos.py): the one in force there and every change after it.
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


def figures(score):
    notes = tempos = short_rests = odd = late_texts = 0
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
            odd += value not in PLAIN
    return notes, tempos, short_rests, odd, late_texts


def source_tempos(path):
    facts = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "midi_texts_and_tempos.py")
    return int(run([facts, path]).split()[-1])


def run(command):
    return subprocess.run(command, capture_output=True, text=True, errors="replace").stdout


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/spieluhr"
    files = sorted(glob.glob("/usr/share/doc/mma/examples/**/*.mid", recursive=True) +
                   glob.glob("/usr/share/doc/mma/examples/**/*.mid.gz", recursive=True))
    header = "notes tempi <64th odd texts"
    print(f"{'file':28} | source tempi | spieluhr: {header} | midi2abc: {header}")
    totals = [[0] * 5, [0] * 5]
    all_source_tempos = 0
    with tempfile.TemporaryDirectory() as folder:
        mid = os.path.join(folder, "tune.mid")
        abc = os.path.join(folder, "tune.abc")
        for path in files:
            opener = gzip.open if path.endswith(".gz") else open
            with opener(path, "rb") as source, open(mid, "wb") as target:
                target.write(source.read())
            tempos = source_tempos(mid)
            all_source_tempos += tempos
            ours = figures(run([program, "--import", "-q", mid]))
            run(["midi2abc", mid, "-o", abc])
            theirs = figures(run([program, "--import", "-q", abc]))
            for total, row in zip(totals, (ours, theirs)):
                for i, value in enumerate(row):
                    total[i] += value
            name = os.path.basename(path).removesuffix(".gz")
            print(f"{name:28} | {tempos:>12} | {'':10}" + "".join(f"{v:>{len(h) + 1}}" for v, h in zip(ours, header.split())) +
                  f" | {'':10}" + "".join(f"{v:>{len(h) + 1}}" for v, h in zip(theirs, header.split())))
    print(f"{'all ' + str(len(files)) + ' files':28} | {all_source_tempos:>12} | {'':10}" +
          "".join(f"{v:>{len(h) + 1}}" for v, h in zip(totals[0], header.split())) + f" | {'':10}" +
          "".join(f"{v:>{len(h) + 1}}" for v, h in zip(totals[1], header.split())))


if __name__ == "__main__":
    main()
