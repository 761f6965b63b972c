#!/usr/bin/python3
"""Writes onsets.aiff, the golden fixture of the fingerprint: 6.5 s of 16-bit mono AIFF at
44.1 kHz, a run of struck notes and noise bursts every 70 to 115 ms with sharp attacks and quick
decays, so that several dozen events open and complete (those of the first 4 s; an event needs
104 more hops, about 2.4 s, to complete). The notes come from one seeded integer generator, so
the command makes the same file again:
    tests/data/make_onsets_aiff.py tests/data/onsets.aiff"""
import math
import struct
import sys

RATE = 44100
SECONDS = 6.5


class Lcg:
    """Knuth's MMIX linear congruential generator: the same numbers on every machine."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) % 2**64
        return self.state >> 33

    def uniform(self):
        return self.next() / 2**31


def samples():
    random = Lcg(2024)
    out = [0.0] * int(RATE * SECONDS)
    time = 0.05
    while time < SECONDS:
        start = int(time * RATE)
        decay = 0.02 + 0.04 * random.uniform()  # seconds to fall by 1/e
        if random.uniform() < 0.25:
            # A noise burst: broadband, flat spectrum.
            level = 0.2 + 0.2 * random.uniform()
            for i in range(start, min(start + int(6 * decay * RATE), len(out))):
                out[i] += level * (2 * random.uniform() - 1) * math.exp(-(i - start) / (decay * RATE))
        else:
            # A struck note of 200 to 1600 Hz with four harmonics of random weight.
            pitch = 200 * 2 ** (3 * random.uniform())
            weights = [0.3 * random.uniform() for _ in range(4)]
            weights[0] += 0.2
            for i in range(start, min(start + int(6 * decay * RATE), len(out))):
                t = (i - start) / RATE
                tone = sum(w * math.sin(2 * math.pi * pitch * (h + 1) * t) for h, w in enumerate(weights))
                out[i] += tone * math.exp(-t / decay)
        time += 0.070 + 0.045 * random.uniform()
    return out


def ieee_extended(value):
    """The 80-bit float of an AIFF sample rate (positive integers only)."""
    exponent = value.bit_length() - 1
    return struct.pack(">HQ", 16383 + exponent, value << (63 - exponent))


def write_aiff(path, values):
    pcm = b"".join(struct.pack(">h", max(-32768, min(32767, round(v * 32767)))) for v in values)
    comm = struct.pack(">hIh", 1, len(values), 16) + ieee_extended(RATE)
    ssnd = struct.pack(">II", 0, 0) + pcm
    body = b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm
    body += b"SSND" + struct.pack(">I", len(ssnd)) + ssnd
    with open(path, "wb") as f:
        f.write(b"FORM" + struct.pack(">I", len(body)) + body)


if __name__ == "__main__":
    write_aiff(sys.argv[1], samples())
