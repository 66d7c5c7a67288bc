"""quorval.read_wav and write_wav, in whichever audio form this interpreter
uses (run.py runs them with and without numpy): no host needed."""

import array
import os
import struct
import tempfile
import unittest
import wave

import quorval
from quorval._audio import numpy

SAMPLES = [[0.0, 0.5, -0.5, 0.25, -1.0, 0.999], [0.125, -0.125, 1.0, -0.75, 0.0, 0.0625]]


def lists(audio):
    return [[float(x) for x in channel] for channel in audio]


class WavTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def test_round_trip_in_every_format(self):
        for sample_format, step in (("float32", 0), ("int16", 2 ** -15), ("int24", 2 ** -23), ("int32", 2 ** -31)):
            for channels in (SAMPLES[:1], SAMPLES):
                with self.subTest(sample_format=sample_format, channels=len(channels)):
                    path = self.path("%s-%d.wav" % (sample_format, len(channels)))
                    quorval.write_wav(path, channels, 44100, sample_format)
                    audio, rate = quorval.read_wav(path)
                    self.assertEqual(rate, 44100)
                    if numpy is not None:
                        self.assertEqual((audio.dtype, audio.shape), (numpy.float32, (len(channels), 6)))
                    else:
                        self.assertEqual([a.typecode for a in audio], ["f"] * len(channels))
                    for got, want in zip(lists(audio), channels):
                        self.assertEqual(len(got), len(want))
                        for g, w in zip(got, want):
                            # 1.0 is one step above the largest integer sample
                            self.assertLessEqual(abs(g - w), max(step, 1e-7), (g, w))
                    if sample_format == "float32":
                        self.assertEqual(lists(audio), [list(array.array("f", c)) for c in channels])

    def test_out_of_range_samples(self):
        loud = [[1.5, -2.0, 0.5]]
        quorval.write_wav(self.path("f.wav"), loud, 48000)
        self.assertEqual(lists(quorval.read_wav(self.path("f.wav"))[0]), loud)  # float keeps them
        quorval.write_wav(self.path("i.wav"), loud, 48000, "int16")
        self.assertEqual(lists(quorval.read_wav(self.path("i.wav"))[0]), [[32767 / 32768, -1.0, 0.5]])

    def test_files_written_elsewhere(self):
        # PCM through the standard library's own writer: exact integers.
        for width, values in ((1, [0, 255, 128, 64]), (2, [0, 32767, -32768, 1]), (3, [0, 8388607, -8388608, -2])):
            with self.subTest(width=width):
                with wave.open(self.path("w.wav"), "wb") as f:
                    f.setnchannels(2)
                    f.setsampwidth(width)
                    f.setframerate(22050)
                    if width == 1:
                        f.writeframes(bytes(values))
                    else:
                        f.writeframes(b"".join(v.to_bytes(width, "little", signed=True) for v in values))
                audio, rate = quorval.read_wav(self.path("w.wav"))
                full = 2 ** (8 * width - 1)
                ints = [v - 128 for v in values] if width == 1 else values
                self.assertEqual((rate, lists(audio)), (22050, [[ints[0] / full, ints[2] / full],
                                                                [ints[1] / full, ints[3] / full]]))
        # Extensible float with a chunk before its data, as other programs write it.
        raw = struct.pack("<4f", 0.5, -0.25, 0.75, 1.0)
        guid = struct.pack("<H", 3) + bytes.fromhex("000000001000800000aa00389b71")
        fmt = struct.pack("<HHIIHHHHI", 0xFFFE, 2, 96000, 96000 * 8, 8, 32, 22, 32, 3) + guid
        body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"LIST" + struct.pack("<I", 3) + b"abc\0"
                + b"data" + struct.pack("<I", len(raw)) + raw)
        with open(self.path("x.wav"), "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
        audio, rate = quorval.read_wav(self.path("x.wav"))
        self.assertEqual((rate, lists(audio)), (96000, [[0.5, 0.75], [-0.25, 1.0]]))

    def test_what_it_refuses(self):
        with open(self.path("text.wav"), "wb") as f:
            f.write(b"not audio at all")
        fmt = struct.pack("<HHIIHH", 2, 1, 8000, 4000, 1, 4)  # ADPCM
        with open(self.path("adpcm.wav"), "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", 36) + b"WAVEfmt " + struct.pack("<I", 16) + fmt
                    + b"data" + struct.pack("<I", 0))
        for name in ("text.wav", "adpcm.wav"):
            with self.subTest(name):
                with self.assertRaises(ValueError):
                    quorval.read_wav(self.path(name))
        with self.assertRaises(ValueError):
            quorval.write_wav(self.path("x.wav"), SAMPLES, 48000, "int8")


if __name__ == "__main__":
    unittest.main()
