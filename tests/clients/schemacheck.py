"""Checks requests and replies against the schemas in docs/protocol/ with
jsonschema (Debian's python3-jsonschema)."""

import json
import os

import jsonschema

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCHEMAS = os.path.join(ROOT, "docs", "protocol")


def load(name):
    with open(os.path.join(SCHEMAS, name), encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


class Protocol:
    def __init__(self):
        self.request = load("request.schema.json")
        self.commands = list(self.request.schema["properties"]["command"]["enum"])
        self.payloads = {c: load(c + ".payload.schema.json") for c in self.commands}
        self.replies = {c: load(c + ".reply.schema.json") for c in self.commands}
        self.unsupported = load("unsupported-command.reply.schema.json")
        self.transport = {s: load("http-%d.reply.schema.json" % s) for s in (400, 401, 404)}
        self.seen = {}  # (command, "ok"/error text) -> count, for coverage checks

    def request_errors(self, body):
        """Why a request body breaks the schemas (empty when it does not)."""
        errors = [e.message for e in self.request.iter_errors(body)]
        if not errors and body["command"] in self.payloads:
            errors += [e.message for e in self.payloads[body["command"]].iter_errors(body.get("payload", {}))]
        return errors

    def check_request(self, body):
        errors = self.request_errors(body)
        if errors:
            raise AssertionError("request %s breaks the schemas: %s" % (json.dumps(body)[:300], errors))

    def check_reply(self, command, status, reply):
        """Raises AssertionError when the reply to `command` is not what the schemas allow."""
        if status != 200:
            validator = self.transport.get(status)
            if validator is None:
                raise AssertionError("undocumented HTTP status %d: %s" % (status, reply))
        elif command in self.replies:
            validator = self.replies[command]
        else:
            validator = self.unsupported
        errors = sorted(validator.iter_errors(reply), key=lambda e: e.path)
        if errors:
            details = "; ".join("%s at %s" % (e.message[:300], "/".join(map(str, e.absolute_path)))
                                for e in errors)
            raise AssertionError("reply to %s (HTTP %d) breaks %s: %s\nreply: %s"
                                 % (command, status, validator.schema["$id"], details, json.dumps(reply)[:1000]))
        outcomes = ["ok" if reply.get("ok") else reply.get("error", json.dumps(reply))]
        # Texts inside a reply count too (a scan's "failed", a block's "faults").
        for key in ("failed", "faults"):
            outcomes += [entry["error"] for entry in reply.get(key, [])]
        # A batch's entries are audio.process replies: their texts and faults.
        for entry in reply.get("tracks", []):
            outcomes += [] if entry.get("ok") else [entry["error"]]
            outcomes += [fault["error"] for fault in entry.get("faults", [])]
        for outcome in outcomes:
            self.seen[(command, outcome)] = self.seen.get((command, outcome), 0) + 1
