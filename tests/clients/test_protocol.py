"""Every bridge command against the real host (started by hostenv.py), every
request and reply checked against docs/protocol/*.schema.json: valid payloads,
the documented errors, in-process and isolated inserts, faults of isolated
inserts and scan failures. Finally, every fixed error text of the schemas
must have been seen (the few this setup cannot cause are named)."""

import base64
import http.client
import json
import os
import shutil
import socket
import struct
import threading
import time
import unittest

from schemacheck import Protocol

PORT = 32145
TOKEN = os.environ["QUORVAL_TEST_TOKEN"]
HOME = os.environ["QUORVAL_TEST_HOME"]
FAULTY = os.environ["QUORVAL_FAULTY_FIXTURE_VST3_DIR"]
HEADLESS = not os.environ.get("DISPLAY")
PROTOCOL = Protocol()

CRASHED = "The plug-in stopped: QV Crasher crashed."
HUNG = "The plug-in stopped: QV Hang stopped responding."


def raw_exchange(data):
    """Sends raw bytes as one request; (status, reply object)."""
    with socket.create_connection(("127.0.0.1", PORT), timeout=30) as s:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
        chunks = []
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            chunks.append(chunk)
    head, _, body = b"".join(chunks).partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1])
    return status, json.loads(body)


def post(command, payload=None, schema_valid=True, body=None):
    """Sends one command; checks the request (valid, or rejected by the schemas
    when schema_valid is False) and the reply. Answers the reply."""
    if body is None:
        body = {"command": command}
        if payload is not None:
            body["payload"] = payload
    if schema_valid:
        PROTOCOL.check_request(body)
    elif not PROTOCOL.request_errors(body):
        raise AssertionError("the schemas accept %s, which the host refuses" % json.dumps(body))
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=60)
    try:
        connection.request("POST", "/v1/command", json.dumps(body).encode(),
                           {"Authorization": "Bearer " + TOKEN, "Content-Type": "application/json"})
        response = connection.getresponse()
        status, reply = response.status, json.loads(response.read())
    finally:
        connection.close()
    PROTOCOL.check_reply(command, status, reply)
    return reply


def ok(command, payload=None):
    reply = post(command, payload)
    if reply.get("ok") is not True:
        raise AssertionError("%s %s: %s" % (command, json.dumps(payload), json.dumps(reply)))
    return reply


def error_of(command, payload=None, schema_valid=True):
    reply = post(command, payload, schema_valid)
    if reply.get("ok") is not False:
        raise AssertionError("%s %s succeeded: %s" % (command, json.dumps(payload), json.dumps(reply)))
    return reply.get("error")


def pcm(samples):
    return base64.b64encode(struct.pack("<%df" % len(samples), *samples)).decode()


