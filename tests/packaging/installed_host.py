"""Drives an installed Quorval Native Host over its bridge: finds the installed
Quorval Tune in a scan, puts it on a track (in the host and in an insert
worker) and checks that it corrects a sharp tone. Shared by the Debian
package test and the Windows installer test."""

import base64
import json
import math
import socket
import struct
import time
import urllib.error
import urllib.request

PORT = 32145


class Bridge:
    def __init__(self, token, port=PORT):
        self.token = token
        self.port = port

    def post(self, command, payload=None, timeout=120):
        body = {"command": command}
        if payload is not None:
            body["payload"] = payload
        request = urllib.request.Request(
            f"http://127.0.0.1:{self.port}/v1/command",
            data=json.dumps(body).encode(),
            headers={"Authorization": f"Bearer {self.token}", "Content-Type": "application/json"},
        )
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            return json.loads(reply.read())

    def wait(self, seconds, is_running=lambda: True):
        """Until the bridge answers host.hello; False when the time runs out
        or the host ends first."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and is_running():
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    pass
                return self.post("host.hello", timeout=10).get("ok") is True
            except (OSError, urllib.error.URLError):
                time.sleep(0.3)
        return False


def encode(samples):
    return base64.b64encode(struct.pack(f"<{len(samples)}f", *samples)).decode()


def decode(text):
    raw = base64.b64decode(text)
    return list(struct.unpack(f"<{len(raw) // 4}f", raw))


def frequency(signal, rate):
    """A steady tone's frequency from its rising zero crossings, interpolated."""
    crossings = [
        i + signal[i] / (signal[i] - signal[i + 1])
        for i in range(len(signal) - 1)
        if signal[i] < 0.0 <= signal[i + 1]
    ]
    if len(crossings) < 3:
        return 0.0
    return (len(crossings) - 1) * rate / (crossings[-1] - crossings[0])


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def tune_id(scan, bundle_path, separator):
    """The id of Quorval Tune found in the bundle at bundle_path."""
    for plugin in scan.get("plugins", []):
        path = plugin.get("path", "")
        if plugin.get("name") == "Quorval Tune" and (path == bundle_path or path.startswith(bundle_path + separator)):
            return plugin["id"]
    return None


def check_tune_corrects(bridge, track, plugin_id, isolation):
    """Quorval Tune on track, set to full correction, takes a 450 Hz tone to
    440 Hz (A4), block by block."""
    created = bridge.post("insert.create", {"trackId": track, "slot": 0, "pluginId": plugin_id, "isolation": isolation})
    check(created.get("ok") is True, f"insert.create ({isolation}): {created}")
    for name, value in (("correction", 1.0), ("Retune Speed", 0.0), ("humanize", 0.0),
                        ("natural vibrato", 0.0), ("mix", 1.0)):
        reply = bridge.post("insert.parameter.set", {"trackId": track, "slot": 0, "parameter": name, "value": value})
        check(reply.get("ok") is True, f"insert.parameter.set {name} ({isolation}): {reply}")

    rate, block, hz = 48000, 4096, 450.0
    out, phase = [], 0.0
    for _ in range(16):  # 1.4 s
        samples = []
        for _ in range(block):
            samples.append(0.5 * math.sin(phase))
            phase += 2.0 * math.pi * hz / rate
        reply = bridge.post("audio.process", {"trackId": track, "sampleRate": rate, "samples": block,
                                              "channels": 1, "audio": encode(samples)})
        check(reply.get("ok") is True and "faults" not in reply, f"audio.process ({isolation}): {str(reply)[:300]}")
        processed = decode(reply["audio"])
        check(len(processed) == block, f"audio.process ({isolation}) gave {len(processed)} samples for {block}")
        out += processed
    tail = out[-rate // 2:]
    check(all(math.isfinite(s) for s in tail), f"non-finite output ({isolation})")
    level = math.sqrt(sum(s * s for s in tail) / len(tail))
    measured = frequency(tail, rate)
    check(level > 0.1, f"the output ({isolation}) is nearly silent: RMS {level:.4f}")
    check(abs(measured - 440.0) < 2.0, f"the output ({isolation}) is at {measured:.2f} Hz, not 440 Hz")
    print(f"Quorval Tune ({isolation}): 450 Hz in, {measured:.2f} Hz out, RMS {level:.3f}")
