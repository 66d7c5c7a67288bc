"""Insert.set with a shown value against hosts that answer as a host with and
without "text" support does (a small HTTP server here, since the real host
of this checkout has one behaviour only): an older host must change nothing,
and the client must say so."""

import http.server
import json
import threading
import unittest

import quorval

PARAMETERS = [{"index": 0, "name": "Mode", "value": 0.25, "display": "Add", "defaultValue": 0.0, "steps": 2,
               "discrete": True, "boolean": False, "automatable": True}]


class FakeHost(http.server.BaseHTTPRequestHandler):
    takes_text = False
    sent = []

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        payload = body.get("payload", {})
        if body["command"] == "insert.parameter.list":
            reply = {"ok": True, "parameters": PARAMETERS}
        elif str(payload["parameter"]).lower() not in ("0", "mode"):
            reply = {"ok": False, "error": "Plug-in parameter not found."}
        else:
            type(self).sent.append(payload)
            reply = {"ok": True, "parameter": str(payload["parameter"])}
            if self.takes_text and "text" in payload:
                reply.update(value=1.0, display="Subtract")
            else:  # what a host without text support does: "text" goes unread
                reply["value"] = payload.get("value", 0)
        data = json.dumps(reply).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


class OlderHostTest(unittest.TestCase):
    def setUp(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), FakeHost)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)
        FakeHost.sent = []
        host = quorval.Host(token="t", port=self.server.server_address[1])
        self.insert = quorval.Insert(host.track("t"), 0, "t:0:x", "QV Offset", "Quorval Test")

    def test_shown_values(self):
        cases = [
            # host takes text, parameter as given, what the client answers or raises, what it sent
            (True, "Mode", 1.0, {"text": "Subtract", "value": 0.25}),
            (True, "0", 1.0, {"text": "Subtract", "value": 0.25}),
            (False, "mode", "older than this client", {"text": "Subtract", "value": 0.25}),
            (False, "Loudness", "its parameters: Mode", None),
        ]
        for takes_text, parameter, outcome, sent in cases:
            with self.subTest(takes_text=takes_text, parameter=parameter):
                FakeHost.takes_text, FakeHost.sent = takes_text, []
                if isinstance(outcome, str):
                    with self.assertRaises(quorval.QuorvalError) as caught:
                        self.insert.set(parameter, "Subtract")
                    self.assertIn(outcome, str(caught.exception))
                else:
                    self.assertEqual(self.insert.set(parameter, "Subtract"), outcome)
                expected = [] if sent is None else [dict(sent, trackId="t", slot=0, parameter=parameter)]
                self.assertEqual(FakeHost.sent, expected)


if __name__ == "__main__":
    unittest.main()
