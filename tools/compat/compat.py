#!/usr/bin/env python3
"""Takes every plug-in a Quorval Native Host catalogues through the insert
commands, in process and isolated, and prints what passed and what failed.

    compat.py --host EXE [--jobs 4] [--subset FILE] [--expected FILE] [--match REGEX]

Each of the --jobs hosts runs in a network namespace of its own (so each has
port 32145 to itself), with a private HOME and token; the plug-ins are handed
out one at a time to whichever host is free. A host that dies or stops
answering is recorded against the plug-in and step, and started again.

Exit status: 0 when nothing failed that the expected-failures file does not
list; 1 on any host death or hang, any lost parameter change, or any failure
not listed. See tools/compat/README.md.
"""

import argparse
import array
import base64
import json
import math
import os
import queue
import re
import secrets
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

PORT = 32145
RATE = 48000
BLOCK = 512
BLOCKS = 8
CHANNELS = 2
TIMEOUT = 30

STEPS = [
    ("create", "create"),
    ("parameters", "parameters"),
    ("set-first-block", "set before first block at 48k kept (read back and heard)"),
    ("blocks", "8 blocks at 48 kHz"),
    ("finite", "output finite"),
    ("save-after-set", "save after set keeps the change"),
    ("restore", "restore sounds like the original"),
    ("isolated", "isolated sounds like in process"),
    ("editor", "editor"),
    ("remove", "remove"),
]
# Failures of these lose a user's setting: never excused by the expected list.
LOST_PARAMETER_STEPS = ("set-first-block", "save-after-set")
NO_WINDOW = "This plug-in does not provide its own custom window."
# /proc's name of the LV2 UI program's builds (the first 15 characters).
UI_PROGRAM_PREFIX = "quorval-lv2-ui-"
NO_DISPLAY = "No display is available to show the plug-in window."
SKIPPED_NAMES = re.compile(r"bypass|enable|\bon\b|power|program|preset|midi|latency|freeze|mute|solo|"
                           r"reset|panic|learn|link|bank|sync", re.I)


# --------------------------------------------------------------------------
# Signal arithmetic (pure functions)

def test_input(block_index, instrument):
    """The input of one block: silence for instruments (their notes make the
    sound), else two sines and a click per block, so filters, dynamics and
    delays all have something to change."""
    frames = []
    for i in range(BLOCK):
        if instrument:
            frames.extend((0.0, 0.0))
            continue
        t = (block_index * BLOCK + i) / RATE
        v = 0.3 * math.sin(2 * math.pi * 220 * t) + 0.2 * math.sin(2 * math.pi * 3300 * t)
        if i == 0:
            v += 0.5
        frames.extend((v, -0.7 * v))
    return base64.b64encode(array.array("f", frames).tobytes()).decode()


def input_wav(channels):
    """The effects' input of all BLOCKS blocks as a 32-bit float WAV file
    (channels 1: the left channel), for lv2apply to run a plug-in on what
    the hosts here give it."""
    frames = []
    for block in range(BLOCKS):
        stereo = decode(test_input(block, False))
        frames.extend(stereo if channels == 2 else stereo[0::2])
    data = array.array("f", frames)
    if sys.byteorder != "little":
        data.byteswap()
    body = data.tobytes()
    fmt = struct.pack("<HHIIHH", 3, channels, RATE, RATE * channels * 4, channels * 4, 32)
    return (b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(body)) + b"WAVE" + b"fmt "
            + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(body)) + body)


def decode(audio):
    samples = array.array("f")
    samples.frombytes(base64.b64decode(audio))
    return list(samples)


def rms(values):
    return math.sqrt(sum(v * v for v in values) / len(values)) if values else 0.0


def distance(a, b):
    return rms([x - y for x, y in zip(a, b)])


def same_sound(a, b):
    """Equal but for rounding: the restore and isolation checks."""
    return distance(a, b) <= max(1e-5, 1e-3 * max(rms(a), rms(b)))


