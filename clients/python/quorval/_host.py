import http.client
import json
import math
import warnings

from ._audio import Channels, Output, attach_faults
from ._errors import FaultWarning, QuorvalError, ScanWarning
from ._token import find_token, token_file_path

DEFAULT_PORT = 32145
MAX_BLOCK = 4096
SLOTS = 8


class Host:
    """One Quorval Native Host. Every call is one request on a connection of its own."""

    def __init__(self, token=None, port=DEFAULT_PORT, timeout=60.0):
        self.token = token if token is not None else find_token()
        if not self.token:
            where = token_file_path()
            raise QuorvalError("no access token: set QUORVAL_NATIVE_HOST_TOKEN"
                               + (" or put the token in " + where if where else ""))
        self.port = port
        self.timeout = timeout

    # --- the wire ---------------------------------------------------------------

    def send(self, command, payload=None):
        """Sends one command and answers with the reply object; raises QuorvalError
        for a refused request or a reply with "ok": false."""
        body = {"command": command}
        if payload is not None:
            body["payload"] = payload
        status, reply = self.exchange(json.dumps(body, separators=(",", ":")).encode("utf-8"))
        if status != 200 or not reply.get("ok"):
            error = reply.get("error")
            if error is None:
                error = "%s failed: %s" % (command, json.dumps(reply))
            raise QuorvalError(error, status=status, reply=reply, command=command)
        return reply

    def exchange(self, body, path="/v1/command", method="POST", headers=None):
        """One raw request: (HTTP status, reply object)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout)
        try:
            sent = {"Authorization": "Bearer " + self.token, "Content-Type": "application/json"}
            sent.update(headers or {})
            connection.request(method, path, body=body, headers=sent)
            response = connection.getresponse()
            data = response.read()
            status = response.status
        except (OSError, http.client.HTTPException) as e:
            raise QuorvalError("cannot reach Quorval Native Host on 127.0.0.1:%d: %s" % (self.port, e)) from e
        finally:
            connection.close()
        try:
            reply = json.loads(data.decode("utf-8"))
        except ValueError as e:
            raise QuorvalError("the host's reply is not JSON: %r" % data[:200], status=status) from e
        if not isinstance(reply, dict):
            raise QuorvalError("the host's reply is not an object: %r" % data[:200], status=status)
        return status, reply

    # --- commands ---------------------------------------------------------------

    def hello(self):
        return self.send("host.hello")

    def sync(self):
        return self.send("transport.sync")

    def scan(self):
        """Scans the standard VST3 folders; the catalogue as a list of plug-ins.
        Bundles the scanner could not load are in .failed and warned about."""
        reply = self.send("plugin.scan")
        result = Catalogue(reply["plugins"])
        result.failed = reply.get("failed", [])
        for failure in result.failed:
            warnings.warn(ScanWarning("%s: %s" % (failure["file"], failure["error"])), stacklevel=2)
        return result

    def plugins(self):
        return self.send("plugin.list")["plugins"]

    def devices(self):
        return self.send("device.list")["devices"]

    def select_device(self, name):
        return self.send("device.select", {"name": name})["device"]

    def inserts(self, track=None):
        """Every insert of one track, or of every track, in track then slot order."""
        return self.send("insert.list", {"trackId": track} if track is not None else None)["inserts"]

    def track(self, track_id):
        return Track(self, track_id)

    def process_tracks(self, blocks, sample_rate):
        """One block of each of several tracks in one request, run by the host in
        parallel (audio.processTracks). `blocks` maps track ids to audio as
        Track.process takes it, every block the same number of frames (1 to 4096).
        Answers a dict of the processed blocks, in the same order, each with the
        faults of its track's stopped inserts in .faults. When a track's block
        fails, every other track has still run; the QuorvalError carries the
        host's text and the track's id in .track."""
        sources = {track_id: Channels(audio) for track_id, audio in blocks.items()}
        frames = {source.frames for source in sources.values()}
        if len(frames) > 1:
            raise ValueError("every track's block must have the same number of frames")
        count = frames.pop() if frames else 1
        if not 1 <= count <= MAX_BLOCK:
            raise ValueError("a block must be 1 to %d frames, not %d" % (MAX_BLOCK, count))
        reply = self.send("audio.processTracks", {
            "sampleRate": sample_rate, "samples": count,
            "tracks": [{"trackId": track_id, "channels": source.count, "audio": source.encode(0, count)}
                       for track_id, source in sources.items()]})
        results = {}
        for (track_id, source), entry in zip(sources.items(), reply["tracks"]):
            if not entry.get("ok"):
                failure = QuorvalError(entry.get("error", "failed"), reply=entry, command="audio.processTracks")
                failure.track = track_id
                raise failure
            out = Output(source.count, count)
            out.put(0, count, entry["audio"])
            faults = [dict(fault, frame=0) for fault in entry.get("faults", [])]
            for fault in faults:
                warnings.warn(FaultWarning("track %s slot %d from frame 0: %s"
                                           % (track_id, fault["slot"], fault["error"])), stacklevel=2)
            results[track_id] = attach_faults(out.data, faults)
        return results

    def find_plugin(self, plugin):
        """A catalogue entry by id or by name (case does not matter); a dict passes through."""
        if isinstance(plugin, dict):
            return plugin
        listed = self.plugins()
        for entry in listed:
            if entry["id"] == plugin:
                return entry
        named = [e for e in listed if e["name"].lower() == str(plugin).lower()]
        if len(named) == 1:
            return named[0]
        if not named:
            raise QuorvalError("no plug-in named %r in the catalogue (scan first?)" % plugin)
        raise QuorvalError("%d plug-ins are named %r; use an id" % (len(named), plugin))


class Catalogue(list):
    """The plug-ins a scan found; failed holds the bundles it left out."""
    failed = ()


class Track:
    def __init__(self, host, track_id):
        if not track_id:
            raise ValueError("a track needs a name")
        self.host = host
        self.id = track_id
        self.faults = []

    def __repr__(self):
        return "Track(%r)" % self.id

    def insert(self, slot, plugin, isolation="process"):
        """Loads a plug-in (id, name or catalogue entry) into a slot. Isolated in a
        worker process by default; isolation=None loads it into the host."""
        entry = self.host.find_plugin(plugin)
        payload = {"trackId": self.id, "slot": slot, "pluginId": entry["id"]}
        if isolation is not None:
            payload["isolation"] = isolation
        reply = self.host.send("insert.create", payload)
        return Insert(self, slot, reply["insertId"], reply["name"], reply["manufacturer"])

    def __getitem__(self, slot):
        """The insert in a slot, as insert.list shows it."""
        for entry in self.inserts():
            if entry["slot"] == slot:
                return Insert(self, slot, entry["insertId"], entry["name"], entry["manufacturer"])
        raise KeyError(slot)

    def inserts(self):
        return self.host.inserts(self.id)

    def remove(self, slot):
        """Removes the insert in a slot; False when the slot was empty."""
        try:
            return self.host.send("insert.remove", {"trackId": self.id, "slot": slot})["removed"]
        except QuorvalError as e:
            if e.reply is not None and e.reply.get("removed") is False:
                return False
            raise

    def tail_seconds(self):
        """The chain's tail: the sum of its active inserts' tails; -1 when one is endless."""
        total = 0.0
        for entry in self.inserts():
            if entry["bypassed"]:
                continue
            if entry["tailSeconds"] < 0:
                return -1.0
            total += entry["tailSeconds"]
        return total

    def process(self, audio, sample_rate, block=512, tail=False):
        """Sends audio of any length through the chain in blocks of at most `block`
        frames (1 to 4096), in order, and answers with all of it. With tail=True
        the chain's reported tail is appended (silence in, what rings out, out).

        A stopped isolated insert passes the audio through; every such fault is
        warned about (FaultWarning) and listed in the result's .faults and in
        track.faults."""
        if not 1 <= block <= MAX_BLOCK:
            raise ValueError("block must be 1 to %d frames, not %r" % (MAX_BLOCK, block))
        source = Channels(audio)
        extra = 0
        if tail:
            seconds = self.tail_seconds()
            if seconds < 0:
                warnings.warn("an insert on track %s reports an endless tail; nothing is appended" % self.id,
                              stacklevel=2)
            elif sample_rate > 0:
                extra = int(math.ceil(seconds * sample_rate))
        total = source.frames + extra
        out = Output(source.count, total)
        faults, seen = [], set()
        start = 0
        while start < total:
            frames = min(block, total - start)
            reply = self.host.send("audio.process", {
                "trackId": self.id, "sampleRate": sample_rate, "channels": source.count,
                "samples": frames, "audio": source.encode(start, frames)})
            if reply["channels"] != source.count or reply["samples"] != frames:
                raise QuorvalError("a block came back in another shape than it was sent", reply=reply,
                                   command="audio.process")
            out.put(start, frames, reply["audio"])
            for fault in reply.get("faults", []):
                key = (fault["slot"], fault["error"])
                if key not in seen:
                    seen.add(key)
                    faults.append(dict(fault, frame=start))
            start += frames
        self.faults = faults
        for fault in faults:
            warnings.warn(FaultWarning("track %s slot %d from frame %d: %s"
                                       % (self.id, fault["slot"], fault["frame"], fault["error"])),
                          stacklevel=2)
        return attach_faults(out.data, faults)


class Insert:
    def __init__(self, track, slot, insert_id, name, manufacturer):
        self.track, self.slot = track, slot
        self.id, self.name, self.manufacturer = insert_id, name, manufacturer

    def __repr__(self):
        return "Insert(%r, slot %d, %r)" % (self.track.id, self.slot, self.name)

    def _send(self, command, **payload):
        return self.track.host.send(command, dict(trackId=self.track.id, slot=self.slot, **payload))

    def info(self):
        """This slot's insert.list entry (with "stopped" once an isolated insert stopped)."""
        for entry in self.track.inserts():
            if entry["slot"] == self.slot:
                return entry
        raise QuorvalError("Insert not found.")

    def parameters(self):
        return self._send("insert.parameter.list")["parameters"]

    def set(self, parameter, value):
        """Sets a parameter (index or name) to a normalised value from 0 to 1."""
        if isinstance(parameter, bool) or not isinstance(parameter, (int, str)):
            raise TypeError("parameter is an index or a name")
        return self._send("insert.parameter.set", parameter=parameter, value=float(value))["value"]

    def state(self):
        return self._send("insert.state.save")["state"]

    def restore(self, state):
        self._send("insert.state.restore", state=state)

    def bypass(self, bypassed=True):
        return self._send("insert.bypass", bypassed=bool(bypassed))["bypassed"]

    def open_editor(self):
        self._send("editor.open")

    def remove(self):
        return self.track.remove(self.slot)
