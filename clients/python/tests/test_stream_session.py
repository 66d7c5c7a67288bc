"""The client's stream session against the real host that tests/clients/hostenv.py
starts: the same audio and replies as the HTTP path, pipelined, with and without
numpy."""

import math
import os
import unittest

import quorval

LIVE = "QUORVAL_TEST_TOKEN" in os.environ
RATE = 48000


@unittest.skipUnless(LIVE, "needs the host that tests/clients/hostenv.py starts")
class StreamTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = quorval.Host()
        cls.host.scan()

    def test_replies_are_the_http_ones(self):
        with self.host.stream() as stream:
            self.assertEqual(stream.send("host.hello"), self.host.hello())
            self.assertEqual(stream.send("plugin.list")["plugins"], self.host.plugins())
            with self.assertRaises(quorval.QuorvalError) as failure:
                stream.send("insert.parameter.list", {"trackId": "stream-nothing", "slot": 3})
            self.assertEqual(str(failure.exception), "Insert not found.")
            # Pipelined: the replies come back in the order sent.
            ids = [stream.submit("transport.sync") for _ in range(20)]
            self.assertEqual([stream.result()[0] for _ in ids], ids)

    def test_process_matches_track_process(self):
        for channels in (1, 2):
            with self.subTest(channels=channels):
                frames = 3000  # not a whole number of blocks
                audio = [[math.sin(0.01 * (i + 500 * c)) for i in range(frames)] for c in range(channels)]
                by_http = self.host.track("stream-http-%d" % channels)
                by_stream = self.host.track("stream-ws-%d" % channels)
                for track in (by_http, by_stream):
                    track.insert(0, "QV Delay", isolation=None)
                expected = by_http.process(audio, RATE, block=256)
                with self.host.stream() as stream:
                    got = stream.process(by_stream.id, audio, RATE, block=256, ahead=5)
                self.assertEqual([list(c) for c in got], [list(c) for c in expected])
                self.assertEqual(list(got.faults), [])
                # The delay shows: the first frames are silence, the input comes later.
                self.assertEqual(list(got[0][:100]), [0.0] * 100)

    def test_a_bad_block_fails_and_the_session_goes_on(self):
        with self.host.stream() as stream:
            with self.assertRaises(quorval.QuorvalError) as failure:
                stream.process("", [[0.0] * 10], RATE)
            self.assertEqual(str(failure.exception), "Invalid realtime audio block.")
            self.assertTrue(stream.send("transport.sync")["synchronized"])

    def test_a_refused_session_says_why(self):
        with self.assertRaises(quorval.QuorvalError) as failure:
            quorval.Host(token="x" * 32).stream()
        self.assertEqual((str(failure.exception), failure.exception.status),
                         ("Quorval native-host authorization failed.", 401))


if __name__ == "__main__":
    unittest.main()
