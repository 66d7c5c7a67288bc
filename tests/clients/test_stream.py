"""The stream session (GET /v1/stream, WebSocket) and browser access against the
real host (started by hostenv.py with QUORVAL_NATIVE_HOST_ORIGINS set), driven
with Python's websockets library (Debian's python3-websockets) and, for what
no library sends (bad frames, odd handshakes), raw sockets."""

import asyncio
import base64
import http.client
import json
import os
import socket
import struct
import unittest

import websockets

PORT = 32145
TOKEN = os.environ["QUORVAL_TEST_TOKEN"]
URI = "ws://127.0.0.1:%d/v1/stream" % PORT
LISTED = "http://localhost:8000"
AUTH = {"Authorization": "Bearer " + TOKEN}

# The binary audio message's header: magic, version, header bytes, request
# id, channels, track id bytes, frames, MIDI bytes, transport bytes, flags,
# sample rate.
HEADER = struct.Struct("<4sHHIHHIIIId")


def post_raw(body):
    """POST /v1/command with the token: (status, body bytes)."""
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=60)
    try:
        connection.request("POST", "/v1/command", body, dict(AUTH, **{"Content-Type": "application/json"}))
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def post(command, payload=None):
    body = {"command": command}
    if payload is not None:
        body["payload"] = payload
    status, data = post_raw(json.dumps(body).encode())
    assert status == 200, (status, data)
    return json.loads(data)


def audio_message(request_id, track, frames, channels, pcm=None, rate=48000.0, midi=None, transport=None):
    track_bytes = track.encode()
    midi_bytes = midi if isinstance(midi, bytes) else json.dumps(midi).encode() if midi is not None else b""
    transport_bytes = json.dumps(transport).encode() if transport is not None else b""
    head = HEADER.pack(b"QVAB", 1, 40, request_id, channels, len(track_bytes), frames, len(midi_bytes),
                       len(transport_bytes), 1 if pcm is None else 0, rate)
    message = head + track_bytes + midi_bytes + transport_bytes
    message += b"\0" * (-len(message) % 4)
    return message + (pcm or b"")


def parse_audio(message):
    fields = HEADER.unpack_from(message)
    magic, version, header_bytes, request_id, channels, track_len, frames, midi_len, faults_len, flags, rate = fields
    assert (magic, version, header_bytes) == (b"QVAB", 1, 40), fields
    at = 40
    track = message[at:at + track_len].decode()
    at += track_len
    midi = json.loads(message[at:at + midi_len]) if midi_len else None
    at += midi_len
    faults = json.loads(message[at:at + faults_len]) if faults_len else None
    at += faults_len
    at += -at % 4
    pcm = message[at:]
    assert len(pcm) == channels * frames * 4
    return {"id": request_id, "track": track, "channels": channels, "frames": frames, "rate": rate,
            "midi": midi, "faults": faults, "pcm": pcm}


def ramp(frames, channels, start):
    return struct.pack("<%df" % (frames * channels), *[((start + i) % 97) / 97.0 - 0.5
                                                       for i in range(frames * channels)])


def connect(**kw):
    kw.setdefault("extra_headers", AUTH)
    return websockets.connect(URI, max_size=None, **kw)


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, 120))


