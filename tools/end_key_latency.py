#!/usr/bin/env python3
"""How long after the E key the tune falls silent: plays long notes on a pseudo-terminal, presses E at a
random moment in a note, and finds the last sound after it. Next to a server of tools/audio_server.sh the
sink's recording tells: it is watched growing every millisecond, and the sink hands over each block of
frames as it starts to play it, so the last sound was heard when its block came plus its place in the block.
Without a recording (`-d none`) the time from the key to the exit is printed, the 50 ms closing pause
included.
    [tools/audio_server.sh SERVER] tools/end_key_latency.py SPIELUHR DEVICE [RUNS]
"""
import array
import os
import pty
import random
import statistics
import sys
import tempfile
import threading
import time

RATE = 48000
# Half-second notes: the key falls inside a note, never at its end.
SCORE = "%D2000 c4 d4 " * 20 + "\r\n"


def frames(path):
    return os.stat(path).st_size // 2


class Watch(threading.Thread):
    """The recording's size every millisecond, with the moment it was seen."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path, self.seen, self.running = path, [], True

    def run(self):
        while self.running:
            self.seen.append((time.monotonic(), frames(self.path)))
            time.sleep(0.001)

    def heard_at(self, frame):
        """When `frame` played: the block that holds it came at the first look that saw it."""
        for (_, before), (t, size) in zip(self.seen, self.seen[1:]):
            if size > frame:
                return t + (frame - before) / RATE
        return self.seen[-1][0]


def play(program, device, score):
    pid, master = pty.fork()
    if pid == 0:
        os.execv(program, [program, "-q", "-d", device, score])
    return pid, master


def main():
    program, device = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    recording = os.environ.get("SPIELUHR_SINK_RECORDING")
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as score:
        score.write(SCORE)
    watch = Watch(recording) if recording else None
    if watch:
        watch.start()
    latencies = []
    for run in range(runs):
        start = frames(recording) if recording else 0
        pid, master = play(program, device, score.name)
        time.sleep(1.0 + random.uniform(0.05, 0.45) + random.choice([0, 0.5]))
        key = time.monotonic()
        os.write(master, b"e")
        os.waitpid(pid, 0)
        exited = time.monotonic()
        os.close(master)
        if not recording:
            latency = (exited - key) * 1000
            print(f"run {run + 1}: exited {latency:.1f} ms after the key")
            latencies.append(latency)
            continue
        time.sleep(0.5)
        with open(recording, "rb") as f:
            f.seek(start * 2)
            samples = array.array("h")
            samples.frombytes(f.read((frames(recording) - start) * 2))
        last = max((i for i, s in enumerate(samples) if s != 0), default=0)
        latency = (watch.heard_at(start + last + 1) - key) * 1000
        latencies.append(latency)
        print(f"run {run + 1}: silent {latency:.1f} ms after the key")
    if watch:
        watch.running = False
    os.unlink(score.name)
    what = "from E to silence" if recording else "from E to the exit (the 50 ms closing pause included)"
    print(f"-d {device}: {what}, median {statistics.median(latencies):.0f} ms, "
          f"least {min(latencies):.0f} ms, most {max(latencies):.0f} ms, over {runs} runs (notes of 500 ms)")


if __name__ == "__main__":
    main()