def audibly_different(a, b):
    return distance(a, b) > max(1e-4, 1e-2 * max(rms(a), rms(b)))


# Far beyond any audio level (+100 dBFS), yet above what a plug-in that
# writes a frequency or a control value into its output may give.
ABSURD = 1.0e5


def all_finite(values, limit=ABSURD):
    return all(math.isfinite(v) and abs(v) <= limit for v in values)


def hearing_judgeable(*outputs):
    """Whether "heard" can be told from these outputs: distances between
    outputs that hold NaN, infinity or absurd values say nothing of a
    parameter (the finite step reports such output)."""
    return all(all_finite(o) for o in outputs)


# Some plug-ins seed their randomness from the clock's second: copies made
# within one second agree, so the restores that tell a random plug-in are
# made this far apart.
RANDOM_SEED_GAP = 1.1


# Parameters some plug-in frameworks add to report the host's block size or
# rate: the plug-in writes them itself, so a value set there cannot stay.
HOST_REPORTS = re.compile(r"^(buffer size|sample rate)$", re.I)


def pick_parameter(parameters):
    """The first continuous, automatable parameter that is not a switch, and
    a value for it well away from where it is."""
    def usable(p, strict):
        if HOST_REPORTS.match(p["name"].strip()):
            return False
        if p["boolean"] or not p["automatable"] and strict:
            return False
        if SKIPPED_NAMES.search(p["name"]) and strict:
            return False
        return p["steps"] > 2 or not strict
    for strict in (True, False):
        for p in parameters:
            if usable(p, strict):
                target = 0.8 if p["value"] < 0.5 else 0.2
                if 1 < p["steps"] < 1000:
                    last = p["steps"] - 1
                    target = round(target * last) / last
                return p, target
    return None, None


def tolerance(parameter):
    return 0.5 / (parameter["steps"] - 1) if 1 < parameter["steps"] < 1000 else 2e-3


# --------------------------------------------------------------------------
# One host, inside this process's own network namespace

class HostDied(Exception):
    pass


class HostHung(Exception):
    pass


def descendants_named(root, prefix):
    """Process ids under root (not root itself) whose /proc name starts with prefix."""
    parents, names = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                text = stat.read()
        except OSError:
            continue
        # "pid (name) state ppid ...": the name may hold spaces and brackets.
        name = text[text.index("(") + 1:text.rindex(")")]
        parents[int(entry)] = int(text[text.rindex(")") + 2:].split()[1])
        names[int(entry)] = name
    found = []
    for pid in parents:
        ancestor = parents.get(pid)
        while ancestor is not None and ancestor != root and ancestor > 1:
            ancestor = parents.get(ancestor)
        if ancestor == root and names[pid].startswith(prefix):
            found.append(pid)
    return found