def unpcm(text):
    raw = base64.b64decode(text)
    return list(struct.unpack("<%df" % (len(raw) // 4), raw))


def block(track, samples, channels=1, rate=48000):
    return {"trackId": track, "sampleRate": rate, "channels": channels,
            "samples": len(samples) // channels, "audio": pcm(samples)}


class ProtocolTest(unittest.TestCase):
    ids = {}

    @classmethod
    def setUpClass(cls):
        reply = ok("plugin.scan")
        cls.ids = {p["name"]: p["id"] for p in reply["plugins"]}

    def create(self, track, slot, name, isolation=None):
        payload = {"trackId": track, "slot": slot, "pluginId": self.ids[name]}
        if isolation is not None:
            payload["isolation"] = isolation
        return ok("insert.create", payload)

    def test_transport_replies(self):
        good = "Authorization: Bearer %s\r\n" % TOKEN
        cases = [
            ("GET on the route", "GET /v1/command HTTP/1.1\r\n%s\r\n" % good, b"", 404),
            ("another path", "POST /v2/command HTTP/1.1\r\n%s" % good, b"{}", 404),
            ("no token", "POST /v1/command HTTP/1.1\r\n", b'{"command":"host.hello"}', 401),
            ("wrong token", "POST /v1/command HTTP/1.1\r\nAuthorization: Bearer x%s\r\n" % TOKEN[1:],
             b'{"command":"host.hello"}', 401),
            ("not JSON", "POST /v1/command HTTP/1.1\r\n%s" % good, b"host.hello", 400),
            ("a number", "POST /v1/command HTTP/1.1\r\n%s" % good, b"42", 400),
            ("no body", "POST /v1/command HTTP/1.1\r\n%s" % good, b"", 400),
            ("not UTF-8", "POST /v1/command HTTP/1.1\r\n%s" % good, b'{"command":"\xff"}', 400),
        ]
        texts = {404: "Use POST /v1/command.", 401: "Quorval native-host authorization failed.",
                 400: "Invalid JSON request."}
        for name, head, body, expected in cases:
            with self.subTest(name):
                request = head.encode()
                if not head.startswith("GET"):
                    request += b"Content-Length: %d\r\n\r\n" % len(body) + body
                status, reply = raw_exchange(request)
                PROTOCOL.check_reply("(transport)", status, reply)
                self.assertEqual((status, reply), (expected, {"ok": False, "error": texts[expected]}))

    def test_unknown_commands(self):
        self.assertEqual(error_of("host.reboot", schema_valid=False),
                         "Unsupported native-host command: host.reboot")
        reply = post("", body={"payload": {}}, schema_valid=False)
        self.assertEqual(reply, {"ok": False, "error": "Unsupported native-host command: "})
        # An array is judged as a request, one without a command.
        status, reply = raw_exchange(b"POST /v1/command HTTP/1.1\r\nAuthorization: Bearer %s\r\n"
                                     b"Content-Length: 26\r\n\r\n[{\"command\":\"host.hello\"}]" % TOKEN.encode())
        PROTOCOL.check_reply("", status, reply)
        self.assertEqual((status, reply), (200, {"ok": False, "error": "Unsupported native-host command: "}))

    def test_host_and_catalogue(self):
        hello = ok("host.hello")
        self.assertEqual(hello["pluginCount"], len(self.ids))
        self.assertEqual(list(hello), ["ok", "sampleRate", "blockSize", "pluginCount", "device", "connected",
                                       "mode", "version"])
        ok("transport.sync", {})
        listed = ok("plugin.list")["plugins"]
        self.assertEqual({p["name"] for p in listed}, {"QV Gain", "QV Offset", "QV Crasher", "QV Hang",
                                                        "QV Thrower", "QV Programs", "QV Self Mover",
                                                        "Quorval Tune"})
        devices = ok("device.list")["devices"]
        for device in devices[:1]:
            # The machine may refuse to open it; either answer must be a documented one.
            reply = post("device.select", {"name": device["name"]})
            if reply["ok"]:
                self.assertEqual(reply["device"], device["name"])
        if ("device.select", "ok") not in PROTOCOL.seen:
            # No device to open here: an empty name closes the device, and that works anywhere.
            self.assertEqual(ok("device.select", {"name": ""})["device"], "")
        # A name no audio system has: one of the documented failures.
        error_of("device.select", {"device": "Quorval Test No Such Device"})

    def test_insert_commands(self):
        for isolation in (None, "none", "process"):
            track = "commands-%s" % isolation
            with self.subTest(isolation=isolation):
                created = self.create(track, 2, "QV Offset", isolation)
                self.assertTrue(created["insertId"].startswith(track + ":2:"))
                self.assertEqual((created["name"], created["manufacturer"]), ("QV Offset", "Quorval Test"))
                entry, = ok("insert.list", {"trackId": track})["inserts"]
                self.assertEqual((entry["slot"], entry["insertId"], entry["bypassed"]),
                                 (2, created["insertId"], False))
                self.assertNotIn("stopped", entry)

                parameters = ok("insert.parameter.list", {"trackId": track, "slot": 2})["parameters"]
                self.assertEqual([p["name"] for p in parameters[:5]], ["Offset", "Mix", "Drive", "Invert", "Mode"])
                self.assertEqual([p.get("label") for p in parameters[:5]], [None, None, "dB", None, None])
                # Values as the plug-in shows them: the reply tells what was set.
                for parameter, text, value, display in (("Mode", "subtract", 1.0, "Subtract"),
                                                        ("invert", "On", 1.0, "On"),
                                                        ("Drive", "5 dB", 0.5, "5.0000000"),
                                                        ("Mode", "Add", 0.0, "Add"),
                                                        ("Invert", " off ", 0.0, "Off")):
                    reply = ok("insert.parameter.set", {"trackId": track, "slot": 2, "parameter": parameter,
                                                        "text": text})
                    self.assertEqual(reply, {"ok": True, "parameter": parameter, "value": value, "display": display})
                    self.assertEqual(list(reply), ["ok", "parameter", "value", "display"])
                for parameter in ("offset", 0, "0"):
                    reply = ok("insert.parameter.set", {"trackId": track, "slot": 2, "parameter": parameter,
                                                        "value": 0.25})
                    self.assertEqual((reply["parameter"], reply["value"]), (str(parameter), 0.25))
                out = unpcm(ok("audio.process", block(track, [0.0, 0.5]))["audio"])
                self.assertEqual(out, [0.25, 0.75])

                state = ok("insert.state.save", {"trackId": track, "slot": 2})["state"]
                ok("insert.parameter.set", {"trackId": track, "slot": 2, "parameter": "Offset", "value": 0})
                self.assertEqual(ok("insert.state.restore", {"trackId": track, "slot": 2, "state": state}),
                                 {"ok": True})
                stereo = unpcm(ok("audio.process", block(track, [0.0, 0.0, 0.5, -0.5], channels=2))["audio"])
                self.assertEqual(stereo, [0.25, 0.25, 0.75, -0.25])

                self.assertEqual(ok("insert.bypass", {"trackId": track, "slot": 2, "bypassed": True}),
                                 {"ok": True, "bypassed": True})
                self.assertTrue(ok("insert.list", {"trackId": track})["inserts"][0]["bypassed"])
                self.assertEqual(unpcm(ok("audio.process", block(track, [0.5]))["audio"]), [0.5])
                self.assertFalse(ok("insert.bypass", {"trackId": track, "slot": 2, "bypass": False})["bypassed"])

                self.assertEqual(error_of("editor.open", {"trackId": track, "slot": 2}),
                                 "No display is available to show the plug-in window." if HEADLESS
                                 else "This plug-in does not provide its own custom window.")
                self.assertEqual(ok("insert.remove", {"trackId": track, "slot": 2}), {"ok": True, "removed": True})
                self.assertEqual(post("insert.remove", {"trackId": track, "slot": 2}),
                                 {"ok": False, "removed": False})
                self.assertEqual(ok("insert.list", {"trackId": track})["inserts"], [])

    def test_editor(self):
        for isolation in (None, "process"):
            with self.subTest(isolation=isolation):
                self.create("editor", 0, "QV Gain", isolation)
                reply = post("editor.open", {"trackId": "editor", "slot": 0})
                if HEADLESS:
                    self.assertEqual(reply["error"], "No display is available to show the plug-in window.")
                else:
                    self.assertEqual(reply, {"ok": True, "opened": True, "editor": "vendor"})
                ok("insert.remove", {"trackId": "editor", "slot": 0})

    def test_insert_list_orders_tracks_then_slots(self):
        for track, slot in (("order-b", 1), ("order-a", 3), ("order-b", 0), ("order-a", 0)):
            self.create(track, slot, "QV Gain")
        everything = ok("insert.list")["inserts"]
        mine = [(e["trackId"], e["slot"]) for e in everything if e["trackId"].startswith("order-")]
        self.assertEqual(mine, [("order-a", 0), ("order-a", 3), ("order-b", 0), ("order-b", 1)])
        for track, slot in mine:
            ok("insert.remove", {"trackId": track, "slot": slot})

    def test_documented_errors(self):
        self.create("errors", 0, "QV Gain")
        on = {"trackId": "errors", "slot": 0}
        empty = {"trackId": "errors", "slot": 5}
        gain = self.ids["QV Gain"]
        cases = [
            # command, payload, error, whether the schemas accept the request
            ("insert.create", {"trackId": "errors", "slot": 8, "pluginId": gain},
             "Invalid track or insert slot.", False),
            ("insert.create", {"trackId": "", "slot": 0, "pluginId": gain}, "Invalid track or insert slot.", False),
            ("insert.create", {"trackId": "errors", "slot": 1, "pluginId": gain, "isolation": "thread"},
             "Unknown isolation \"thread\": use \"process\" or \"none\".", False),
            ("insert.create", {"trackId": "errors", "slot": 1, "pluginId": "VST3-nothing"},
             "The selected VST3 was not found. Scan plug-ins again.", True),
            ("insert.create", {"trackId": "errors", "slot": 1, "pluginId": "LV2-nothing"},
             "The selected LV2 plug-in was not found. Scan plug-ins again.", True),
            ("insert.bypass", dict(empty, bypassed=True), "Insert not found.", True),
            ("insert.parameter.list", empty, "Insert not found.", True),
            ("insert.parameter.set", dict(empty, parameter="Gain", value=0.5), "Insert not found.", True),
            ("insert.state.save", empty, "Insert not found.", True),
            ("insert.state.restore", dict(empty, state="4.AAAA"), "Insert not found.", True),
            ("editor.open", empty, "Insert not found.", True),
            ("insert.parameter.set", dict(on, parameter="Loudness", value=0.5), "Plug-in parameter not found.", True),
            ("insert.parameter.set", dict(on, parameter=99, value=0.5), "Plug-in parameter not found.", True),
            ("insert.parameter.set", dict(on, parameter="Loudness", text="1"), "Plug-in parameter not found.", True),
            ("insert.parameter.set", dict(on, parameter="gain", text="loud"),
             "The plug-in does not take \"loud\" as a value of Gain.", True),
            ("insert.state.restore", dict(on, state="not a state"), "Invalid plug-in state.", False),
            ("audio.process", dict(block("errors", [0.0] * 17, channels=17), channels=17),
             "Invalid realtime audio block.", False),
            ("audio.process", dict(block("errors", [0.0]), samples=0), "Invalid realtime audio block.", False),
            ("audio.process", block("errors", [0.0] * 4097), "Invalid realtime audio block.", False),
            ("audio.process", block("errors", [0.0], rate=500), "Invalid realtime audio block.", False),
            ("audio.process", block("", [0.0]), "Invalid realtime audio block.", False),
            ("audio.process", dict(block("errors", [0.0]), audio="*not base64*"), "Invalid realtime PCM base64.",
             False),
            ("audio.process", dict(block("errors", [0.0]), samples=2),
             "Invalid realtime PCM payload (received 4 bytes, expected 8).", True),
        ]
        for command, payload, expected, schema_valid in cases:
            with self.subTest(command=command, payload=json.dumps(payload)[:120]):
                self.assertEqual(error_of(command, payload, schema_valid), expected)
        # A rate of 0 takes the device's and is no error.
        ok("audio.process", block("errors", [0.5], rate=0))
        ok("insert.remove", on)

    def test_presets(self):
        """Programs and files listed and loaded, export and import, the errors, in process and isolated."""
        folder = os.path.join(HOME, ".vst3", "presets", "Quorval Test", "QV Programs")
        os.makedirs(os.path.join(folder, "Soft"), exist_ok=True)
        self.create("preset-gain", 0, "QV Gain")
        foreign = ok("insert.preset.export", {"trackId": "preset-gain", "slot": 0})["preset"]
        raw = base64.b64decode(foreign)
        with open(os.path.join(folder, "Foreign.vstpreset"), "wb") as f:
            f.write(raw)
        with open(os.path.join(folder, "Huge.vstpreset"), "wb") as f:
            f.truncate(16 * 1024 * 1024 + 1)
        for isolation in ("none", "process"):
            track = "presets-%s" % isolation
            with self.subTest(isolation=isolation):
                self.create(track, 0, "QV Programs", isolation)
                on = {"trackId": track, "slot": 0}
                ok("insert.parameter.set", dict(on, parameter="Level", value=0.3))
                exported = ok("insert.preset.export", on)["preset"]
                self.assertEqual(base64.b64decode(exported)[:4], b"VST3")
                with open(os.path.join(folder, "Soft", "Gentle.vstpreset"), "wb") as f:
                    f.write(base64.b64decode(exported))

                presets = ok("insert.preset.list", on)["presets"]
                self.assertEqual(presets[:3], [{"id": "program:%d" % i, "name": name, "kind": "program"}
                                               for i, name in enumerate(["Full", "Half", "Quiet"])])
                self.assertIn({"id": "file:Soft/Gentle.vstpreset", "name": "Gentle", "category": "Soft",
                               "kind": "file"}, presets)

                self.assertEqual(ok("insert.preset.load", dict(on, presetId="program:2")),
                                 {"ok": True, "presetId": "program:2", "name": "Quiet"})
                self.assertAlmostEqual(ok("insert.parameter.list", on)["parameters"][0]["value"], 0.25)
                self.assertEqual(unpcm(ok("audio.process", block(track, [0.5]))["audio"]), [0.125])
                ok("insert.preset.load", dict(on, presetId="file:Soft/Gentle.vstpreset"))
                self.assertAlmostEqual(unpcm(ok("audio.process", block(track, [0.5]))["audio"])[0], 0.15, 6)
                ok("insert.preset.load", dict(on, presetId="program:0"))
                self.assertEqual(ok("insert.preset.import", dict(on, preset=exported)), {"ok": True})
                self.assertAlmostEqual(unpcm(ok("audio.process", block(track, [0.5]))["audio"])[0], 0.15, 6)

                empty = {"trackId": track, "slot": 5}
                cases = [
                    ("insert.preset.list", empty, "Insert not found.", True),
                    ("insert.preset.load", dict(empty, presetId="program:0"), "Insert not found.", True),
                    ("insert.preset.export", empty, "Insert not found.", True),
                    ("insert.preset.import", dict(empty, preset=exported), "Insert not found.", True),
                    ("insert.preset.load", dict(on, presetId="program:3"), "Preset not found.", True),
                    ("insert.preset.load", dict(on, presetId="file:../QV Gain/x.vstpreset"), "Preset not found.",
                     True),
                    ("insert.preset.load", dict(on, presetId="file:Huge.vstpreset"),
                     "The preset file is too large.", True),
                    ("insert.preset.import", dict(on, preset="not base64!"), "The preset is not base64 text.",
                     False),
                    ("insert.preset.import", dict(on, preset=base64.b64encode(b"hello").decode()),
                     "The preset is not a .vstpreset file.", True),
                    ("insert.preset.import", dict(on, preset=foreign), "The preset is for another plug-in.", True),
                    ("insert.preset.load", dict(on, presetId="file:Foreign.vstpreset"),
                     "The preset is for another plug-in.", True),
                ]
                # Damaged files, each through both commands. The component's
                # entry in the chunk list: its id, then its offset.
                entries = struct.unpack("<q", raw[40:48])[0] + 8
                comp = next(at for at in range(entries, len(raw), 20) if raw[at:at + 4] == b"Comp")
                for name, offset, value, expected in (
                        ("short", None, None, "The preset is not a .vstpreset file."),
                        ("cut", 60, None, "The preset's chunk list is missing or damaged."),
                        ("id", 10, b"g", "The preset's class id is not valid."),
                        ("version", 4, b"\x02", "The preset's format version is not supported."),
                        ("outside", comp + 11, b"\x7f", "A chunk of the preset lies outside the file."),
                        ("nocomp", comp, b"X", "The preset holds no component state.")):
                    damaged = bytearray(raw)
                    if offset is None:
                        damaged = damaged[:20]
                    elif value is None:
                        damaged = damaged[:offset]
                    else:
                        damaged[offset:offset + 1] = value
                    with open(os.path.join(folder, "Damaged-%s.vstpreset" % name), "wb") as f:
                        f.write(damaged)
                    cases.append(("insert.preset.import", dict(on, preset=base64.b64encode(bytes(damaged)).decode()),
                                  expected, True))
                    cases.append(("insert.preset.load", dict(on, presetId="file:Damaged-%s.vstpreset" % name),
                                  expected, True))
                for command, payload, expected, schema_valid in cases:
                    with self.subTest(command=command, payload=json.dumps(payload)[:80]):
                        self.assertEqual(error_of(command, payload, schema_valid), expected)
                # None of them changed the plug-in.
                self.assertAlmostEqual(unpcm(ok("audio.process", block(track, [0.5]))["audio"])[0], 0.15, 6)
                ok("insert.remove", on)
        ok("insert.remove", {"trackId": "preset-gain", "slot": 0})

    def test_process_tracks(self):
        self.create("batch-gain", 0, "QV Gain")
        ok("insert.parameter.set", {"trackId": "batch-gain", "slot": 0, "parameter": "Gain", "value": 1.0})
        self.create("batch-bypassed", 2, "QV Gain")
        ok("insert.bypass", {"trackId": "batch-bypassed", "slot": 2, "bypassed": True})
        self.create("batch-thrower", 0, "QV Thrower")

        def entry(track, samples, channels=1):
            return {"trackId": track, "channels": channels, "audio": pcm(samples)}

        tracks = [entry("batch-bypassed", [0.1, -0.2, 0.3, 0.4], 2), entry("batch-gain", [0.25, -0.5]),
                  {"trackId": "batch-silent"}, entry("batch-thrower", [0.0, 0.0])]
        reply = ok("audio.processTracks", {"sampleRate": 48000, "samples": 2, "tracks": tracks})
        self.assertEqual(len(reply["tracks"]), 4)
        # Each entry is what audio.process answers for the track alone.
        for sent, got in zip(tracks, reply["tracks"]):
            alone = post("audio.process", dict(sent, samples=2, sampleRate=48000,
                                               audio=sent.get("audio", pcm([0.0] * 2 * sent.get("channels", 2)))))
            self.assertEqual(got, alone, sent["trackId"])
        self.assertEqual(unpcm(reply["tracks"][1]["audio"]), [0.5, -1.0])
        self.assertEqual(reply["tracks"][3]["error"], "The command failed: fixture failure.")

        # Refused as a whole; for each, whether the schemas accept the request.
        good = entry("batch-gain", [0.0, 0.0])
        many = [{"trackId": "t%d" % i, "channels": 1} for i in range(257)]
        cases = [
            ({"samples": 2}, "audio.processTracks needs \"tracks\": an array of track objects.", False),
            ({"samples": 2, "tracks": [good, "batch-gain"]},
             "audio.processTracks needs \"tracks\": an array of track objects.", False),
            ({"tracks": [good]}, "audio.processTracks needs \"samples\": the frames of every track's block, "
                                 "1 to 4096.", False),
            ({"samples": 4097, "tracks": []}, "audio.processTracks needs \"samples\": the frames of every "
                                              "track's block, 1 to 4096.", False),
            ({"samples": 2, "sampleRate": 500, "tracks": [good]},
             "Invalid \"sampleRate\": use 1000 to 768000 Hz, or 0 for the device's rate.", False),
            ({"samples": 1, "tracks": many}, "Too many tracks: audio.processTracks takes at most 256.", False),
            ({"samples": 2, "tracks": [good, entry("batch-gain", [0.0, 0.0])]},
             "Track \"batch-gain\" appears more than once: a track takes one block per request.", True),
            ({"samples": 2, "compensateLatency": "yes", "tracks": [good]},
             "Invalid \"compensateLatency\": use true or false.", False),
        ]
        for payload, expected, schema_valid in cases:
            with self.subTest(payload=json.dumps(payload)[:100]):
                self.assertEqual(error_of("audio.processTracks", payload, schema_valid), expected)

        # With compensation each entry tells its chain's latency (none here) and
        # carries its parameter changes.
        aligned = ok("audio.processTracks", {"samples": 2, "sampleRate": 48000, "compensateLatency": True, "tracks": [
            dict(good, parameters=[{"slot": 0, "parameter": "Gain", "frame": 1, "value": 0.25}]),
            {"trackId": "batch-silent", "channels": 1}]})["tracks"]
        self.assertEqual([t["latencySamples"] for t in aligned], [0, 0])
        self.assertEqual(error_of("audio.process", dict(block("batch-gain", [0.0, 0.0]), parameters=[
            {"slot": 0, "parameter": "Gain", "frame": 2, "value": 0.5}])),
            "Invalid parameter change 0: \"frame\" must be a whole number from 0 to 1.")
        ok("insert.parameter.set", {"trackId": "batch-gain", "slot": 0, "parameter": "Gain", "value": 1.0})

        # A track's own bad block fails its entry only.
        bad = post("audio.processTracks", {"samples": 2, "tracks": [
            dict(good, trackId="batch-channels", channels=17), dict(good, trackId="batch-b64", audio="*not base64*"), good,
            {"trackId": "", "channels": 1}]}, schema_valid=False)
        self.assertEqual([e.get("error") for e in bad["tracks"]],
                         ["Invalid realtime audio block.", "Invalid realtime PCM base64.", None,
                          "Invalid realtime audio block."])

        # Over the batch limit: refused before it is parsed.
        body = json.dumps({"command": "audio.processTracks",
                           "payload": {"samples": 1, "tracks": [{"trackId": "x", "audio": "A" * (16 << 20)}]}})
        head = "POST /v1/command HTTP/1.1\r\nAuthorization: Bearer %s\r\nContent-Length: %d\r\n\r\n" % (
            TOKEN, len(body))
        status, refused = raw_exchange(head.encode() + body.encode())
        PROTOCOL.check_reply("audio.processTracks", status, refused)
        self.assertEqual((status, refused["error"]),
                         (400, "The request is larger than audio.processTracks takes (16777216 bytes with its "
                               "header)."))
        for track, slot in (("batch-gain", 0), ("batch-bypassed", 2), ("batch-thrower", 0)):
            ok("insert.remove", {"trackId": track, "slot": slot})

    def events_after(self, cursor, kinds, until, timeout=20.0, echo=None):
        """Long polls from the cursor until until(event) holds; (that event, every
        event read, the cursor after it)."""
        seen = []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            payload = {"cursor": cursor, "timeoutMs": 2000, "kinds": kinds}
            if echo is not None:
                payload["echo"] = echo
            reply = ok("events.wait", payload)
            self.assertGreaterEqual(reply["cursor"], cursor)
            cursor = reply["cursor"]
            for event in reply["events"]:
                seen.append(event)
                if until(event):
                    return event, seen, cursor
        self.fail("no such event came: %s" % json.dumps(seen[-5:]))

    def test_events(self):
        now = ok("events.wait")["cursor"]
        cases = [
            ({"cursor": -1}, "Invalid \"cursor\": use a whole number of 0 or more.", False),
            ({"cursor": 1.5}, "Invalid \"cursor\": use a whole number of 0 or more.", False),
            ({"cursor": "3"}, "Invalid \"cursor\": use a whole number of 0 or more.", False),
            ({"timeoutMs": 30001}, "Invalid \"timeoutMs\": use a whole number from 0 to 30000.", False),
            ({"timeoutMs": -5}, "Invalid \"timeoutMs\": use a whole number from 0 to 30000.", False),
            ({"kinds": "scan.started"}, "Invalid \"kinds\": use an array of event kinds.", False),
            ({"kinds": ["scan.started", "parameter.moved"]}, "Unknown event kind: \"parameter.moved\".", False),
            ({"kinds": [3]}, "Unknown event kind: 3.", False),
            ({"echo": "yes"}, "Invalid \"echo\": use true or false.", False),
        ]
        for payload, expected, schema_valid in cases:
            with self.subTest(payload=payload):
                self.assertEqual(error_of("events.wait", payload, schema_valid), expected)
        ahead = error_of("events.wait", {"cursor": now + 1000000})
        self.assertRegex(ahead, r"^Invalid \"cursor\": the host's events end at [0-9]+ ")

        # Nothing of the kind comes: the time passes and the answer is empty.
        quiet = ok("events.wait", {"cursor": now, "timeoutMs": 300, "kinds": ["device.changed"]})
        self.assertEqual(quiet["events"], [])
        self.assertGreaterEqual(quiet["cursor"], now)

        # A scan, start to end.
        cursor = ok("events.wait")["cursor"]
        catalogue = ok("plugin.scan")["count"]
        finished, seen, _ = self.events_after(cursor, ["scan.started", "scan.progress", "scan.finished"],
                                              lambda e: e["kind"] == "scan.finished")
        self.assertEqual(seen[0]["kind"], "scan.started")
        self.assertEqual((finished["count"], finished["failed"]), (catalogue, 0))

        # A plug-in moving its own parameter, in process and isolated; the
        # client's own change is not told back unless asked.
        for isolation in ("none", "process"):
            with self.subTest(isolation=isolation):
                track = "events-" + isolation
                cursor = ok("events.wait")["cursor"]
                self.create(track, 3, "QV Self Mover", isolation)
                moved, _, cursor = self.events_after(
                    cursor, ["parameter.changed"], lambda e: e.get("trackId") == track and e["index"] == 0)
                self.assertEqual((moved["kind"], moved["slot"]), ("parameter.changed", 3))
                self.assertAlmostEqual(moved["value"] * 10, round(moved["value"] * 10), places=4)
                self.assertAlmostEqual(float(moved["display"]), moved["value"], places=2)
                self.assertNotIn("own", moved)

                before = cursor
                ok("insert.parameter.set", {"trackId": track, "slot": 3, "parameter": "Level", "value": 0.75})
                moves = []
                last, _, _ = self.events_after(
                    before, ["parameter.changed"],
                    lambda e: e.get("trackId") == track and (e["index"] == 1 or moves.append(e) or len(moves) == 2))
                self.assertEqual(last["index"], 0, "the client's own change came back")
                own, _, _ = self.events_after(before, ["parameter.changed"],
                                              lambda e: e.get("trackId") == track and e["index"] == 1, echo=True)
                self.assertEqual((own["value"], own["own"]), (0.75, True))
                ok("insert.remove", {"trackId": track, "slot": 3})

        # An isolated insert that crashes.
        cursor = ok("events.wait")["cursor"]
        self.create("events-crash", 0, "QV Crasher", "process")
        ok("insert.parameter.set", {"trackId": "events-crash", "slot": 0, "parameter": "Crash", "value": 1.0})
        ok("audio.process", block("events-crash", [0.25] * 64))
        stopped, _, _ = self.events_after(cursor, ["insert.stopped"], lambda e: True)
        self.assertEqual(stopped, {"sequence": stopped["sequence"], "kind": "insert.stopped",
                                   "trackId": "events-crash", "slot": 0, "stopped": CRASHED})
        ok("insert.remove", {"trackId": "events-crash", "slot": 0})

        # Four long polls at once, and no more; the others hold up no block.
        waiting = [None] * 4

        def long_poll(i):
            waiting[i] = post("events.wait", {"timeoutMs": 3000, "kinds": ["device.changed"]})

        threads = [threading.Thread(target=long_poll, args=(i,)) for i in range(4)]
        for thread in threads:
            thread.start()
        time.sleep(0.5)
        self.assertEqual(error_of("events.wait", {"timeoutMs": 100}),
                         "Too many clients wait for events: at most 4 events.wait requests wait at once.")
        self.assertEqual(unpcm(ok("audio.process", block("events-other", [0.5, -0.5]))["audio"]), [0.5, -0.5])
        self.assertTrue(all(thread.is_alive() for thread in threads), "the long polls ended early")
        for thread in threads:
            thread.join()
        self.assertEqual([reply["events"] for reply in waiting], [[]] * 4)

    def test_plugin_exception_in_the_host(self):
        self.create("thrower", 0, "QV Thrower")
        self.assertEqual(error_of("audio.process", block("thrower", [0.0] * 8)),
                         "The command failed: fixture failure.")
        ok("insert.remove", {"trackId": "thrower", "slot": 0})

    def test_isolated_faults(self):
        for name, switch, text in (("QV Crasher", "Crash", CRASHED), ("QV Hang", "Hang", HUNG)):
            with self.subTest(name):
                track = "fault-" + name
                self.create(track, 0, "QV Gain", "process")
                self.create(track, 1, name, "process")
                self.create(track + "-other", 0, "QV Gain", "process")
                ok("insert.parameter.set", {"trackId": track, "slot": 0, "parameter": "Gain", "value": 1.0})
                state = ok("insert.state.save", {"trackId": track, "slot": 1})["state"]
                ok("insert.parameter.set", {"trackId": track, "slot": 1, "parameter": switch, "value": 1.0})

                reply = ok("audio.process", block(track, [0.25] * 512))
                self.assertEqual(reply["faults"], [{"slot": 1, "error": text}])
                self.assertEqual(set(unpcm(reply["audio"])), {0.5})  # the gain still ran
                # The next block too: the stopped slot passes it through.
                self.assertEqual(ok("audio.process", block(track, [0.25] * 4))["faults"],
                                 [{"slot": 1, "error": text}])
                # Other tracks keep their replies' shape.
                self.assertNotIn("faults", ok("audio.process", block(track + "-other", [0.25] * 4)))
                # In a batch the fault is in its track's entry; the other track runs.
                both = ok("audio.processTracks", {"samples": 4, "sampleRate": 48000, "tracks": [
                    {"trackId": track, "channels": 1, "audio": pcm([0.25] * 4)},
                    {"trackId": track + "-other", "channels": 1, "audio": pcm([0.25] * 4)}]})["tracks"]
                self.assertEqual(both[0]["faults"], [{"slot": 1, "error": text}])
                self.assertEqual(set(unpcm(both[0]["audio"])), {0.5})
                self.assertNotIn("faults", both[1])
                self.assertEqual(set(unpcm(both[1]["audio"])), {0.25})

                listed = ok("insert.list", {"trackId": track})["inserts"]
                self.assertEqual([e.get("stopped") for e in listed], [None, text])
                self.assertEqual((listed[1]["latencySamples"], listed[1]["tailSeconds"]), (0, 0))
                stopped = {"trackId": track, "slot": 1}
                for command, payload in (("insert.bypass", dict(stopped, bypassed=True)),
                                         ("insert.parameter.list", stopped),
                                         ("insert.parameter.set", dict(stopped, parameter=0, value=0)),
                                         ("insert.state.save", stopped),
                                         ("insert.state.restore", dict(stopped, state=state)),
                                         ("editor.open", stopped)):
                    self.assertEqual(error_of(command, payload), text, command)
                ok("insert.remove", stopped)
                self.create(track, 1, name, "process")
                self.assertNotIn("faults", ok("audio.process", block(track, [0.25] * 4)))
                for t in (track, track + "-other"):
                    for e in ok("insert.list", {"trackId": t})["inserts"]:
                        ok("insert.remove", {"trackId": t, "slot": e["slot"]})

    def test_scan_failures(self):
        vst3 = os.path.join(HOME, ".vst3")
        bundles = {"QV Crash At Load": "The scanner crashed while loading this module.",
                   "QV Hang At Load": "The scanner stopped responding while loading this module."}
        for bundle in bundles:
            shutil.copytree(os.path.join(FAULTY, bundle + ".vst3"), os.path.join(vst3, bundle + ".vst3"),
                            symlinks=True)
        try:
            reply = ok("plugin.scan")
            failed = {os.path.basename(f["file"]): f["error"] for f in reply["failed"]}
            self.assertEqual(failed, {b + ".vst3": e for b, e in bundles.items()})
            self.assertEqual(reply["count"], len(self.ids))
            self.assertEqual(list(reply), ["ok", "count", "plugins", "failed"])
        finally:
            for bundle in bundles:
                shutil.rmtree(os.path.join(vst3, bundle + ".vst3"))
        self.assertNotIn("failed", ok("plugin.scan"))

    def test_rescan_forgets_a_deleted_bundle(self):
        vst3 = os.path.join(HOME, ".vst3")
        gain = next(p["path"] for p in ok("plugin.list")["plugins"] if p["name"] == "QV Gain")
        copy = os.path.join(vst3, "QV Gain Copy.vst3")
        shutil.copytree(gain, copy, symlinks=True)
        os.rename(os.path.join(copy, "Contents", "x86_64-linux", "QV Gain.so"),
                  os.path.join(copy, "Contents", "x86_64-linux", "QV Gain Copy.so"))
        try:
            reply = ok("plugin.scan")
            copied = next(p["id"] for p in reply["plugins"] if p["path"] == copy)
            self.assertEqual(reply["count"], len(self.ids) + 1)
            self.create("rescan", 0, "QV Gain")
            ok("insert.create", {"trackId": "rescan", "slot": 1, "pluginId": copied, "isolation": "process"})
        finally:
            shutil.rmtree(copy)
        reply = ok("plugin.scan")
        self.assertEqual(reply["count"], len(self.ids))
        self.assertNotIn(copy, [p["path"] for p in reply["plugins"]])
        self.assertEqual(ok("host.hello")["pluginCount"], len(self.ids))
        self.assertEqual(error_of("insert.create", {"trackId": "rescan", "slot": 2, "pluginId": copied}),
                         "The selected VST3 was not found. Scan plug-ins again.")
        # The insert from the deleted bundle still runs: QV Gain at its default is unity twice over.
        self.assertEqual(unpcm(ok("audio.process", block("rescan", [0.25, -0.5]))["audio"]), [0.25, -0.5])
        for slot in (0, 1):
            ok("insert.remove", {"trackId": "rescan", "slot": slot})

    def test_zz_every_command_and_fixed_error_seen(self):
        """Runs last (by name): every command answered ok at least once, and every
        fixed error text the schemas list was seen, but those named here."""
        unreachable = {
            "The host is shutting down.": "needs a quit in the middle of a command",
            "Process isolation is not available on this platform.": "isolation is available here",
            "The scanner could not be started.": "the scanner is installed beside the host",
            "Preset files need a VST3 plug-in.": "this host has no LV2 plug-in (the engine tests show it)",
            "The preset file could not be read.": "the tests run as root, who reads every file",
            "The plug-in gave no state to export.": "every plug-in here saves a component state",
            "This plug-in does not provide its own custom window." if HEADLESS else
            "No display is available to show the plug-in window.": "the other display mode's run sees it",
        }
        fixed = set()
        for command, validator in PROTOCOL.replies.items():
            self.assertIn((command, "ok"), PROTOCOL.seen, command + " never answered ok")
            for text in _fixed_texts(validator.schema):
                fixed.add((command, text))
        seen = {(c, o) for c, o in PROTOCOL.seen}
        missing = sorted((c, t) for c, t in fixed if (c, t) not in seen and t not in unreachable)
        self.assertEqual(missing, [])


def _fixed_texts(schema):
    """The error texts a reply schema fixes word for word (consts and enums of "error" keys)."""
    texts = []

    def walk(node, key=None):
        if isinstance(node, dict):
            if key == "error":
                for option in node.get("anyOf", [node]):
                    if "const" in option:
                        texts.append(option["const"])
                    texts.extend(option.get("enum", []))
            for k, v in node.items():
                walk(v, k if k not in ("anyOf", "oneOf", "items", "properties") else key)
        elif isinstance(node, list):
            for v in node:
                walk(v, key)

    walk(schema)
    return texts


if __name__ == "__main__":
    unittest.main()