# Raw WebSocket pieces, for what a well-behaved library never sends.
def raw_handshake(lines, path="/v1/stream"):
    """Sends an upgrade request with these extra header lines: (status, head, socket)."""
    if not any(line.startswith("Sec-WebSocket-Version:") for line in lines):
        lines = lines + ["Sec-WebSocket-Version: 13"]
    s = socket.create_connection(("127.0.0.1", PORT), timeout=30)
    request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" % (path, PORT)) + "".join(
                   line + "\r\n" for line in lines) + "\r\n"
    s.sendall(request.encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(1)
        if not chunk:
            break
        head += chunk
    return int(head.split(b" ")[1]), head.decode(), s


def frame(opcode, payload, fin=True, mask=True, length=None):
    first = (0x80 if fin else 0) | opcode
    n = len(payload) if length is None else length
    if n < 126:
        head = struct.pack("!BB", first, (0x80 if mask else 0) | n)
    elif n < 65536:
        head = struct.pack("!BBH", first, (0x80 if mask else 0) | 126, n)
    else:
        head = struct.pack("!BBQ", first, (0x80 if mask else 0) | 127, n)
    if not mask:
        return head + payload
    key = b"\x11\x22\x33\x44"
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def read_frame(s):
    def exactly(n):
        data = b""
        while len(data) < n:
            chunk = s.recv(n - len(data))
            if not chunk:
                raise EOFError("connection closed")
            data += chunk
        return data
    first, second = exactly(2)
    n = second & 0x7f
    if n == 126:
        n = struct.unpack("!H", exactly(2))[0]
    elif n == 127:
        n = struct.unpack("!Q", exactly(8))[0]
    assert not second & 0x80, "server frames are not masked"
    return first & 0x0f, exactly(n)


def close_code_after(frames):
    """Opens a raw session, sends the bytes, and gives the code of the close the server sends."""
    status, _, s = raw_handshake(["Authorization: Bearer " + TOKEN])
    assert status == 101
    with s:
        s.sendall(frames)
        while True:
            opcode, payload = read_frame(s)
            if opcode == 0x8:
                return struct.unpack("!H", payload[:2])[0]


class StreamTest(unittest.TestCase):
    ids = {}

    @classmethod
    def setUpClass(cls):
        reply = post("plugin.scan")
        cls.ids = {p["name"]: p["id"] for p in reply["plugins"] if p.get("format", "VST3") == "VST3"}

    def create(self, track, name):
        reply = post("insert.create", {"trackId": track, "slot": 0, "pluginId": self.ids[name]})
        self.assertTrue(reply["ok"], reply)

    def test_text_frames_give_the_replies_post_gives(self):
        post("insert.create", {"trackId": "same-replies", "slot": 0, "pluginId": self.ids["QV Gain"]})
        bodies = [
            b'{"command": "host.hello"}',
            b'{"command": "transport.sync"}',
            b'{"command": "plugin.list"}',
            b'{"command": "insert.list", "payload": {"trackId": "same-replies"}}',
            b'{"command": "insert.parameter.list", "payload": {"trackId": "same-replies", "slot": 0}}',
            b'{"command": "insert.parameter.list", "payload": {"trackId": "same-replies", "slot": 5}}',
            b'{"command": "audio.process", "payload": {"trackId": "same-replies", "channels": 1, "samples": 2, '
            b'"sampleRate": 48000, "audio": "AACAPwAAAEA="}}',
            b'{"command": "audio.process", "payload": {"trackId": "", "samples": 2}}',
            b'{"command": "host.reboot"}',
            b'[]',
            b'{"command": "host.hello"',
            b'42',
            b'{"command": "audio.process", "payload": {"samples": 1e999}}',
        ]

        # Each body through the stream, then by POST (a block changes the
        # insert's channels, which insert.list then shows).
        async def exchange():
            async with connect() as ws:
                pairs = []
                for body in bodies:
                    await ws.send(body.decode())
                    streamed = await ws.recv()
                    pairs.append((body, streamed.encode(), (await asyncio.to_thread(post_raw, body))[1]))
                return pairs

        for body, streamed, posted in run(exchange()):
            with self.subTest(body=body):
                self.assertEqual(streamed, posted)

    def test_an_id_is_echoed_first(self):
        async def exchange():
            async with connect() as ws:
                replies = []
                for request_id in (7, "seven", {"nested": [1]}):
                    await ws.send(json.dumps({"id": request_id, "command": "transport.sync"}))
                    replies.append(json.loads(await ws.recv()))
                return replies

        for request_id, reply in zip((7, "seven", {"nested": [1]}), run(exchange())):
            self.assertEqual(list(reply.items()), [("id", request_id), ("ok", True), ("synchronized", True)])

    def test_more_messages_than_are_read_at_once(self):
        # Past 256 unanswered messages the session waits for replies before it
        # reads on; every message is still answered, in order.
        async def exchange():
            async with connect() as ws:
                for i in range(700):
                    await ws.send('{"id": %d, "command": "transport.sync"}' % i)
                return [json.loads(await ws.recv())["id"] for _ in range(700)]

        self.assertEqual(run(exchange()), list(range(700)))

    def test_audio_blocks_match_audio_process(self):
        note_on = [{"frame": 3, "data": [0x90, 60, 100]}]
        transport = {"bpm": 133, "playing": True, "positionSamples": 4800, "timeSignature": [7, 8]}
        cases = [
            ("mono", "QV Delay", 1, None, None),
            ("stereo", "QV Delay", 2, None, None),
            ("midi", "QV Transpose", 2, note_on, None),
            ("instrument", "QV Sine Synth", 2, note_on, None),
            ("transport", "QV Tempo Probe", 2, None, transport),
        ]
        frames = 128
        for name, plugin, channels, midi, play_head in cases:
            with self.subTest(name):
                self.create("post-" + name, plugin)
                self.create("ws-" + name, plugin)
                expected = []
                for block in range(3):
                    payload = {"trackId": "post-" + name, "channels": channels, "samples": frames,
                               "sampleRate": 48000,
                               "audio": base64.b64encode(ramp(frames, channels, block * 7)).decode()}
                    if midi is not None:
                        payload["midi"] = midi
                    if play_head is not None:
                        payload["transport"] = play_head
                    expected.append(post("audio.process", payload))

                async def exchange():
                    async with connect() as ws:
                        for block in range(3):
                            await ws.send(audio_message(block + 1, "ws-" + name, frames, channels,
                                                        ramp(frames, channels, block * 7), midi=midi,
                                                        transport=play_head))
                        return [parse_audio(await ws.recv()) for _ in range(3)]

                for block, (want, got) in enumerate(zip(expected, run(exchange()))):
                    self.assertEqual((got["id"], got["track"], got["channels"], got["frames"], got["rate"]),
                                     (block + 1, "ws-" + name, channels, frames, 48000.0))
                    self.assertEqual(got["pcm"], base64.b64decode(want["audio"]), "block %d" % block)
                    self.assertEqual(got["midi"], want.get("midi"))
                    self.assertEqual(got["faults"], None)

    def test_pipelined_blocks_of_several_tracks_keep_their_order(self):
        tracks = ["a", "b", "c"]
        for track in tracks:
            self.create("pipe-post-" + track, "QV Delay")
            self.create("pipe-ws-" + track, "QV Delay")
        blocks = [(i, tracks[i % 3], ramp(64, 2, i * 13)) for i in range(30)]
        expected = [base64.b64decode(post("audio.process", {
            "trackId": "pipe-post-" + track, "samples": 64, "sampleRate": 48000,
            "audio": base64.b64encode(pcm).decode()})["audio"]) for _, track, pcm in blocks]

        async def exchange():
            async with connect() as ws:
                for i, track, pcm in blocks:  # all sent before any reply is read
                    await ws.send(audio_message(i, "pipe-ws-" + track, 64, 2, pcm))
                return [parse_audio(await ws.recv()) for _ in blocks]

        replies = run(exchange())
        self.assertEqual([r["id"] for r in replies], list(range(30)))
        for reply, want in zip(replies, expected):
            self.assertEqual(reply["pcm"], want, "block %d" % reply["id"])

    def test_bad_audio_messages_get_an_error_with_their_id(self):
        cases = [
            ("short", b"QVAB\x01\x00", None, "Invalid audio frame: it must start with the 40-byte \"QVAB\" header."),
            ("pcm too short", audio_message(5, "t", 4, 2, b"\0" * 28), 5,
             "Invalid audio frame: 28 bytes of PCM, expected 32."),
            ("bad MIDI JSON", audio_message(6, "t", 4, 2, b"\0" * 32, midi=b"[{"), 6,
             "Invalid audio frame: the MIDI JSON is not valid."),
            ("unknown flags", audio_message(7, "t", 4, 2, b"\0" * 32)[:28] + b"\x02\0\0\0" +
             audio_message(7, "t", 4, 2, b"\0" * 32)[32:], 7, "Invalid audio frame: unknown flags."),
            ("engine's check", audio_message(8, "", 4, 2, b"\0" * 32), 8, "Invalid realtime audio block."),
            ("seventeen channels", audio_message(9, "t", 4, 17, b"\0" * 272), 9, "Invalid realtime audio block."),
        ]
        async def exchange():
            async with connect() as ws:
                replies = []
                for _, message, _, _ in cases:
                    await ws.send(message)
                    replies.append(json.loads(await ws.recv()))
                await ws.send('{"command": "transport.sync"}')
                replies.append(json.loads(await ws.recv()))
                return replies

        replies = run(exchange())
        for (name, _, request_id, text), reply in zip(cases, replies):
            with self.subTest(name):
                want = {"ok": False, "error": text}
                if request_id is not None:
                    want = {"id": request_id, "ok": False, "error": text}
                self.assertEqual(reply, want)
        self.assertEqual(replies[-1], {"ok": True, "synchronized": True}, "the session goes on")

    def test_ping_and_close(self):
        async def exchange():
            async with connect() as ws:
                pong = await ws.ping(b"are you there")
                await asyncio.wait_for(pong, 10)
                await ws.send('{"id": 1, "command": "transport.sync"}')
                reply = json.loads(await ws.recv())
                await ws.close(4000, "done")
                return reply, ws.close_code

        # The close goes back with the client's code.
        self.assertEqual(run(exchange()), ({"id": 1, "ok": True, "synchronized": True}, 4000))

    def test_a_close_comes_after_the_replies_before_it(self):
        status, _, s = raw_handshake(["Authorization: Bearer " + TOKEN])
        self.assertEqual(status, 101)
        with s:
            s.sendall(b"".join(frame(0x1, b'{"id": %d, "command": "transport.sync"}' % i) for i in range(5)) +
                      frame(0x8, struct.pack("!H", 1000)))
            got = [read_frame(s) for _ in range(6)]
        self.assertEqual([json.loads(p)["id"] for op, p in got[:5]], list(range(5)))
        self.assertEqual(got[5], (0x8, struct.pack("!H", 1000)))

    def test_bad_frames_close_only_their_session(self):
        cases = [
            ("unmasked", frame(0x1, b'{"command": "host.hello"}', mask=False), 1002),
            ("reserved bit", bytes([0xc1]) + frame(0x1, b"{}")[1:], 1002),
            ("unknown opcode", frame(0x3, b"x"), 1002),
            ("text not UTF-8", frame(0x1, b'{"command": "\xc3\x28"}'), 1007),
            ("fragmented ping", frame(0x9, b"x", fin=False), 1002),
            ("ping too long", frame(0x9, b"x" * 126), 1002),
            ("continuation first", frame(0x0, b"x"), 1002),
            ("new message inside another", frame(0x1, b"{", fin=False) + frame(0x1, b"}"), 1002),
            ("over the size limit", frame(0x2, b"", length=0x1000001), 1009),
            ("close code 1005", frame(0x8, struct.pack("!H", 1005)), 1002),
            ("close of one byte", frame(0x8, b"\x03"), 1002),
        ]

        async def scenario():
            async with connect() as bystander:
                for name, data, code in cases:
                    with self.subTest(name):
                        self.assertEqual(await asyncio.to_thread(close_code_after, data), code)
                        await bystander.send('{"id": "%s", "command": "host.hello"}' % name)
                        reply = json.loads(await bystander.recv())
                        self.assertEqual((reply["id"], reply["ok"]), (name, True))
                        self.assertTrue(post("host.hello")["ok"])
                # A message in fragments, with a ping between them, is one message.
                return await asyncio.to_thread(self.fragments)

        self.assertEqual(run(scenario()), {"id": 3, "ok": True, "synchronized": True})

    def fragments(self):
        status, _, s = raw_handshake(["Authorization: Bearer " + TOKEN])
        assert status == 101
        with s:
            s.sendall(frame(0x1, b'{"id": 3, "comm', fin=False) + frame(0x9, b"p") +
                      frame(0x0, b'and": "transport', fin=False) + frame(0x0, b'.sync"}'))
            self.assertEqual(read_frame(s), (0xa, b"p"))
            opcode, payload = read_frame(s)
            return json.loads(payload)

    def test_handshakes(self):
        token_protocol = "Sec-WebSocket-Protocol: quorval.v1, quorval.token." + TOKEN
        cases = [
            ("bearer header", ["Authorization: Bearer " + TOKEN, "Sec-WebSocket-Version: 13"], "/v1/stream", 101),
            ("token subprotocol", [token_protocol, "Sec-WebSocket-Version: 13"], "/v1/stream", 101),
            ("no token", ["Sec-WebSocket-Version: 13"], "/v1/stream", 401),
            ("wrong token", ["Sec-WebSocket-Protocol: quorval.v1, quorval.token.x" + TOKEN[1:],
                             "Sec-WebSocket-Version: 13"], "/v1/stream", 401),
            ("token subprotocol without quorval.v1", ["Sec-WebSocket-Protocol: quorval.token." + TOKEN,
                                                     "Sec-WebSocket-Version: 13"], "/v1/stream", 401),
            ("token in the URL", ["Sec-WebSocket-Version: 13"], "/v1/stream?token=" + TOKEN, 404),
            ("old version", ["Authorization: Bearer " + TOKEN, "Sec-WebSocket-Version: 8"], "/v1/stream", 426),
            ("another subprotocol", ["Authorization: Bearer " + TOKEN, "Sec-WebSocket-Protocol: chat",
                                     "Sec-WebSocket-Version: 13"], "/v1/stream", 400),
        ]
        for name, lines, path, expected in cases:
            with self.subTest(name):
                status, head, s = raw_handshake(lines, path)
                s.close()
                self.assertEqual(status, expected, head)
                if expected == 101:
                    # RFC 6455's own example key and answer.
                    self.assertIn("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n", head)
                    self.assertEqual("Sec-WebSocket-Protocol: quorval.v1" in head, "subprotocol" in name)
                if expected == 426:
                    self.assertIn("Sec-WebSocket-Version: 13\r\n", head)
                self.assertNotIn(TOKEN, head)

    def test_browser_subprotocol_session(self):
        async def exchange():
            async with websockets.connect(URI, origin=LISTED,
                                          subprotocols=["quorval.v1", "quorval.token." + TOKEN]) as ws:
                await ws.send('{"command": "transport.sync"}')
                return ws.subprotocol, json.loads(await ws.recv())

        self.assertEqual(run(exchange()), ("quorval.v1", {"ok": True, "synchronized": True}))

    def test_origin_rules(self):
        hello = b'{"command": "host.hello"}'
        good_host = "127.0.0.1:%d" % PORT
        cases = [
            # name, method, headers, status, allow-origin, private-network answer
            ("program", "POST", {}, 200, None, None),
            ("listed origin", "POST", {"Origin": LISTED}, 200, LISTED, None),
            ("listed, host by name", "POST", {"Origin": LISTED, "Host": "localhost:%d" % PORT}, 200, LISTED,
             None),
            ("unlisted origin", "POST", {"Origin": "http://evil.example"}, 200, None, None),
            ("listed, rebinding host", "POST", {"Origin": LISTED, "Host": "evil.example:%d" % PORT}, 403, None,
             None),
            ("unlisted, rebinding host", "POST", {"Origin": "http://evil.example", "Host": "evil.example"}, 403,
             None, None),
            ("preflight, listed", "OPTIONS", {"Origin": LISTED, "Access-Control-Request-Method": "POST"}, 204,
             LISTED, None),
            ("preflight, private network", "OPTIONS", {"Origin": LISTED, "Access-Control-Request-Method": "POST",
                                                       "Access-Control-Request-Private-Network": "true"}, 204,
             LISTED, "true"),
            ("preflight, unlisted", "OPTIONS", {"Origin": "http://evil.example",
                                                "Access-Control-Request-Private-Network": "true"}, 404, None,
             None),
            ("preflight, no origin", "OPTIONS", {}, 404, None, None),
            ("origin null", "POST", {"Origin": "null"}, 200, None, None),
        ]
        for name, method, headers, status, allow, private in cases:
            with self.subTest(name):
                connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
                connection.putrequest(method, "/v1/command", skip_host=True)
                headers = dict({"Host": good_host}, **headers)
                if method == "POST":
                    headers.update(AUTH)
                    headers["Content-Length"] = str(len(hello))
                for key, value in headers.items():
                    connection.putheader(key, value)
                connection.endheaders(hello if method == "POST" else None)
                response = connection.getresponse()
                body = response.read()
                connection.close()
                self.assertEqual(response.status, status, body)
                self.assertEqual(response.getheader("Access-Control-Allow-Origin"), allow)
                self.assertEqual(response.getheader("Access-Control-Allow-Private-Network"), private)
                if status == 204:
                    self.assertEqual(response.getheader("Access-Control-Allow-Methods"), "POST")
                    self.assertEqual(response.getheader("Access-Control-Allow-Headers"),
                                     "authorization, content-type")
                if status == 200:
                    self.assertTrue(json.loads(body)["ok"])

    def test_program_replies_are_unchanged_by_origins(self):
        # A client of today sends no Origin: the reply's bytes are what they were.
        raw = socket.create_connection(("127.0.0.1", PORT), timeout=30)
        body = b'{"command": "transport.sync"}'
        raw.sendall(b"POST /v1/command HTTP/1.1\r\nAuthorization: Bearer %s\r\nContent-Length: %d\r\n\r\n%s"
                    % (TOKEN.encode(), len(body), body))
        data = b""
        while True:
            chunk = raw.recv(65536)
            if not chunk:
                break
            data += chunk
        raw.close()
        reply = b'{\r\n  "ok": true,\r\n  "synchronized": true\r\n}'
        self.assertEqual(data, b"HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
                         b"Cache-Control: no-store\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s"
                         % (len(reply), reply))

    def test_stream_origins(self):
        cases = [
            ("listed", {"Origin": LISTED}, 101),
            ("unlisted", {"Origin": "http://evil.example"}, 403),
            ("rebinding host", {"Origin": LISTED, "Host": "evil.example:%d" % PORT}, 403),
        ]
        for name, headers, status in cases:
            with self.subTest(name):
                lines = ["%s: %s" % item for item in headers.items()]
                lines += ["Authorization: Bearer " + TOKEN, "Sec-WebSocket-Version: 13"]
                if "Host" in headers:
                    # The request's own Host line comes first; a second one stands for a rebinding name.
                    got, head, s = raw_handshake_with_host(lines, headers["Host"])
                else:
                    got, head, s = raw_handshake(lines)
                s.close()
                self.assertEqual(got, status, head)

    def test_sessions_side_by_side(self):
        """A session with many blocks in flight does not hold another session."""
        self.create("side-slow", "QV Delay")

        async def scenario():
            async with connect() as first, connect() as second:
                # 64 pipelined blocks on one session; the other answers meanwhile.
                for i in range(64):
                    await first.send(audio_message(i, "side-slow", 4096, 2, ramp(4096, 2, i)))
                await second.send('{"command": "transport.sync"}')
                quick = json.loads(await second.recv())
                got = [parse_audio(await first.recv())["id"] for _ in range(64)]
                return quick, got

        quick, got = run(scenario())
        self.assertEqual(quick, {"ok": True, "synchronized": True})
        self.assertEqual(got, list(range(64)))


def raw_handshake_with_host(lines, host):
    s = socket.create_connection(("127.0.0.1", PORT), timeout=30)
    request = ("GET /v1/stream HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" % host) + "".join(
                   line + "\r\n" for line in lines if not line.startswith("Host:")) + "\r\n"
    s.sendall(request.encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(1)
        if not chunk:
            break
        head += chunk
    return int(head.split(b" ")[1]), head.decode(), s


if __name__ == "__main__":
    unittest.main()
