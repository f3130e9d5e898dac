#!/usr/bin/env python3
"""Compares what a sink recorded (raw 16-bit mono) with the WAV file that was played, frame for frame
from the first sounding frame of each on, and prints one line: "NAME: whole", or what went wrong.
    compare_recording.py TUNE.wav RECORDING.raw NAME
"""
import array
import sys


def wav_samples(path):
    data = open(path, "rb").read()
    at = data.find(b"data")
    samples = array.array("h")
    samples.frombytes(data[at + 8:at + 8 + ((len(data) - at - 8) // 2) * 2])
    return samples


def raw_samples(path):
    data = open(path, "rb").read()
    samples = array.array("h")
    samples.frombytes(data[:len(data) // 2 * 2])
    return samples


def first_sound(samples):
    return next((i for i, s in enumerate(samples) if s != 0), None)


def main():
    wav_path, raw_path, name = sys.argv[1:4]
    rate = 48000
    expected = wav_samples(wav_path)
    recorded = raw_samples(raw_path)
    e0, r0 = first_sound(expected), first_sound(recorded)
    if r0 is None:
        print(f"{name}: missing: the recording holds no sound")
        return
    length = len(expected) - e0
    heard = recorded[r0:r0 + length]
    differing = [i for i in range(min(len(heard), length)) if heard[i] != expected[e0 + i]]
    sounding_after = any(s != 0 for s in recorded[r0 + length:])
    if len(heard) < length:
        print(f"{name}: short: the recording ends {(length - len(heard)) * 1000 / rate:.1f} ms early")
    elif differing:
        # Where the sound first departs from the file, and how many frames the rest is shifted by.
        at = differing[0]
        total_expected = sum(1 for s in expected[e0:] if s != 0)
        total_heard = sum(1 for s in recorded[r0:] if s != 0)
        print(f"{name}: broken: {len(differing)} frames differ, the first at {at * 1000 / rate:.1f} ms; "
              f"{(total_expected - total_heard) * 1000 / rate:+.1f} ms of sound lost")
    elif sounding_after:
        print(f"{name}: broken: sound after the tune")
    else:
        print(f"{name}: whole")


if __name__ == "__main__":
    main()
