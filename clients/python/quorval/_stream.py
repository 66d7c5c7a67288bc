"""A stream session (GET /v1/stream): one WebSocket connection that carries
any number of commands and audio blocks, answered in order, with audio as raw
float32 instead of base64. Standard library only."""

import base64
import collections
import hashlib
import json
import os
import socket
import struct

from ._audio import Channels, Output, attach_faults
from ._errors import QuorvalError

_HEADER = struct.Struct("<4sHHIHHIIIId")
_MAGIC = b"QVAB"
_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
_SILENCE = 1


class Stream:
    """Commands and blocks on one connection. submit() and submit_block() send
    without waiting (pipelining); result() takes the next reply, in the order
    they were sent. send() and process() do both for you.

        with host.stream() as stream:
            stream.send("host.hello")
            out = stream.process("vocal", audio, 48000)
    """

    def __init__(self, token, port, timeout=60.0):
        self._socket = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self._buffer = b""
        self._next_id = 1
        self._waiting = collections.deque()  # (id, command) in the order sent
        self._closed = False
        key = base64.b64encode(os.urandom(16))
        self._socket.sendall(b"GET /v1/stream HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                             b"Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: %s\r\n"
                             b"Authorization: Bearer %s\r\n\r\n" % (port, key, token.encode("utf-8")))
        while b"\r\n\r\n" not in self._buffer:
            self._fill()
        head, _, self._buffer = self._buffer.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1])
        if status != 101:
            body = self._buffer
            self._socket.close()
            try:
                error = json.loads(body.decode("utf-8"))["error"]
            except (ValueError, KeyError, TypeError):
                error = "the host refused the stream session (HTTP %d)" % status
            raise QuorvalError(error, status=status)
        accept = base64.b64encode(hashlib.sha1(key + _GUID).digest()).decode()
        headers = {line.partition(":")[0].strip().lower(): line.partition(":")[2].strip() for line in lines[1:]}
        if headers.get("sec-websocket-accept") != accept:
            self._socket.close()
            raise QuorvalError("the host's stream handshake does not match the request")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- commands and blocks ----------------------------------------------------

    def submit(self, command, payload=None):
        """Sends a command without waiting; its request id."""
        request_id = self._take_id(command)
        body = {"id": request_id, "command": command}
        if payload is not None:
            body["payload"] = payload
        self._send_frame(0x1, json.dumps(body, separators=(",", ":")).encode("utf-8"))
        return request_id

    def submit_block(self, track_id, raw, channels, frames, sample_rate, midi=None, transport=None):
        """Sends one audio.process block (raw: interleaved little-endian float32
        bytes, or None for silence) without waiting; its request id."""
        request_id = self._take_id("audio.process")
        track = track_id.encode("utf-8")
        midi_json = json.dumps(midi).encode("utf-8") if midi else b""
        transport_json = json.dumps(transport).encode("utf-8") if transport is not None else b""
        head = _HEADER.pack(_MAGIC, 1, _HEADER.size, request_id, channels, len(track), frames, len(midi_json),
                            len(transport_json), _SILENCE if raw is None else 0, float(sample_rate))
        message = head + track + midi_json + transport_json
        message += b"\0" * (-len(message) % 4)
        self._send_frame(0x2, message + (raw or b""))
        return request_id

    def result(self):
        """The next reply, in the order the requests were sent: (request id,
        reply). A block's reply is {"ok": True, "audio": raw bytes, "channels",
        "samples", and "midi"/"faults" when the host gave them}; a failure is the
        host's error object."""
        if not self._waiting:
            raise QuorvalError("no request is waiting for its reply")
        expected, command = self._waiting.popleft()
        opcode, data = self._read_message()
        if opcode == 0x1:
            reply = json.loads(data.decode("utf-8"))
            request_id = reply.pop("id", None)
        else:
            reply, request_id = _read_block(data)
        if request_id != expected:
            raise QuorvalError("the host answered request %r where %r was due" % (request_id, expected))
        return request_id, reply

    def send(self, command, payload=None):
        """One command and its reply; QuorvalError for "ok": false."""
        self.submit(command, payload)
        _, reply = self.result()
        if not reply.get("ok"):
            raise QuorvalError(reply.get("error", "%s failed" % command), reply=reply, command=command)
        return reply

    def process(self, track_id, audio, sample_rate, block=512, ahead=8):
        """Sends audio of any length through the track's chain in blocks of
        `block` frames, keeping up to `ahead` blocks on their way, and answers
        with all of it (with .faults and .midi as Track.process gives them,
        frames counted from the start)."""
        source = Channels(audio)
        out = Output(source.count, source.frames)
        starts = list(range(0, source.frames, block))
        sent, faults, midi = 0, [], []
        for done, start in enumerate(starts):
            while sent < len(starts) and sent - done < ahead:
                frames = min(block, source.frames - starts[sent])
                self.submit_block(track_id, source.raw(starts[sent], frames), source.count, frames, sample_rate)
                sent += 1
            _, reply = self.result()
            if not reply.get("ok"):
                while done + 1 < sent:  # the blocks already on their way still come back
                    self.result()
                    done += 1
                raise QuorvalError(reply.get("error", "audio.process failed"), reply=reply, command="audio.process")
            out.put_raw(start, reply["samples"], reply["audio"])
            faults += [dict(fault, frame=start) for fault in reply.get("faults", ())]
            midi += [dict(event, frame=event["frame"] + start) for event in reply.get("midi", ())]
        result = attach_faults(out.data, faults)
        result.midi = midi
        return result

    def close(self, code=1000):
        """Ends the session (the host answers what was sent before)."""
        if self._closed:
            return
        self._closed = True
        try:
            self._send_frame(0x8, struct.pack("!H", code))
            while self._waiting:
                self.result()
            self._read_message()
        except (OSError, QuorvalError):
            pass
        finally:
            self._socket.close()

    # --- frames -------------------------------------------------------------------

    def _take_id(self, command):
        request_id = self._next_id
        self._next_id = (self._next_id + 1) % (1 << 32)
        self._waiting.append((request_id, command))
        return request_id

    def _send_frame(self, opcode, payload):
        n = len(payload)
        if n < 126:
            head = struct.pack("!BB", 0x80 | opcode, 0x80 | n)
        elif n < 65536:
            head = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, n)
        else:
            head = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, n)
        mask = os.urandom(4)
        # Masking a whole message at once: XOR as one big integer.
        repeated = (mask * (n // 4 + 1))[:n]
        masked = (int.from_bytes(payload, "little") ^ int.from_bytes(repeated, "little")).to_bytes(n, "little")
        try:
            self._socket.sendall(head + mask + masked)
        except OSError as e:
            raise QuorvalError("the stream session is gone: %s" % e) from e

    def _fill(self):
        try:
            chunk = self._socket.recv(1 << 16)
        except OSError as e:
            raise QuorvalError("the stream session is gone: %s" % e) from e
        if not chunk:
            raise QuorvalError("the host closed the stream session")
        self._buffer += chunk

    def _take(self, n):
        while len(self._buffer) < n:
            self._fill()
        data, self._buffer = self._buffer[:n], self._buffer[n:]
        return data

    def _read_message(self):
        parts, kind = [], None
        while True:
            first, second = self._take(2)
            n = second & 0x7f
            if n == 126:
                n = struct.unpack("!H", self._take(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self._take(8))[0]
            opcode, payload = first & 0x0f, self._take(n)
            if opcode == 0x9:
                self._send_frame(0xa, payload)
            elif opcode == 0x8:
                code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else 1005
                if self._closed:
                    return opcode, payload
                self._closed = True
                self._socket.close()
                raise QuorvalError("the host closed the stream session (%d %s)"
                                   % (code, payload[2:].decode("utf-8", "replace")))
            elif opcode in (0x1, 0x2, 0x0):
                kind = opcode if opcode else kind
                parts.append(payload)
                if first & 0x80:
                    return kind, b"".join(parts)


def _read_block(message):
    (magic, version, header_bytes, request_id, channels, track_bytes, frames, midi_bytes, faults_bytes, flags,
     _) = _HEADER.unpack_from(message)
    if magic != _MAGIC or version != 1 or header_bytes != _HEADER.size:
        raise QuorvalError("the host sent a binary message of another form")
    at = _HEADER.size + track_bytes
    reply = {"ok": True, "channels": channels, "samples": frames}
    if midi_bytes:
        reply["midi"] = json.loads(message[at:at + midi_bytes])
    at += midi_bytes
    if faults_bytes:
        reply["faults"] = json.loads(message[at:at + faults_bytes])
    at += faults_bytes
    at += -at % 4
    reply["audio"] = message[at:]
    return reply, request_id
