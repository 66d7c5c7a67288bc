"""The client against the real host that tests/clients/hostenv.py starts. Every
request the client sends and every reply it gets is also checked against the
protocol's schemas."""

import array
import math
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import warnings

import quorval
from quorval._audio import numpy

LIVE = "QUORVAL_TEST_TOKEN" in os.environ
RATE = 48000


def checked_hosts():
    """Makes every Host check its traffic against the schemas."""
    import json
    from schemacheck import Protocol

    protocol = Protocol()
    original = quorval.Host.exchange

    def exchange(self, body, *args, **kwargs):
        request = json.loads(body)
        protocol.check_request(request)
        status, reply = original(self, body, *args, **kwargs)
        protocol.check_reply(request["command"], status, reply)
        return status, reply

    quorval.Host.exchange = exchange
    return original


def channels_of(audio):
    """Plain lists per channel, whichever form the client gave."""
    return [list(map(float, channel)) for channel in audio]


def float_bytes(audio):
    if numpy is not None:
        return [numpy.asarray(c, dtype="<f4").tobytes() for c in audio]
    return [c.tobytes() for c in audio]


def write_float_wav(path, channels, rate):
    frames = len(channels[0])
    data = array.array("f", [0.0] * (frames * len(channels)))
    for c, samples in enumerate(channels):
        data[c::len(channels)] = array.array("f", samples)
    raw = data.tobytes()
    fmt = struct.pack("<HHIIHH", 3, len(channels), rate, rate * 4 * len(channels), 4 * len(channels), 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(raw)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(raw)) + raw)


