"""The example page in clients/web-example in headless Chromium against the
real host (started by hostenv.py with http://localhost:8000 among its
origins): served from that origin with the TypeScript client's browser build
as it is (ES modules, no bundler), it connects with the token typed into its
field, lists the plug-ins, puts Quorval Tune on a track, sends a test tone and
shows its peak and RMS, which must be what audio.process gives for the same
tone; with a wrong token it says why nothing happened. Skipped when Chromium
is not installed. The TypeScript client must be
built first (its ctest entry does that)."""

import base64
import json
import math
import os
import shutil
import struct
import subprocess
import tempfile
import threading
import unittest
import urllib.parse

from test_browser import CHROMIUM, PageHandler, PageServer
from test_stream import post

TOKEN = os.environ["QUORVAL_TEST_TOKEN"]
CLIENTS = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", "..", "clients"))
TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8"}

# Does what a person would: types the token, clicks through the three steps
# and reads what the page shows.
DRIVER = r"""
const token = %(token)s;
const $ = (id) => document.getElementById(id);
const step = () => $("status").dataset.step;
async function until(wanted) {
  for (let tries = 0; tries < 1200; ++tries) {
    if (step() === wanted) return;
    if (step().endsWith("-failed")) break;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`waiting for ${wanted}: ${step()}: ${$("status").textContent}`);
}
function drawnPixels() {
  const canvas = $("drawing");
  const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
  let blue = 0;
  for (let i = 0; i < pixels.length; i += 4) if (pixels[i + 2] > 150 && pixels[i] < 60) ++blue;
  return blue;
}
(async () => {
  const result = {};
  try {
    await until("ready");
    $("token").value = token;
    $("connect").click();
    await until("connected");
    result.connected = $("status").textContent;
    result.plugins = [...$("plugins").options].map((o) => o.dataset.name);
    result.chosen = $("plugins").selectedOptions[0].dataset.name;
    $("insert").click();
    await until("inserted");
    $("tone").click();
    await until("done");
    result.shown = $("result").textContent;
    result.peak = Number($("result").dataset.peak);
    result.rms = Number($("result").dataset.rms);
    result.blue = drawnPixels();
    result.url = location.href;
  } catch (e) {
    result.error = String(e);
  }
  await fetch("/result", { method: "POST", body: JSON.stringify(result) });
})();
"""


class ExampleHandler(PageHandler):
    """The clients folder as a static server would give it, the page with the driver added."""

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/driver.js":
            return self.reply(DRIVER % {"token": json.dumps(self.server.token)}, ".js")
        if path.endswith("/"):
            path += "index.html"
        file = os.path.realpath(os.path.join(CLIENTS, path.lstrip("/")))
        if not file.startswith(CLIENTS + os.sep) or not os.path.isfile(file):
            self.send_error(404)
            return
        with open(file, encoding="utf-8") as f:
            body = f.read()
        if path == "/web-example/index.html":
            body = body.replace("</body>", '<script type="module" src="/driver.js"></script>\n</body>')
        self.reply(body, os.path.splitext(file)[1])

    def reply(self, text, extension):
        body = text.encode()
        self.send_response(200)
        self.send_header("Content-Type", TYPES.get(extension, "application/octet-stream"))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def tone(frequency=225, seconds=1, level=-12, rate=48000):
    """The page's default tone, as its script makes it."""
    gain = 10 ** (level / 20)
    return [struct.unpack("<f", struct.pack("<f", gain * math.sin(2 * math.pi * frequency * i / rate)))[0]
            for i in range(round(seconds * rate))]


@unittest.skipUnless(CHROMIUM, "Chromium is not installed")
class WebExampleTest(unittest.TestCase):
    def run_page(self, token=TOKEN):
        server = PageServer(8000, "")
        server.RequestHandlerClass = ExampleHandler
        server.token = token
        threading.Thread(target=server.serve_forever, daemon=True).start()
        profile = tempfile.mkdtemp(prefix="quorval-chromium-")
        browser = subprocess.Popen([CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                    "--user-data-dir=" + profile, "http://localhost:8000/web-example/"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(server.arrived.wait(120), "the page reported nothing")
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

    def test_the_page_runs_a_tone_through_quorval_tune(self):
        tune = [p for p in post("plugin.scan")["plugins"] if p["name"] == "Quorval Tune" and p["format"] == "VST3"]
        self.assertTrue(post("insert.create", {"trackId": "web-expected", "slot": 0, "pluginId": tune[0]["id"],
                                               "isolation": "process"})["ok"])
        samples = tone()
        out = []
        for start in range(0, len(samples), 128):
            block = samples[start:start + 128]
            stereo = struct.pack("<%df" % (2 * len(block)), *[v for v in block for _ in range(2)])
            reply = post("audio.process", {"trackId": "web-expected", "channels": 2, "samples": len(block),
                                           "sampleRate": 48000, "audio": base64.b64encode(stereo).decode()})
            out += struct.unpack("<%df" % (2 * len(block)), base64.b64decode(reply["audio"]))
        peak = max(abs(v) for v in out)
        rms = math.sqrt(sum(v * v for v in out) / len(out))

        result = self.run_page()
        self.assertNotIn("error", result, result)
        self.assertTrue(result["connected"].startswith("Connected to Quorval Native Host "), result["connected"])
        self.assertIn("Quorval Tune", result["plugins"])
        self.assertEqual(result["chosen"], "Quorval Tune")
        self.assertEqual(result["url"], "http://localhost:8000/web-example/")
        self.assertAlmostEqual(result["peak"], peak, delta=1e-4 * peak)
        self.assertAlmostEqual(result["rms"], rms, delta=1e-4 * rms)
        self.assertIn("Out: peak %.1f dBFS, RMS %.1f dBFS" % (20 * math.log10(peak), 20 * math.log10(rms)),
                      result["shown"])
        self.assertGreater(result["blue"], 500, "the output is drawn")
        inserts = post("insert.list", {"trackId": "web-example"})["inserts"]
        self.assertEqual([(i["slot"], i["name"], i.get("stopped")) for i in inserts], [(0, "Quorval Tune", None)])


    def test_a_wrong_token_shows_why_nothing_happened(self):
        result = self.run_page("x" * 32)
        self.assertEqual(result, {"error": "Error: waiting for connected: connect-failed: Quorval Native Host on "
                                           "127.0.0.1:32145 refused the stream session or is not running (is this "
                                           "page's origin in QUORVAL_NATIVE_HOST_ORIGINS, and is the token right?)"})


if __name__ == "__main__":
    unittest.main()
