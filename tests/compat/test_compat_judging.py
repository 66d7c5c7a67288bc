"""The compatibility program's judging, without a host: which failures count
as lost parameter changes, what the expected list excuses, when hearing is
judged, and the WAV file it writes for lv2apply."""
import contextlib
import io
import math
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "compat"))
import compat  # noqa: E402

PLUGIN = {"format": "LV2", "path": "urn:test:plugin", "name": "Test", "id": "LV2-1"}


def record(set_first_block, command=False):
    result = {"outcome": set_first_block[0], "text": set_first_block[1]}
    if command:
        result["command"] = True
    modes = {m: {"results": {"set-first-block": dict(result)}, "outputs": {"set": None, "ref": None}}
             for m in ("none", "process")}
    return {"plugin": PLUGIN, "modes": modes, "events": []}


def judge(records, expected):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        status = compat.report(records, expected, 1.0, 1, None)
    return status, out.getvalue().splitlines()[-1]


class Judging(unittest.TestCase):
    def test_a_lost_value_is_never_excused_and_a_failing_command_is_when_listed(self):
        listed = [{"plugin": PLUGIN["path"], "step": "set-first-block", "reason": "crashes in lv2apply too"}]
        rows = [
            # (outcome, text), failing command, expected list -> status, lost, unlisted
            (("fail", "x set to 0.8 is not heard"), False, [], 1, 2, 0),
            (("fail", "x set to 0.8 is not heard"), False, listed, 1, 2, 0),
            (("fail", "audio.process: The plug-in stopped: Test crashed."), True, [], 1, 0, 2),
            (("fail", "audio.process: The plug-in stopped: Test crashed."), True, listed, 0, 0, 0),
            (("pass-unheard", "read back; not heard for: the output is not finite"), False, [], 0, 0, 0),
        ]
        for outcome, command, expected, status, lost, unlisted in rows:
            got, summary = judge([record(outcome, command)], expected)
            self.assertEqual(got, status, summary)
            self.assertIn("%d lost parameter changes, %d failures not listed" % (lost, unlisted), summary)

    def test_hearing_is_judged_only_between_finite_outputs(self):
        self.assertTrue(compat.hearing_judgeable([0.1, -0.2], [1e4]))
        for bad in (math.nan, math.inf, -math.inf, 2 * compat.ABSURD):
            self.assertFalse(compat.hearing_judgeable([0.1, -0.2], [0.0, bad]), bad)

    def test_the_wav_for_lv2apply_holds_the_hosts_input(self):
        for channels in (1, 2):
            wav = compat.input_wav(channels)
            self.assertEqual(wav[:4] + wav[8:16], b"RIFFWAVEfmt ")
            tag, count, rate = struct.unpack("<HHI", wav[20:28])
            self.assertEqual((tag, count, rate), (3, channels, compat.RATE))
            size = struct.unpack("<I", wav[40:44])[0]
            self.assertEqual(size, compat.BLOCKS * compat.BLOCK * channels * 4)
            samples = struct.unpack("<%df" % (size // 4), wav[44:])
            stereo = compat.decode(compat.test_input(3, False))
            block = samples[3 * compat.BLOCK * channels:4 * compat.BLOCK * channels]
            expected = stereo if channels == 2 else stereo[0::2]
            self.assertEqual(len(block), len(expected))
            for a, b in zip(block, expected):
                self.assertAlmostEqual(a, b, places=6)


if __name__ == "__main__":
    unittest.main()