def read_float_wav(path):
    """Channels of a 32-bit float WAV (plain or extensible) as the bytes of each channel."""
    with open(path, "rb") as f:
        blob = f.read()
    assert blob[:4] == b"RIFF" and blob[8:12] == b"WAVE", "not a WAV file"
    at, fmt, data = 12, None, None
    while at + 8 <= len(blob):
        kind, size = blob[at:at + 4], struct.unpack("<I", blob[at + 4:at + 8])[0]
        if kind == b"fmt ":
            fmt = struct.unpack("<HHIIHH", blob[at + 8:at + 24])
        elif kind == b"data":
            data = blob[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    tag, count, _, _, _, bits = fmt
    assert bits == 32 and tag in (3, 0xFFFE), "not 32-bit float: %r" % (fmt,)
    samples = array.array("f")
    samples.frombytes(data)
    return [samples[c::count].tobytes() for c in range(count)]


def worker_pids(host_pid):
    """The host's insert workers now running."""
    pids = set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            name = os.path.basename(os.readlink("/proc/%s/exe" % entry))
        except OSError:
            continue
        if parent == host_pid and name == "quorval-insert-worker":
            pids.add(int(entry))
    return pids


@unittest.skipUnless(LIVE, "needs the host from tests/clients/hostenv.py")
class HostTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.unchecked = staticmethod(checked_hosts())
        cls.host = quorval.Host()  # the token from the token file in $HOME
        cls.catalogue = cls.host.scan()

    @classmethod
    def tearDownClass(cls):
        quorval.Host.exchange = cls.unchecked

    def tearDown(self):
        for entry in self.host.inserts():
            self.host.track(entry["trackId"]).remove(entry["slot"])

    def test_host_queries(self):
        hello = self.host.hello()
        self.assertEqual((hello["mode"], hello["pluginCount"]), ("native", len(self.catalogue)))
        self.assertTrue(self.host.sync()["synchronized"])
        self.assertEqual(self.catalogue.failed, [])
        self.assertEqual(sorted((p["name"], p["format"]) for p in self.host.plugins()),
                         [("QV Crasher", "VST3"), ("QV Delay", "VST3"), ("QV Gain", "VST3"), ("QV Hang", "VST3"),
                          ("QV Offset", "VST3"), ("QV Programs", "VST3"), ("QV Side-chain", "VST3"),
                          ("QV Sine Synth", "VST3"),
                          ("QV Tempo Probe", "VST3"), ("QV Thrower", "VST3"),
                          ("QV Transpose", "VST3"), ("Quorval Tune", "LV2"), ("Quorval Tune", "VST3")])
        self.assertIsInstance(self.host.devices(), list)
        with self.assertRaises(quorval.QuorvalError) as caught:
            self.host.select_device("Quorval Test No Such Device")
        self.assertTrue(caught.exception.error)
        self.assertEqual(self.host.inserts(), [])

    def test_refusals_carry_the_hosts_text(self):
        cases = [
            (lambda: quorval.Host(token="not-the-token").hello(), 401, "Quorval native-host authorization failed."),
            (lambda: self.host.track("t").insert(9, "QV Gain"), 200, "Invalid track or insert slot."),
            (lambda: self.host.track("t").insert(0, "QV Gain", isolation="thread"), 200,
             "Unknown isolation \"thread\": use \"process\" or \"none\"."),
            (lambda: self.host.send("host.reboot"), 200, "Unsupported native-host command: host.reboot"),
        ]
        for call, status, text in cases:
            with self.subTest(text):
                with self.assertRaises(quorval.QuorvalError) as caught:
                    quorval.Host.exchange = type(self).unchecked  # these requests break the schemas
                    try:
                        call()
                    finally:
                        checked_hosts()
                self.assertEqual((caught.exception.status, caught.exception.error), (status, text))

    def test_no_host_there(self):
        with self.assertRaises(quorval.QuorvalError) as caught:
            quorval.Host(port=1).hello()
        self.assertIsNone(caught.exception.status)
        self.assertIn("cannot reach", caught.exception.error)

    def test_insert_methods(self):
        track = self.host.track("vocal")
        offset = track.insert(3, "QV Offset")
        self.assertEqual((offset.name, offset.manufacturer), ("QV Offset", "Quorval Test"))
        self.assertEqual(track[3].id, offset.id)
        self.assertEqual([p["name"] for p in offset.parameters()][:5], ["Offset", "Mix", "Drive", "Invert", "Mode"])
        self.assertEqual(offset.set("Offset", 0.25), 0.25)
        saved = offset.state()
        offset.set(0, 0.5)
        self.assertEqual(channels_of(track.process([[0.0, 1.0]], RATE)), [[0.5, 1.5]])
        offset.restore(saved)
        self.assertEqual(channels_of(track.process([[0.0, 1.0]], RATE)), [[0.25, 1.25]])
        self.assertTrue(offset.bypass())
        self.assertTrue(offset.info()["bypassed"])
        self.assertEqual(channels_of(track.process([[0.0, 1.0]], RATE)), [[0.0, 1.0]])
        self.assertFalse(offset.bypass(False))
        with self.assertRaises(quorval.QuorvalError) as caught:
            offset.set("Loudness", 1)
        self.assertEqual(caught.exception.error, "Plug-in parameter not found.")
        self.assertEqual(caught.exception.parameters[:5], ["Offset", "Mix", "Drive", "Invert", "Mode"])
        self.assertIn("'Loudness'; its parameters: Offset, Mix, Drive, Invert, Mode", str(caught.exception))
        for bad in (None, [0.5], True):
            with self.assertRaises(TypeError):
                offset.set("Offset", bad)
        with self.assertRaises(quorval.QuorvalError) as caught:
            offset.open_editor()
        self.assertIn(caught.exception.error, ("This plug-in does not provide its own custom window.",
                                               "No display is available to show the plug-in window."))
        gain = track.insert(0, "QV Gain", isolation=None)
        if os.environ.get("DISPLAY"):
            gain.open_editor()
        self.assertEqual([(e["slot"], e["name"]) for e in track.inserts()], [(0, "QV Gain"), (3, "QV Offset")])
        self.assertTrue(offset.remove())
        self.assertFalse(offset.remove())
        with self.assertRaises(quorval.QuorvalError) as caught:
            offset.parameters()
        self.assertEqual(caught.exception.error, "Insert not found.")

    def test_presets(self):
        track = self.host.track("presets")
        source, target = track.insert(0, "QV Programs"), track.insert(1, "QV Programs", isolation=None)
        self.assertEqual([(p["id"], p["name"], p["kind"]) for p in source.presets()],
                         [("program:0", "Full", "program"), ("program:1", "Half", "program"),
                          ("program:2", "Quiet", "program")])
        # By name or by id; the chain's gain is the product of both levels.
        for preset, name, level in (("Quiet", "Quiet", 0.25), ("program:1", "Half", 0.5)):
            with self.subTest(preset=preset):
                self.assertEqual(source.load_preset(preset), name)
                self.assertAlmostEqual(source.parameters()[0]["value"], level)
                self.assertAlmostEqual(channels_of(track.process([[0.8]], RATE))[0][0], 0.8 * level)
        data = source.export_preset()
        self.assertEqual(data[:4], b"VST3")
        target.import_preset(data)
        self.assertAlmostEqual(target.parameters()[0]["value"], 0.5)
        with self.assertRaises(quorval.QuorvalError) as caught:
            source.load_preset("Loud")
        self.assertEqual(caught.exception.error, "Preset not found.")
        with self.assertRaises(quorval.QuorvalError) as caught:
            target.import_preset(b"not a preset")
        self.assertEqual(caught.exception.error, "The preset is not a .vstpreset file.")

    def test_isolated_unless_asked(self):
        host_pid = int(os.environ["QUORVAL_TEST_HOST_PID"])
        # Workers of earlier tests may still be ending: only new ones count.
        before = worker_pids(host_pid)
        self.host.track("iso").insert(0, "QV Gain")
        isolated = worker_pids(host_pid) - before
        self.assertEqual(len(isolated), 1)
        self.host.track("iso").insert(1, "QV Gain", isolation=None)
        self.assertEqual(worker_pids(host_pid) - before - isolated, set())

    def test_blocks_keep_their_order(self):
        track = self.host.track("blocks")
        track.insert(0, "QV Offset").set("Offset", 0.5)
        for frames, block in ((1000, 300), (4096, 4096), (5000, 4096), (7, 1)):
            with self.subTest(frames=frames, block=block):
                left = [i / frames for i in range(frames)]
                right = [-x for x in left]
                out = track.process([left, right], RATE, block=block)
                expected = [[x + 0.5 for x in left], [x + 0.5 for x in right]]
                for got, want in zip(channels_of(out), expected):
                    self.assertEqual(len(got), frames)
                    self.assertTrue(all(abs(g - w) < 1e-6 for g, w in zip(got, want)))
                self.assertEqual(out.faults, [])
        for bad in (0, 4097):
            with self.assertRaises(ValueError):
                track.process([[0.0]], RATE, block=bad)

    def test_audio_forms(self):
        track = self.host.track("forms")
        out = track.process(array.array("f", [0.25, 0.5]), RATE)  # mono, one sequence
        if numpy is not None:
            self.assertIsInstance(out, numpy.ndarray)
            self.assertEqual((out.dtype, out.shape), (numpy.float32, (1, 2)))
            stereo = track.process(numpy.zeros((2, 3), dtype=numpy.float64), RATE)
            self.assertEqual((stereo.dtype, stereo.shape), (numpy.float32, (2, 3)))
        else:
            self.assertIsInstance(out[0], array.array)
            self.assertEqual((out[0].typecode, len(out)), ("f", 1))
        self.assertEqual(channels_of(out), [[0.25, 0.5]])
        # Up to 16 channels, each back in its place through an empty chain.
        wide = [[c + 0.25, -c - 0.5] for c in range(16)]
        self.assertEqual(channels_of(track.process(wide, RATE)), wide)
        with self.assertRaises(ValueError):
            track.process([[0.0]] * 17, RATE)

    def test_tail_is_appended_when_asked(self):
        track = self.host.track("tail")
        track.insert(0, "Quorval Tune")
        tail = track.tail_seconds()
        self.assertGreater(tail, 0)
        self.assertEqual(len(track.process([[0.0] * 100], RATE)[0]), 100)
        self.assertEqual(len(track.process([[0.0] * 100], RATE, tail=True)[0]), 100 + math.ceil(tail * RATE))

    def test_ten_seconds_through_tune_equal_the_command_line_render(self):
        frames = 10 * RATE
        # Slightly sharp tones with vibrato: something for the correction to do.
        left = [0.4 * math.sin(2 * math.pi * (452.0 * i / RATE + 0.8 * math.sin(2 * math.pi * 5 * i / RATE)))
                for i in range(frames)]
        right = [0.3 * math.sin(2 * math.pi * 297.0 * i / RATE) for i in range(frames)]
        self.host.track("render-cli").insert(0, "Quorval Tune")
        ours = self.host.track("render-py")
        ours.insert(0, "Quorval Tune")
        with tempfile.TemporaryDirectory() as folder:
            source, rendered = os.path.join(folder, "in.wav"), os.path.join(folder, "out.wav")
            write_float_wav(source, [left, right], RATE)
            subprocess.run([os.environ["QUORVAL_TEST_CLI"], "render", "render-cli", source, rendered],
                           check=True, stdout=subprocess.DEVNULL)
            theirs = read_float_wav(rendered)
        out = ours.process([left, right], RATE, tail=True)
        self.assertEqual(len(out[0]), frames + math.ceil(0.08 * RATE))
        mine = float_bytes(out)
        self.assertEqual([len(c) for c in mine], [len(c) for c in theirs])
        self.assertTrue(mine == theirs, "the client's samples differ from quorval render's")
        self.assertNotEqual(mine[0][:frames * 4], array.array("f", left).tobytes())  # Tune changed the audio

    def test_a_name_with_two_formats(self):
        track = self.host.track("formats")
        chosen = {}
        for slot, format in ((0, None), (1, "LV2"), (2, "VST3")):
            made = track.insert(slot, "Quorval Tune", format=format)
            chosen[format] = made.plugin["format"]
            self.assertEqual(made.name, "Quorval Tune")
        self.assertEqual(chosen, {None: "VST3", "LV2": "LV2", "VST3": "VST3"})
        self.assertEqual([e["name"] for e in track.inserts()], ["Quorval Tune"] * 3)
        with self.assertRaises(quorval.QuorvalError) as caught:
            track.insert(3, "QV Gain", format="LV2")
        self.assertEqual([c["format"] for c in caught.exception.candidates], ["VST3"])
        self.assertIn("(VST3, %s)" % os.path.join(os.environ["QUORVAL_TEST_HOME"], ".vst3", "QV Gain.vst3"),
                      str(caught.exception))

    def test_parameters_by_shown_value(self):
        # Needs a host whose insert.parameter.set takes "text".
        track = self.host.track("shown")
        offset = track.insert(0, "QV Offset")
        offset.set("Offset", 0.25)
        self.assertEqual(offset.set("Mode", "subtract "), 1.0)
        self.assertEqual(channels_of(track.process([[1.0]], RATE)), [[0.75]])
        self.assertEqual(offset.set("Invert", "On"), 1.0)
        self.assertEqual(channels_of(track.process([[1.0]], RATE)), [[-0.75]])
        shown = {p["name"]: p["display"] for p in offset.parameters()}
        self.assertEqual((shown["Mode"], shown["Invert"]), ("Subtract", "On"))
        with self.assertRaises(quorval.QuorvalError) as caught:
            offset.set("Mode", "Sideways")
        self.assertEqual(caught.exception.error, 'The plug-in does not take "Sideways" as a value of Mode.')
        self.assertEqual(channels_of(track.process([[1.0]], RATE)), [[-0.75]])  # nothing changed

    def test_an_instrument_plays_midi_across_blocks(self):
        track = self.host.track("keys")
        synth = track.insert(0, "QV Sine Synth")
        self.assertTrue(synth.info()["acceptsMidi"])
        on, off, note, velocity = 700, 1500, 69, 127
        seen = []
        out = track.process(None, RATE, block=512, frames=2000, channels=1,
                            midi=[{"frame": off, "data": [128, note, 0]}, {"frame": on, "data": [144, note, velocity]}],
                            progress=lambda done, total: seen.append((done, total)))
        self.assertEqual(seen, [(512, 2000), (1024, 2000), (1536, 2000), (2000, 2000)])
        samples = channels_of(out)[0]
        self.assertEqual(len(samples), 2000)
        self.assertEqual(set(samples[:on] + samples[off:]), {0.0})
        expected = [math.sin(2 * math.pi * 440.0 * i / RATE) for i in range(off - on)]
        self.assertLess(max(abs(g - w) for g, w in zip(samples[on:off], expected)), 1e-3)
        self.assertEqual(out.midi, [])  # an instrument writes none
        with self.assertRaises(ValueError):
            track.process(None, RATE, frames=100, midi=[{"frame": 100, "data": [144, 60, 1]}])

    def test_an_instruments_release_is_kept(self):
        track = self.host.track("release")
        self.assertEqual(track.insert(0, "QV Sine Synth").info()["tailSeconds"], 0)
        played = [{"frame": 0, "data": [144, 69, 100]}, {"frame": 1000, "data": [128, 69, 0]}]
        held = played[:1]
        silence, limit = math.ceil(0.1 * RATE), 30 * RATE
        cases = [
            # events, tail, frames out: a chain without a tail renders on until 0.1 s of silence
            (played, True, 2000 + silence),
            (held, True, 2000 + limit),   # a note that never ends: 30 s more, no longer
            (played, False, 2000),
            (played, 0.5, 2000 + RATE // 2),
            (None, True, 2000),           # no MIDI, no waiting for silence
        ]
        for events, tail, frames in cases:
            with self.subTest(held=events is held, tail=tail):
                seen = []
                out = track.process(None, RATE, block=4096, frames=2000, channels=1, midi=events, tail=tail,
                                    progress=lambda done, total: seen.append((done, total)))
                self.assertEqual(len(out[0]), frames)
                self.assertEqual(seen[-1], (frames, frames))
                if events is held:
                    self.assertGreater(max(abs(float(x)) for x in out[0][-100:]), 0.5)  # still sounding
                elif events is not None and tail is True:
                    self.assertEqual(max(abs(float(x)) for x in out[0][1000:]), 0.0)

    def test_the_chains_midi_comes_back(self):
        track = self.host.track("arp")
        track.insert(0, "QV Transpose")
        events = [{"frame": 10, "data": [144, 60, 100]}, {"frame": 600, "data": [128, 60, 0]},
                  {"frame": 1030, "data": [144, 64, 90]}]
        out = track.process([[0.25] * 1100], RATE, block=512, midi=events)
        self.assertEqual(out.midi, [{"frame": 10, "data": [144, 72, 100]}, {"frame": 600, "data": [128, 72, 0]},
                                    {"frame": 1030, "data": [144, 76, 90]}])
        self.assertEqual(channels_of(out)[0][-1], 0.25)

    def test_every_block_gets_the_song_position(self):
        track = self.host.track("tempo")
        track.insert(0, "QV Tempo Probe")
        transport = {"bpm": 90, "timeSignature": [3, 4], "positionSamples": 4800, "ppqPosition": 2.8,
                     "barStartPpq": 0.0}
        block = 16000  # blocks of 4096 frames: one probe reading per block
        out = channels_of(track.process([[0.0] * block], RATE, block=4096, transport=transport))[0]
        for start in range(0, block, 4096):
            with self.subTest(start=start):
                ppq = 2.8 + start / RATE * 90 / 60  # crosses a bar line at 3
                marker, bpm, got_ppq, playing, numerator, denominator, position, bar = out[start:start + 8]
                self.assertEqual((marker, bpm, playing, numerator, denominator, position),
                                 (1.0, 90.0, 1.0, 3.0, 4.0, 4800.0 + start))
                self.assertAlmostEqual(got_ppq, ppq, places=4)
                self.assertEqual(bar, math.floor(ppq / 3) * 3)
        without = channels_of(track.process([[0.0] * 8], RATE))[0]
        self.assertEqual(without[0], -1.0)  # no transport, no play head

    def test_render_a_file(self):
        track = self.host.track("render")
        track.insert(0, "QV Offset").set("Offset", 0.5)
        source = [[0.25 * math.sin(i / 10) for i in range(10000)]] * 2
        with tempfile.TemporaryDirectory() as folder:
            given, rendered = os.path.join(folder, "in.wav"), os.path.join(folder, "out.wav")
            quorval.write_wav(given, source, 44100, "int24")
            for tail, frames in ((True, 10000), (0.5, 10000 + 22050), (False, 10000)):  # QV Offset reports none
                with self.subTest(tail=tail):
                    seen = []
                    track.render(given, rendered, tail=tail, progress=lambda done, total: seen.append((done, total)))
                    audio, rate = quorval.read_wav(rendered)
                    self.assertEqual((rate, [len(c) for c in audio]), (44100, [frames, frames]))
                    self.assertEqual(seen[-1], (frames, frames))
                    self.assertEqual(len(seen), math.ceil(frames / 4096))
                    got = channels_of(audio)[1]
                    self.assertLess(max(abs(g - (s + 0.5)) for g, s in zip(got, source[1])), 2 ** -20)
                    self.assertEqual(set(got[10000:]), {0.5} if frames > 10000 else set())
            theirs = read_float_wav(rendered)  # a 32-bit float WAV as another reader sees it
            self.assertEqual(len(theirs), 2)
            track.insert(1, "Quorval Tune")
            out = track.render(given, rendered)
            self.assertEqual(len(out[0]), 10000 + math.ceil(track.tail_seconds() * 44100))
        with self.assertRaises(ValueError):
            track.process([[0.0]], RATE, tail=-1)

    def test_render_removes_the_latency_and_process_takes_parameter_changes(self):
        track = self.host.track("latency")
        track.insert(0, "QV Delay")  # a pure delay of 100 frames that reports it
        source = [[(i % 50) / 50.0 for i in range(3000)]]
        with tempfile.TemporaryDirectory() as folder:
            given, rendered = os.path.join(folder, "in.wav"), os.path.join(folder, "out.wav")
            quorval.write_wav(given, source, 48000, "float32")
            source = channels_of(quorval.read_wav(given)[0])  # as float32 holds it
            for keep, shift in ((False, 0), (True, 100)):
                with self.subTest(keep_latency=keep):
                    got = channels_of(track.render(given, rendered, tail=False, block=512, keep_latency=keep))[0]
                    self.assertEqual(len(got), 3000)
                    self.assertEqual(got, [0.0] * shift + source[0][:3000 - shift])
                    self.assertEqual(channels_of(quorval.read_wav(rendered)[0])[0], got)

        gain = self.host.track("automated")
        gain.insert(0, "QV Gain")  # out = in x 2 x Gain, taken once per processing call
        changes = [{"slot": 0, "parameter": "Gain", "frame": 700, "value": 0.25},
                   {"slot": 0, "parameter": 0, "frame": 300, "value": 1.0}]
        got = channels_of(gain.process([[0.5] * 1024], RATE, block=512, parameters=changes))[0]
        self.assertEqual(got, [0.5] * 300 + [1.0] * 400 + [0.25] * 324)
        self.assertEqual(gain[0].parameters()[0]["value"], 0.25)
        with self.assertRaises(quorval.QuorvalError) as caught:
            gain.process([[0.5] * 16], RATE, parameters=[{"slot": 0, "parameter": "Nope", "frame": 0, "value": 1}])
        self.assertEqual(caught.exception.error,
                         'Invalid parameter change 0: the insert in slot 0 has no parameter "Nope".')

    def test_faults_are_reported(self):
        track = self.host.track("faults")
        gain = track.insert(0, "QV Gain")
        crasher = track.insert(1, "QV Crasher")
        gain.set("Gain", 1.0)
        crasher.set("Crash", 1.0)
        text = "The plug-in stopped: QV Crasher crashed."
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            out = track.process([[0.25] * 2000], RATE, block=512)
        self.assertEqual([str(w.message) for w in caught if issubclass(w.category, quorval.FaultWarning)],
                         ["track faults slot 1 from frame 0: " + text])
        self.assertEqual(out.faults, [{"slot": 1, "error": text, "frame": 0}])
        self.assertEqual(track.faults, out.faults)
        self.assertEqual(set(channels_of(out)[0]), {0.5})  # the gain ran, the stopped slot passed it on
        self.assertEqual(crasher.info()["stopped"], text)
        with self.assertRaises(quorval.QuorvalError) as stopped:
            crasher.parameters()
        self.assertEqual(stopped.exception.error, text)
        self.assertTrue(crasher.remove())
        self.assertEqual(track.process([[0.25]], RATE).faults, [])

    def test_tracks_in_one_request(self):
        self.host.track("many-a").insert(0, "QV Offset", isolation=None).set("Offset", 0.5)
        self.host.track("many-b").insert(0, "QV Gain", isolation=None).set("Gain", 1.0)
        out = self.host.process_tracks({"many-b": [[0.25, -0.5]], "many-a": [[0.0, 1.0], [1.0, 0.0]],
                                        "many-empty": [[0.125, 0.25]]}, RATE)
        self.assertEqual(list(out), ["many-b", "many-a", "many-empty"])
        self.assertEqual(channels_of(out["many-b"]), [[0.5, -1.0]])
        self.assertEqual(channels_of(out["many-a"]), [[0.5, 1.5], [1.5, 0.5]])
        self.assertEqual(channels_of(out["many-empty"]), [[0.125, 0.25]])
        self.assertEqual(out["many-a"].faults, [])
        self.host.track("many-thrower").insert(0, "QV Thrower", isolation=None)
        with self.assertRaises(quorval.QuorvalError) as caught:
            self.host.process_tracks({"many-a": [[0.0]], "many-thrower": [[0.0]]}, RATE)
        self.assertEqual((caught.exception.track, caught.exception.error),
                         ("many-thrower", "The command failed: fixture failure."))
        with self.assertRaises(ValueError):
            self.host.process_tracks({"many-a": [[0.0]], "many-b": [[0.0, 0.0]]}, RATE)
        # A side-chain hears its source's output; QV Side-chain puts it out.
        self.host.track("many-duck").insert(2, "QV Side-chain", isolation=None)
        out = self.host.process_tracks({"many-duck": [[0.0, 0.0], [0.0, 0.0]], "many-b": [[0.25, -0.5]]}, RATE,
                                       sidechains={"many-duck": (2, "many-b")})
        self.assertEqual(channels_of(out["many-duck"]), [[0.5, -1.0], [0.5, -1.0]])
        with self.assertRaises(quorval.QuorvalError) as caught:
            self.host.process_tracks({"many-duck": [[0.0]]}, RATE, sidechains={"many-duck": (2, "kick")})
        self.assertEqual(caught.exception.error,
                         "Track \"many-duck\" takes its side-chain from \"kick\", which is not in this request.")

    def test_plugin_exception(self):
        track = self.host.track("thrower")
        track.insert(0, "QV Thrower", isolation=None)
        with self.assertRaises(quorval.QuorvalError) as caught:
            track.process([[0.0] * 16], RATE)
        self.assertEqual(caught.exception.error, "The command failed: fixture failure.")

    def test_scan_failures_are_warned_about(self):
        bundle = os.path.join(os.environ["QUORVAL_TEST_HOME"], ".vst3", "QV Crash At Load.vst3")
        shutil.copytree(os.path.join(os.environ["QUORVAL_FAULTY_FIXTURE_VST3_DIR"], "QV Crash At Load.vst3"),
                        bundle, symlinks=True)
        try:
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                found = self.host.scan()
        finally:
            shutil.rmtree(bundle)
        self.assertEqual(found.failed, [{"file": bundle, "error": "The scanner crashed while loading this module."}])
        self.assertEqual([w.category for w in caught], [quorval.ScanWarning])
        self.assertEqual(len(found), len(self.catalogue))
        self.assertEqual(self.host.scan().failed, [])


if __name__ == "__main__":
    unittest.main()