class Host:
    def __init__(self, exe, lv2_path):
        self.exe, self.lv2_path = exe, lv2_path
        self.process = None
        self.home = None

    def wait_for_descendant(self, prefix, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.process is not None and descendants_named(self.process.pid, prefix):
                return True
            time.sleep(0.1)
        return False

    def start(self):
        self.home = tempfile.mkdtemp(prefix="quorval-compat-")
        self.token = secrets.token_hex(16)
        env = {k: v for k, v in os.environ.items()
               if k not in ("QUORVAL_NATIVE_HOST_TOKEN", "LOCALAPPDATA", "XDG_DATA_HOME")}
        env.update(HOME=self.home, QUORVAL_NATIVE_HOST_TOKEN=self.token)
        if self.lv2_path:
            env["LV2_PATH"] = self.lv2_path
        self.log_path = os.path.join(self.home, "host.log")
        self.process = subprocess.Popen([self.exe], env=env, cwd=self.home, stdin=subprocess.DEVNULL,
                                        stdout=open(self.log_path, "wb"), stderr=subprocess.STDOUT,
                                        start_new_session=True)
        deadline = time.monotonic() + 60
        while True:
            try:
                socket.create_connection(("127.0.0.1", PORT), timeout=0.5).close()
                break
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("the host did not start: " + self.log_tail())
                time.sleep(0.05)
        scan = self.call("plugin.scan", timeout=600)
        self.catalogue = scan["plugins"]

    def log_tail(self):
        try:
            return open(self.log_path, errors="replace").read()[-2000:]
        except OSError:
            return ""

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        if self.process is not None:
            # Workers the host started are in its session: never leave one behind.
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.process = None
        if self.home:
            shutil.rmtree(self.home, ignore_errors=True)
            self.home = None

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def call(self, command, payload=None, timeout=TIMEOUT):
        body = json.dumps({"command": command, "payload": payload or {}}).encode()
        request = urllib.request.Request("http://127.0.0.1:%d/v1/command" % PORT, data=body,
                                         headers={"Authorization": "Bearer " + self.token,
                                                  "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as reply:
                return json.load(reply)
        except (socket.timeout, TimeoutError):
            if self.alive():
                raise HostHung(command)
            raise HostDied(command)
        except urllib.error.HTTPError as error:
            return json.load(error)
        except (urllib.error.URLError, ConnectionError, OSError, ValueError):
            # Give a dying host a moment to be reaped before judging it.
            for _ in range(20):
                if not self.alive():
                    break
                time.sleep(0.05)
            if not self.alive():
                raise HostDied(command)
            raise


class StepFailed(Exception):
    pass


class Run:
    """One plug-in in one mode: every step's outcome, in order."""

    def __init__(self, host, plugin, isolation, ui_classes):
        self.host, self.plugin, self.isolation, self.ui_classes = host, plugin, isolation, ui_classes
        self.instrument = bool(plugin.get("isInstrument"))
        self.results = {}
        self.made = []
        self.outputs = {}
        self.step = "create"

    def record(self, step, outcome, text=""):
        self.results[step] = {"outcome": outcome, "text": text}

    def ok(self, reply, what):
        if not reply.get("ok"):
            raise StepFailed("%s: %s" % (what, reply.get("error", json.dumps(reply)[:200])))
        return reply

    def create(self, track):
        reply = self.host.call("insert.create", {"trackId": track, "slot": 0, "pluginId": self.plugin["id"],
                                                 "isolation": self.isolation})
        self.ok(reply, "insert.create")
        self.made.append(track)

    def parameters(self, track):
        return self.ok(self.host.call("insert.parameter.list", {"trackId": track}),
                       "insert.parameter.list")["parameters"]

    def set(self, track, index, value):
        self.ok(self.host.call("insert.parameter.set", {"trackId": track, "parameter": index, "value": value}),
                "insert.parameter.set")

    def save(self, track):
        return self.ok(self.host.call("insert.state.save", {"trackId": track}), "insert.state.save")["state"]

    def restore(self, track, state):
        self.ok(self.host.call("insert.state.restore", {"trackId": track, "state": state}),
                "insert.state.restore")

    def play(self, track):
        """BLOCKS blocks at 48 kHz, a held note for instruments; every sample."""
        out = []
        for block in range(BLOCKS):
            payload = {"trackId": track, "channels": CHANNELS, "samples": BLOCK, "sampleRate": RATE,
                       "audio": test_input(block, self.instrument)}
            if block == 0 and self.instrument:
                payload["midi"] = [{"frame": 0, "data": [0x90, 60, 100]}, {"frame": 1, "data": [0x90, 64, 90]}]
            reply = self.ok(self.host.call("audio.process", payload), "audio.process block %d" % block)
            if "faults" in reply:
                raise StepFailed("audio.process: " + reply["faults"][0]["error"])
            out.extend(decode(reply["audio"]))
        self.outputs[track] = out
        return out

    @staticmethod
    def tail(values):
        return values[-BLOCK * CHANNELS:]

    def steps(self):
        p = self.plugin
        self.step = "create"
        self.create("ref")
        self.record("create", "pass")

        self.step = "parameters"
        params = self.parameters("ref")
        parameter, target = pick_parameter(params)
        self.record("parameters", "pass", "%d parameters" % len(params))

        self.step = "blocks"
        ref = self.play("ref")

        # The set track: created at the host's default rate, the value set,
        # then its first blocks at 48 kHz.
        self.step = "set-first-block"
        self.create("set")
        expected = None
        if parameter is not None:
            self.set("set", parameter["index"], target)
            expected = self.parameters("set")[parameter["index"]]["value"]
        self.step = "blocks"
        out = self.play("set")
        self.record("blocks", "pass")

        self.step = "finite"
        finite_ref, finite_out = all_finite(ref), all_finite(out)
        if not (finite_ref and finite_out):
            bad = [v for v in (ref if not finite_ref else out) if not (math.isfinite(v) and abs(v) <= ABSURD)]
            self.record("finite", "fail", "non-finite or absurd output, e.g. %r" % bad[:3])
        elif rms(out) == 0.0 and rms(ref) == 0.0:
            self.record("finite", "silent", "instrument gave silence" if self.instrument else "silent output")
        else:
            self.record("finite", "pass")

        # Whether the chosen parameter is audible at all on this input: a
        # control copy given the value after its first block.
        audible = None
        if parameter is not None:
            self.step = "set-first-block"
            self.create("ctl")
            self.ok(self.host.call("audio.process", {"trackId": "ctl", "channels": CHANNELS, "samples": BLOCK,
                                                     "sampleRate": RATE}), "audio.process")
            self.set("ctl", parameter["index"], target)
            ctl = self.play("ctl")
            # Against an untouched copy given the same first block: an LFO, a
            # sweep or a delay line sounds different one block later anyway.
            self.create("ctl0")
            self.ok(self.host.call("audio.process", {"trackId": "ctl0", "channels": CHANNELS, "samples": BLOCK,
                                                     "sampleRate": RATE}), "audio.process")
            ctl0 = self.play("ctl0")
            judgeable = hearing_judgeable(ctl, ctl0, out, ref)
            audible = judgeable and audibly_different(self.tail(ctl), self.tail(ctl0))
            read = self.parameters("set")[parameter["index"]]["value"]
            problems = []
            if abs(read - expected) > tolerance(parameter):
                problems.append("%s reads back %.4f after the first block, set to %.4f"
                                % (parameter["name"], read, expected))
            if audible and not audibly_different(self.tail(out), self.tail(ref)):
                problems.append("%s set to %.4f is not heard (it is when set after the first block)"
                                % (parameter["name"], expected))
            if problems:
                self.record("set-first-block", "fail", "; ".join(problems))
            elif not judgeable:
                self.record("set-first-block", "pass-unheard",
                            "read back; not heard for: the output is not finite")
            else:
                self.record("set-first-block", "pass" if audible else "pass-unheard",
                            "" if audible else "%s has no audible effect on this input" % parameter["name"])
        else:
            self.record("set-first-block", "n/a", "no settable parameter")

        # Save right after a set, before any block, restored into a fresh insert.
        if parameter is not None:
            self.step = "save-after-set"
            self.create("sv")
            self.set("sv", parameter["index"], target)
            saved_expected = self.parameters("sv")[parameter["index"]]["value"]
            state = self.save("sv")
            self.create("rs")
            self.restore("rs", state)
            read = self.parameters("rs")[parameter["index"]]["value"]
            restored = self.play("rs")
            problems = []
            if abs(read - saved_expected) > tolerance(parameter):
                problems.append("restored %s reads %.4f, saved right after setting %.4f"
                                % (parameter["name"], read, saved_expected))
            if audible and hearing_judgeable(restored) and not audibly_different(self.tail(restored),
                                                                               self.tail(ref)):
                problems.append("restored copy sounds like the unchanged plug-in")
            self.record("save-after-set", "fail" if problems else "pass", "; ".join(problems))
        else:
            self.record("save-after-set", "n/a", "no settable parameter")

        # A restored copy sounds like the original: the set track's state
        # after it played, restored into a fresh copy played from the start
        # as the set track was. Two restores of one state that differ from
        # each other make the plug-in random, not broken. A random plug-in
        # can give two equal restores by chance (its seed, its phase), so
        # up to three more are tried, a second apart, before the copy
        # counts as broken.
        self.step = "restore"
        original = self.save("set")
        self.create("r1")
        self.restore("r1", original)
        first = self.play("r1")
        if same_sound(first, out):
            self.record("restore", "pass")
        else:
            differs = False
            for track in ("r2", "r3", "r4"):
                time.sleep(RANDOM_SEED_GAP)
                self.create(track)
                self.restore(track, original)
                if not same_sound(first, self.play(track)):
                    differs = True
                    break
            if differs:
                self.record("restore", "random", "two restores of one state sound different")
            else:
                self.record("restore", "fail", "restored copy differs from the original by %.3g rms"
                            % distance(first, out))

        self.step = "editor"
        toolkit_only = bool(self.ui_classes) and not any(c.endswith("#X11UI") for c in self.ui_classes)
        reply = self.host.call("editor.open", {"trackId": "ref"})
        if reply.get("ok") and toolkit_only:
            # A GTK or Qt UI opens in a process of the LV2 UI program's,
            # under the host or the insert's worker.
            if self.host.wait_for_descendant(UI_PROGRAM_PREFIX, 5.0):
                self.host.call("host.hello")
                self.record("editor", "pass")
            else:
                self.record("editor", "fail", "no LV2 UI process showed the UI")
        elif reply.get("ok"):
            time.sleep(0.7)  # some editors fail a moment after they open
            self.host.call("host.hello")
            self.record("editor", "pass")
        elif reply.get("error") == NO_WINDOW and self.ui_classes == []:
            self.record("editor", "no-ui", "the plug-in has no UI")
        elif reply.get("error") == NO_WINDOW and toolkit_only:
            # Not the plug-in's fault: no build of the UI program hosts these
            # toolkits, or the UI needs the plug-in in its own process.
            self.record("editor", "toolkit-ui", "its only UIs are " + ", ".join(
                sorted({c.rsplit("#", 1)[-1] for c in self.ui_classes})))
        elif reply.get("error") == NO_DISPLAY:
            self.record("editor", "n/a", NO_DISPLAY)
        else:
            self.record("editor", "fail", reply.get("error", ""))

        self.step = "remove"
        problems = []
        for track in list(self.made):
            reply = self.host.call("insert.remove", {"trackId": track})
            self.made.remove(track)
            if not reply.get("ok"):
                problems.append("%s: %s" % (track, reply.get("error", json.dumps(reply))))
        self.record("remove", "fail" if problems else "pass", "; ".join(problems))

    def run(self):
        """Runs every step; returns None, "died" or "hung" with the step."""
        try:
            self.steps()
            return None
        except StepFailed as failure:
            self.record(self.step, "fail", str(failure))
            # A command that failed (a crash in the worker, say), not a value
            # that was lost: the expected list may excuse it.
            self.results[self.step]["command"] = True
        except HostDied:
            self.record(self.step, "died", "host died during %s" % self.step)
            return "died"
        except HostHung as hang:
            self.record(self.step, "hung", "no answer to %s within %d s" % (hang, TIMEOUT))
            return "hung"
        # After a failure, the inserts made so far still go.
        for track in list(self.made):
            try:
                self.host.call("insert.remove", {"trackId": track})
            except (HostDied, HostHung):
                return "died" if not self.host.alive() else "hung"
        return None


def plugin_ui_classes(plugin):
    """LV2: the classes of the UIs the plug-in declares (lv2info lists them),
    empty for none; None when it cannot be told."""
    if plugin["format"] != "LV2" or not shutil.which("lv2info"):
        return None
    try:
        text = subprocess.run(["lv2info", plugin["path"]], capture_output=True, text=True, timeout=60).stdout
    except (subprocess.TimeoutExpired, OSError):
        return None
    if "\n\tUIs:" not in text:
        return []
    # The UI section ends where the next section (one tab deep) begins.
    uis = re.split(r"\n\t(?!\t)", text.split("\n\tUIs:", 1)[1], maxsplit=1)[0]
    return re.findall(r"^\t\t\tClass:\s+(\S+)", uis, re.M)


def worker_main(args):
    """Inside its own namespace: a host, and one plug-in per line of stdin,
    each answered with one JSON line on stdout."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    host = Host(args.host, args.lv2_path)
    out = sys.stdout
    sys.stdout = sys.stderr
    try:
        host.start()
        print(json.dumps({"catalogue": host.catalogue}), file=out, flush=True)
        for line in sys.stdin:
            plugin = json.loads(line)
            ui_classes = plugin_ui_classes(plugin)
            record = {"plugin": plugin, "modes": {}, "events": []}
            for isolation in ("none", "process"):
                if not host.alive():
                    host.stop()
                    host.start()
                run = Run(host, plugin, isolation, ui_classes)
                started = time.monotonic()
                event = run.run()
                record["modes"][isolation] = {"results": run.results, "outputs": {
                    "set": run.outputs.get("set"), "ref": run.outputs.get("ref")},
                    "seconds": round(time.monotonic() - started, 2)}
                if event:
                    record["events"].append({"kind": event, "mode": isolation, "step": run.step,
                                             "log": host.log_tail()[-600:]})
                    host.stop()
                    host.start()
            print(json.dumps(record), file=out, flush=True)
    finally:
        host.stop()


# --------------------------------------------------------------------------
# The coordinator

def namespace_command():
    return ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]


def isolation_check(record):
    """In process and isolated outputs of the set track against each other."""
    a, b = record["modes"].get("none"), record["modes"].get("process")
    if not a or not b or not a["outputs"]["set"] or not b["outputs"]["set"]:
        return "n/a", "a mode did not get as far as playing"
    if same_sound(a["outputs"]["set"], b["outputs"]["set"]):
        return "pass", ""
    if "random" in (a["results"].get("restore", {}).get("outcome"), b["results"].get("restore", {}).get("outcome")):
        return "random", "the plug-in's output differs between runs"
    return "fail", "isolated output differs from in process by %.3g rms" % distance(a["outputs"]["set"],
                                                                                   b["outputs"]["set"])


def load_expected(path):
    if not path or not os.path.exists(path):
        return []
    with open(path) as f:
        entries = json.load(f)["expected"]
    for entry in entries:
        for key in ("plugin", "step", "reason"):
            if not entry.get(key):
                raise SystemExit("%s: every entry needs plugin, step and reason: %r" % (path, entry))
    return entries


def expected_for(entries, plugin, step, mode):
    for entry in entries:
        if entry["plugin"] in (plugin["path"], plugin["name"], plugin["id"]) and entry["step"] == step \
                and entry.get("mode", mode) == mode:
            return entry
    return None


def select(catalogue, subset, match):
    chosen = catalogue
    if subset:
        # By path (LV2 URI, VST3 bundle): a plug-in's LV2 and VST3 builds
        # share a name. LV2 URIs may hold '#', so comments are whole lines.
        wanted = [line.strip() for line in open(subset) if line.strip() and not line.lstrip().startswith("#")]
        chosen = [p for p in catalogue if p["path"] in wanted]
        missing = [w for w in wanted if not any(w == p["path"] for p in catalogue)]
    else:
        missing = []
    if match:
        chosen = [p for p in chosen if re.search(match, p["path"] + " " + p["name"])]
    return chosen, missing


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", help="the Quorval Native Host executable (required but with --write-input)")
    parser.add_argument("--jobs", type=int, default=4, help="hosts at once (default 4)")
    parser.add_argument("--subset", help="file of plug-ins to test (LV2 URI or VST3 name per line)")
    parser.add_argument("--match", help="only plug-ins whose URI/path or name matches this regex")
    parser.add_argument("--expected", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                           "expected-failures.json"))
    parser.add_argument("--lv2-path", help="LV2_PATH for the hosts (default: the system's folders)")
    parser.add_argument("--json", help="write every result to this file")
    parser.add_argument("--skip-unless", metavar="VARIABLE",
                        help="exit with status 77 (skipped) unless this environment variable is 1")
    parser.add_argument("--write-input", metavar="WAV",
                        help="write the effects' input as a float WAV (for lv2apply -i) and exit")
    parser.add_argument("--channels", type=int, choices=(1, 2), default=1,
                        help="channels of --write-input (default 1, the left channel)")
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.write_input:
        with open(args.write_input, "wb") as f:
            f.write(input_wav(args.channels))
        return 0
    if not args.host:
        parser.error("the following arguments are required: --host")
    args.host = os.path.abspath(args.host)

    if args.skip_unless and os.environ.get(args.skip_unless) != "1":
        print("skipped: the compatibility run is off; set %s=1 or configure with -DQUORVAL_COMPAT_TEST=ON"
              % args.skip_unless)
        return 77

    if args.worker:
        worker_main(args)
        return 0

    expected = load_expected(args.expected)
    started = time.monotonic()
    command = namespace_command() + [sys.executable, os.path.abspath(__file__), "--worker", "--host", args.host]
    if args.lv2_path:
        command += ["--lv2-path", args.lv2_path]

    workers = []
    for _ in range(max(1, args.jobs)):
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        first = process.stdout.readline()
        if not first:
            raise SystemExit("a worker could not start its host")
        workers.append((process, json.loads(first)["catalogue"]))

    chosen, missing = select(workers[0][1], args.subset, args.match)
    if missing:
        print("not in the catalogue (is its package installed? scripts/install-deps.sh): " + ", ".join(missing),
              flush=True)
    print("%d plug-ins on %d hosts" % (len(chosen), len(workers)), flush=True)
    todo = queue.Queue()
    for plugin in chosen:
        todo.put(plugin)
    records, lock = [], threading.Lock()

    def feed(process):
        while True:
            try:
                plugin = todo.get_nowait()
            except queue.Empty:
                break
            process.stdin.write(json.dumps(plugin) + "\n")
            process.stdin.flush()
            line = process.stdout.readline()
            if not line:
                with lock:
                    records.append({"plugin": plugin, "modes": {}, "events": [
                        {"kind": "died", "mode": "none", "step": "create", "log": "the worker ended"}]})
                break
            with lock:
                records.append(json.loads(line))
                if len(records) % 25 == 0:
                    print("%d/%d done, %.0f s" % (len(records), len(chosen), time.monotonic() - started),
                          flush=True)
        process.stdin.close()

    threads = [threading.Thread(target=feed, args=(p,)) for p, _ in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for process, _ in workers:
        process.wait()
    # Plug-ins no host was left to take are not silently dropped.
    while not todo.empty():
        plugin = todo.get_nowait()
        records.append({"plugin": plugin, "modes": {}, "events": [
            {"kind": "died", "mode": "none", "step": "create", "log": "no host was left to run it"}]})

    status = report(records, expected, time.monotonic() - started, len(workers), args.json)
    if missing:
        print("result: FAIL (plug-ins of the set are missing)")
        return 1
    return status


def report(records, expected, seconds, jobs, json_path):
    records.sort(key=lambda r: (r["plugin"]["format"], r["plugin"]["path"]))
    counts = {(step, mode): {} for step, _ in STEPS for mode in ("none", "process")}
    failures, unexpected, lost, deaths, hangs, fixed = [], [], [], [], [], []
    for record in records:
        plugin = record["plugin"]
        # A plug-in random in one mode is random in the other too: each
        # isolated copy starts in a fresh process with the same seed, so two
        # restores may agree there and still differ from the original.
        restores = [record["modes"].get(m, {}).get("results", {}).get("restore", {}) for m in ("none", "process")]
        if any(r.get("outcome") == "random" for r in restores):
            for r in restores:
                if r.get("outcome") == "fail":
                    r.update(outcome="random", text="random in the other mode; " + r["text"])
        check = isolation_check(record)
        record["modes"].setdefault("process", {"results": {}})["results"]["isolated"] = \
            {"outcome": check[0], "text": check[1]}
        for event in record["events"]:
            (deaths if event["kind"] == "died" else hangs).append((plugin, event))
        for mode in ("none", "process"):
            results = record["modes"].get(mode, {}).get("results", {})
            for step, _ in STEPS:
                if step == "isolated" and mode == "none":
                    continue
                outcome = results.get(step, {"outcome": "not run"})["outcome"]
                text = results.get(step, {}).get("text", "")
                bucket = counts[(step, mode)]
                bucket[outcome] = bucket.get(outcome, 0) + 1
                listed = expected_for(expected, plugin, step, mode)
                if outcome in ("fail", "died", "hung"):
                    failures.append((plugin, mode, step, outcome, text, listed))
                    if step in LOST_PARAMETER_STEPS and outcome == "fail" \
                            and not results.get(step, {}).get("command"):
                        lost.append((plugin, mode, step))
                    elif not listed and outcome == "fail":
                        unexpected.append((plugin, mode, step))
                elif listed and outcome == "pass":
                    fixed.append((plugin, mode, step))

    def cell(bucket):
        order = ("pass", "pass-unheard", "fail", "died", "hung", "random", "silent", "no-ui", "toolkit-ui", "n/a", "not run")
        return ", ".join("%s %d" % (k, bucket[k]) for k in order if bucket.get(k))

    print()
    print("%d plug-ins, %.0f s on %d hosts" % (len(records), seconds, jobs))
    print("| step | in process | isolated |")
    print("|---|---|---|")
    for step, title in STEPS:
        print("| %s | %s | %s |" % (title, cell(counts[(step, "none")]) if step != "isolated" else "",
                                    cell(counts[(step, "process")])))
    print("host deaths: %d, hangs: %d" % (len(deaths), len(hangs)))
    for plugin, event in deaths + hangs:
        print("  %s %s (%s): %s at %s" % (event["kind"], plugin["name"], plugin["path"],
                                          "isolated" if event["mode"] == "process" else "in process",
                                          event["step"]))
    for outcome, title in (("random", "random (output differs between restores of one state)"),
                           ("silent", "silent (no failure)")):
        names = sorted({r["plugin"]["name"] for r in records for m in r["modes"].values()
                        if outcome in [v["outcome"] for v in m.get("results", {}).values()]})
        if names:
            print("%s: %s" % (title, ", ".join(names)))
    print("failures:")
    for plugin, mode, step, outcome, text, listed in failures:
        print("  %s | %s | %s | %s | %s%s" % (plugin["name"], plugin["path"],
                                            "isolated" if mode == "process" else "in process", step,
                                            text or outcome, " [expected]" if listed else ""))
    for plugin, mode, step in fixed:
        print("  now passes, listed as expected: %s %s %s" % (plugin["path"], mode, step))
    if json_path:
        with open(json_path, "w") as f:
            json.dump(records, f)
    bad = bool(deaths or hangs or lost or unexpected)
    print("result: %s (%d host deaths, %d hangs, %d lost parameter changes, %d failures not listed)"
          % ("FAIL" if bad else "ok", len(deaths), len(hangs), len(lost), len(unexpected)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
