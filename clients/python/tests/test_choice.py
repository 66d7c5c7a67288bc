"""Choosing a plug-in by name or id, and what each block of a long process
call carries (its MIDI events, its song position): no host needed."""

import unittest

import quorval
from quorval._timeline import block_events, sort_events, transport_at

CATALOGUE = [
    {"id": "LV2-https://quorval.org/plugins/tune", "name": "Quorval Tune", "format": "LV2",
     "path": "https://quorval.org/plugins/tune"},
    {"id": "VST3-Quorval Tune-1", "name": "Quorval Tune", "format": "VST3", "path": "/x/Quorval Tune.vst3"},
    {"id": "VST3-Twin-a", "name": "QV Twin", "format": "VST3", "path": "/x/QV Twin A.vst3"},
    {"id": "VST3-Twin-b", "name": "QV Twin", "format": "VST3", "path": "/x/QV Twin B.vst3"},
    {"id": "LV2-urn:echo", "name": "Echo", "format": "LV2", "path": "urn:echo"},
    {"id": "LV2-urn:twin", "name": "QV Twin", "format": "LV2", "path": "urn:twin"},
]


class ChoiceTest(unittest.TestCase):
    def test_chosen_entries(self):
        cases = [
            # name or id, format, the id chosen
            ("Quorval Tune", None, "VST3-Quorval Tune-1"),        # both formats: VST3
            ("quorval tune", None, "VST3-Quorval Tune-1"),        # case does not matter
            ("Quorval Tune", "LV2", "LV2-https://quorval.org/plugins/tune"),
            ("Quorval Tune", "lv2", "LV2-https://quorval.org/plugins/tune"),
            ("Echo", None, "LV2-urn:echo"),                       # one build, whatever its format
            ("QV Twin", "LV2", "LV2-urn:twin"),
            ("LV2-https://quorval.org/plugins/tune", "VST3", "LV2-https://quorval.org/plugins/tune"),  # an id wins
        ]
        for plugin, format, chosen in cases:
            with self.subTest(plugin=plugin, format=format):
                self.assertEqual(quorval.choose_plugin(CATALOGUE, plugin, format)["id"], chosen)

    def test_refusals_list_the_candidates(self):
        cases = [
            # two VST3 builds of one name: no preference decides, and every build is listed
            ("QV Twin", None, ["VST3-Twin-a (VST3, /x/QV Twin A.vst3)", "VST3-Twin-b (VST3, /x/QV Twin B.vst3)",
                               "LV2-urn:twin (LV2, urn:twin)"]),
            ("QV Twin", "VST3", ["VST3-Twin-a (VST3, /x/QV Twin A.vst3)", "VST3-Twin-b (VST3, /x/QV Twin B.vst3)"]),
            # the name is there, the format is not: what there is
            ("Echo", "VST3", ["LV2-urn:echo (LV2, urn:echo)"]),
            ("No Such Thing", None, []),
        ]
        for plugin, format, listed in cases:
            with self.subTest(plugin=plugin, format=format):
                with self.assertRaises(quorval.QuorvalError) as caught:
                    quorval.choose_plugin(CATALOGUE, plugin, format)
                lines = str(caught.exception).split("\n")
                self.assertIn(repr(plugin), lines[0])
                self.assertEqual([line.strip() for line in lines[1:]], listed)
                self.assertEqual([describe["id"] for describe in caught.exception.candidates],
                                 [line.split(" (")[0] for line in listed])
        with self.assertRaises(ValueError):
            quorval.choose_plugin(CATALOGUE, "Echo", "AU")


class TimelineTest(unittest.TestCase):
    def test_events_go_with_the_block_that_holds_them(self):
        events = sort_events([{"frame": 1030, "data": [128, 60, 0]}, {"frame": 0, "data": [144, 60, 100]},
                              {"frame": 511, "data": [144, 64, 90]}, {"frame": 512, "data": [128, 64, 0]},
                              {"frame": 0, "data": [176, 7, 100]}], 2000)
        blocks = [block_events(events, start, 512) for start in (0, 512, 1024, 1536)]
        self.assertEqual(blocks, [
            [{"frame": 0, "data": [144, 60, 100]}, {"frame": 0, "data": [176, 7, 100]},  # equal frames keep order
             {"frame": 511, "data": [144, 64, 90]}],
            [{"frame": 0, "data": [128, 64, 0]}],
            [{"frame": 6, "data": [128, 60, 0]}],
            []])
        for bad in ([{"frame": 2000, "data": [144, 1, 1]}], [{"frame": -1, "data": [144, 1, 1]}],
                    [{"frame": 1.5, "data": [144, 1, 1]}], [{"data": [144, 1, 1]}], [[0, [144, 1, 1]]]):
            with self.subTest(bad=bad):
                with self.assertRaises(ValueError):
                    sort_events(bad, 2000)

    def test_the_song_moves_on_block_by_block(self):
        rate = 48000
        cases = [
            # transport at the first frame, frames later, what that block gets
            ({"bpm": 120, "positionSamples": 1000}, 24000, {"bpm": 120, "positionSamples": 25000}),
            ({}, 512, {"positionSamples": 512}),
            ({"bpm": 120, "ppqPosition": 3.0, "barStartPpq": 0.0}, 24000,   # half a second: one beat
             {"bpm": 120, "ppqPosition": 4.0, "barStartPpq": 4.0, "positionSamples": 24000}),
            ({"bpm": 60, "timeSignature": [3, 4], "ppqPosition": 2.5, "barStartPpq": 0.0}, 48000,
             {"bpm": 60, "timeSignature": [3, 4], "ppqPosition": 3.5, "barStartPpq": 3.0, "positionSamples": 48000}),
            ({"bpm": 90, "timeSignature": [6, 8], "ppqPosition": 0.0, "barStartPpq": 0.0}, 4 * 48000,
             {"bpm": 90, "timeSignature": [6, 8], "ppqPosition": 6.0, "barStartPpq": 6.0,
              "positionSamples": 4 * 48000}),
            # a stopped song stays where it is
            ({"playing": False, "positionSamples": 700}, 4096, {"playing": False, "positionSamples": 700}),
        ]
        for first, later, expected in cases:
            with self.subTest(first=first, later=later):
                got = transport_at(first, later, rate)
                self.assertEqual(set(got), set(expected))
                for key, value in expected.items():
                    self.assertAlmostEqual(got[key], value) if isinstance(value, float) else \
                        self.assertEqual(got[key], value)
                self.assertEqual(transport_at(first, 0, rate), first)
        self.assertIsNone(transport_at(None, 512, rate))


if __name__ == "__main__":
    unittest.main()
