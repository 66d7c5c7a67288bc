#!/usr/bin/env python3
"""Writes a short sung-like phrase whose notes are all a little out of tune.

    make-detuned-melody.py OUT.wav [--rate 48000]

A D minor phrase (D3 F3 A3 G3 F3 E3 D3), each note 20 to 45 cents sharp or
flat, with a slow drift inside each note and a voice-like spectrum (strong
second and third harmonics), mono, 16-bit. Standard library only.
"""
import argparse
import math
import struct
import wave

NOTES = [(50, +35), (53, -30), (57, +40), (55, -25), (53, +20), (52, -45), (50, +30)]
NOTE_SECONDS = 0.55
GAP_SECONDS = 0.08
HARMONICS = [0.45, 0.35, 0.25, 0.12, 0.08, 0.05]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--rate", type=int, default=48000)
    args = parser.parse_args()

    rate = args.rate
    frames = []
    phase = 0.0
    for note, cents in NOTES:
        length = int(NOTE_SECONDS * rate)
        for i in range(length):
            t = i / rate
            drift = 8.0 * math.sin(2 * math.pi * 1.3 * t)  # a singer's wander, in cents
            hz = 440.0 * 2 ** ((note - 69 + (cents + drift) / 100.0) / 12.0)
            phase += 2 * math.pi * hz / rate
            envelope = min(1.0, t / 0.03, (NOTE_SECONDS - t) / 0.05)
            value = sum(a * math.sin((h + 1) * phase + h) for h, a in enumerate(HARMONICS))
            frames.append(0.45 * envelope * value)
        frames.extend([0.0] * int(GAP_SECONDS * rate))

    with wave.open(args.out, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(b"".join(struct.pack("<h", max(-32767, min(32767, int(v * 32767)))) for v in frames))

    print(f"wrote {args.out}: {len(frames) / rate:.2f} s, {rate} Hz, D minor, every note out of tune")


if __name__ == "__main__":
    main()
