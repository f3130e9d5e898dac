#!/usr/bin/env python3
"""How long after the E key the sink falls silent: plays a run of 32nd notes (62 ms each) on a
pseudo-terminal next to a server of tools/audio_server.sh, presses E at a random moment, and finds
in the sink's recording the last sound after it. The recording grows in the sink's blocks, so the
moment of the key is seen up to a block early: the figures are upper bounds.
    tools/audio_server.sh SERVER tools/end_key_latency.py SPIELUHR DEVICE [RUNS]
"""
import array
import os
import pty
import random
import statistics
import sys
import tempfile
import time

RATE = 48000


def size(path):
    return os.stat(path).st_size // 2


def main():
    program, device = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    recording = os.environ["SPIELUHR_SINK_RECORDING"]
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as score:
        score.write("c32 d32 " * 100 + "\n")
    latencies = []
    for run in range(runs):
        start = size(recording)
        pid, master = pty.fork()
        if pid == 0:
            os.execv(program, [program, "-q", "-d", device, score.name])
        time.sleep(random.uniform(1.0, 2.0))
        key = size(recording)
        os.write(master, b"e")
        os.waitpid(pid, 0)
        os.close(master)
        time.sleep(0.5)
        with open(recording, "rb") as f:
            f.seek(start * 2)
            samples = array.array("h")
            samples.frombytes(f.read((size(recording) - start) * 2))
        last = max((i for i, s in enumerate(samples) if s != 0), default=0)
        latency = (last - (key - start)) * 1000 / RATE
        latencies.append(latency)
        print(f"run {run + 1}: silent {latency:.0f} ms after the key")
    os.unlink(score.name)
    print(f"-d {device}: from E to silence, median {statistics.median(latencies):.0f} ms, "
          f"most {max(latencies):.0f} ms, over {runs} runs (notes of 62 ms)")


if __name__ == "__main__":
    main()
