#!/usr/bin/env python3
"""Plays a generated tune of exactly 60 s of notes on the silent device and prints how long it took.

The program should end 60 s plus its 50 ms final pause after it starts, and use well under 1% of a core.
Usage: bench/tune_length.py [BINARY] [RUNS]
"""
import random
import resource
import subprocess
import sys
import tempfile
import time

binary = sys.argv[1] if len(sys.argv) > 1 else "build/spieluhr"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3

random.seed(1)
letters = "cdefgah"
items = []
for _ in range(120):  # 120 quarters at 2000 ms a whole note: 60 s
    if random.random() < 0.5:
        items.append(random.choice(letters) + "4")
    else:
        items.append(random.choice(letters) + "8 " + random.choice(letters) + "8")
score = "%D2000\r\n" + " ".join(items) + "\r\n"

with tempfile.NamedTemporaryFile("w", suffix=".txt") as tune:
    tune.write(score)
    tune.flush()
    print(f"ideal: 60.050 s (60 s of notes + 50 ms)")
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        with open(tune.name, "rb") as stdin:
            start = time.monotonic()
            subprocess.run([binary],
                           stdin=stdin, stdout=subprocess.DEVNULL, check=False)
            wall = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        print(f"wall {wall:.4f} s  off by {(wall - 60.05) * 1000:+.1f} ms  "
              f"cpu {cpu * 1000:.1f} ms = {cpu / wall * 100:.3f}% of a core")
