"""Headless Chromium against the real host (started by hostenv.py with
http://localhost:8000 among its origins): a page from that origin runs blocks
through a plug-in by fetch() and over the stream session; the same page from
http://localhost:8001, which is not listed, reaches neither. Skipped when
Chromium is not installed."""

import base64
import http.server
import json
import os
import shutil
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from test_stream import post, ramp

TOKEN = os.environ["QUORVAL_TEST_TOKEN"]
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")

PAGE = r"""<!doctype html>
<meta charset="utf-8">
<title>Quorval stream page</title>
<script>
const token = location.hash.slice(1);
const bridge = "127.0.0.1:32145";
const input = %(input)s;

function audioMessage(id, track, frames, channels, samples) {
  const trackBytes = new TextEncoder().encode(track);
  const offset = Math.ceil((40 + trackBytes.length) / 4) * 4;
  const buffer = new ArrayBuffer(offset + frames * channels * 4);
  const view = new DataView(buffer);
  new Uint8Array(buffer).set(new TextEncoder().encode("QVAB"), 0);
  view.setUint16(4, 1, true); view.setUint16(6, 40, true); view.setUint32(8, id, true);
  view.setUint16(12, channels, true); view.setUint16(14, trackBytes.length, true);
  view.setUint32(16, frames, true); view.setFloat64(32, 48000, true);
  new Uint8Array(buffer).set(trackBytes, 40);
  samples.forEach((v, i) => view.setFloat32(offset + 4 * i, v, true));
  return buffer;
}

function pcmBase64(buffer) {
  const view = new DataView(buffer);
  const sections = view.getUint16(14, true) + view.getUint32(20, true) + view.getUint32(24, true);
  const bytes = new Uint8Array(buffer, Math.ceil((40 + sections) / 4) * 4);
  return btoa(String.fromCharCode(...bytes));
}

function floatsBase64(samples) {
  const bytes = new Uint8Array(new Float32Array(samples).buffer);
  return btoa(String.fromCharCode(...bytes));
}

async function viaFetch() {
  const outputs = [];
  for (const block of input) {
    const response = await fetch(`http://${bridge}/v1/command`, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: JSON.stringify({ command: "audio.process", payload: {
        trackId: "page-fetch", channels: 2, samples: 128, sampleRate: 48000, audio: floatsBase64(block) } }),
    });
    outputs.push((await response.json()).audio);
  }
  return outputs;
}

function viaStream() {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://${bridge}/v1/stream`, ["quorval.v1", `quorval.token.${token}`]);
    ws.binaryType = "arraybuffer";
    const outputs = [];
    let hello = null;
    ws.onopen = () => {
      ws.send(JSON.stringify({ id: "hello", command: "host.hello" }));
      input.forEach((block, i) => ws.send(audioMessage(i, "page-ws", 128, 2, block)));
    };
    ws.onmessage = (event) => {
      if (typeof event.data === "string") {
        hello = JSON.parse(event.data);
        return;
      }
      outputs.push(pcmBase64(event.data));
      if (outputs.length === input.length) {
        ws.close(1000);
        resolve({ protocol: ws.protocol, hello: hello && hello.id, outputs });
      }
    };
    ws.onclose = (event) => reject(new Error(`closed ${event.code}`));
  });
}

async function report(result) {
  await fetch("/result", { method: "POST", body: JSON.stringify(result) });
}

(async () => {
  const result = {};
  try { result.fetch = await viaFetch(); } catch (e) { result.fetchError = String(e); }
  try { result.stream = await viaStream(); } catch (e) { result.streamError = String(e); }
  await report(result);
})();
</script>
"""


class PageServer(http.server.ThreadingHTTPServer):
    def __init__(self, port, page):
        self.page = page.encode()
        self.results = []
        self.arrived = threading.Event()
        super().__init__(("127.0.0.1", port), PageHandler)


class PageHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(self.server.page)))
        self.end_headers()
        self.wfile.write(self.server.page)

    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        self.server.results.append(json.loads(body))
        self.server.arrived.set()
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


@unittest.skipUnless(CHROMIUM, "Chromium is not installed")
class BrowserTest(unittest.TestCase):
    def open_page(self, port, page):
        """Serves the page on localhost:port, opens it in headless Chromium: what it reports."""
        server = PageServer(port, page)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        profile = tempfile.mkdtemp(prefix="quorval-chromium-")
        browser = subprocess.Popen([CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                    "--user-data-dir=" + profile, "http://localhost:%d/#%s" % (port, TOKEN)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(server.arrived.wait(90), "the page reported nothing")
            return server.results[0]
        finally:
            browser.terminate()
            try:
                browser.wait(15)
            except subprocess.TimeoutExpired:
                browser.kill()
                browser.wait()
            server.shutdown()
            server.server_close()
            shutil.rmtree(profile, ignore_errors=True)

    def test_pages_of_listed_and_unlisted_origins(self):
        ids = {p["name"]: p["id"] for p in post("plugin.scan")["plugins"] if p["format"] == "VST3"}
        for track in ("page-post", "page-fetch", "page-ws"):
            self.assertTrue(post("insert.create", {"trackId": track, "slot": 0, "pluginId": ids["QV Delay"]})["ok"])
        blocks = [list(struct.unpack("<256f", ramp(128, 2, b * 31))) for b in range(3)]
        expected = [post("audio.process", {"trackId": "page-post", "channels": 2, "samples": 128, "sampleRate": 48000,
                                           "audio": base64.b64encode(struct.pack("<256f", *b)).decode()})["audio"]
                    for b in blocks]
        page = PAGE % {"input": json.dumps(blocks)}

        listed = self.open_page(8000, page)
        self.assertEqual(listed.get("fetch"), expected, listed)
        self.assertEqual(listed.get("stream"), {"protocol": "quorval.v1", "hello": "hello", "outputs": expected})

        unlisted = self.open_page(8001, page)
        self.assertEqual(unlisted.get("fetchError"), "TypeError: Failed to fetch", unlisted)
        self.assertEqual(unlisted.get("streamError"), "Error: closed 1006", unlisted)


if __name__ == "__main__":
    unittest.main()
