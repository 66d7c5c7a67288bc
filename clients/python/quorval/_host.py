import base64
import http.client
import json
import math
import warnings

from ._audio import MAX_CHANNELS, Channels, Output, attach_faults
from ._catalogue import choose_plugin
from ._errors import FaultWarning, QuorvalError, ScanWarning
from ._stream import Stream
from ._timeline import SilenceEnd, block_events, sort_events, transport_at
from ._wav import read_wav, write_wav
from ._token import find_token, token_file_path

DEFAULT_PORT = 32145
MAX_BLOCK = 4096
PARAMETER_NOT_FOUND = "Plug-in parameter not found."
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
        """Scans the standard VST3 folders and, on Linux, the LV2 folders (LV2_PATH,
        else the standard ones); the catalogue as a list of plug-ins.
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

    def stream(self):
        """A stream session: many commands and blocks on one connection,
        pipelined, audio without base64 (see Stream)."""
        return Stream(self.token, self.port, self.timeout)

    def process_tracks(self, blocks, sample_rate, sidechains=None):
        """One block of each of several tracks in one request, run by the host in
        parallel (audio.processTracks). `blocks` maps track ids to audio as
        Track.process takes it, every block the same number of frames (1 to 4096).
        sidechains maps a track id to (slot, source track id): that slot's insert
        hears the source track's output of this request on its side-chain input
        (the host runs sources first).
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
            "tracks": [dict({"trackId": track_id, "channels": source.count, "audio": source.encode(0, count)},
                            **({"sidechain": {"slot": sidechains[track_id][0], "fromTrack": sidechains[track_id][1]}}
                               if sidechains and track_id in sidechains else {}))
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
            results[track_id].midi = list(entry.get("midi", ()))
        return results

    def find_plugin(self, plugin, format=None):
        """A catalogue entry by id, or by name (case does not matter) and, when
        given, format ("VST3" or "LV2"); a dict passes through. A name with builds
        of several formats gives its VST3 one. When no single entry fits, the
        QuorvalError lists the candidates as "id (format, path)" (also in
        .candidates)."""
        if isinstance(plugin, dict):
            return plugin
        return choose_plugin(self.plugins(), plugin, format)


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

    def insert(self, slot, plugin, isolation="process", format=None):
        """Loads a plug-in (id, name or catalogue entry; format="LV2" or "VST3"
        picks among builds of one name, VST3 by default) into a slot. Isolated in
        a worker process by default; isolation=None loads it into the host."""
        entry = self.host.find_plugin(plugin, format)
        payload = {"trackId": self.id, "slot": slot, "pluginId": entry["id"]}
        if isolation is not None:
            payload["isolation"] = isolation
        reply = self.host.send("insert.create", payload)
        made = Insert(self, slot, reply["insertId"], reply["name"], reply["manufacturer"])
        made.plugin = entry
        return made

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

    def latency_frames(self):
        """The chain's latency: the sum of its active inserts' reported latencies, in frames."""
        return sum(max(0, int(entry.get("latencySamples", 0))) for entry in self.inserts() if not entry["bypassed"])

    def tail_frames(self, tail, sample_rate, reported=None):
        """Frames to append for `tail`: True for the chain's reported tail
        (`reported` seconds when the caller has asked already), a number of
        seconds in its place, False or None for none."""
        if tail is None or tail is False:
            return 0
        if tail is True:
            seconds = self.tail_seconds() if reported is None else reported
            if seconds < 0:
                warnings.warn("an insert on track %s reports an endless tail; nothing is appended" % self.id,
                              stacklevel=3)
                return 0
        else:
            seconds = float(tail)
            if not seconds >= 0 or math.isinf(seconds):
                raise ValueError("tail is a number of seconds from 0, not %r" % tail)
        return int(math.ceil(seconds * sample_rate)) if sample_rate > 0 else 0

    def process(self, audio, sample_rate, block=512, tail=False, midi=None, transport=None, progress=None,
                frames=None, channels=2, parameters=None, remove_latency=False):
        """Sends audio of any length through the chain in blocks of at most `block`
        frames (1 to 4096), in order, and answers with all of it. tail=True
        appends the chain's reported tail (silence in, what rings out, out); a
        number of seconds appends that much instead.

        audio=None sends silence (for an instrument): `frames` long, `channels`
        channels. midi: events {"frame": F, "data": [bytes]} with F counted from
        the start of the audio; each goes with the block that holds it. With
        MIDI, tail=True and a chain that reports no tail, the blocks go on past
        the given frames until the output has been below -80 dBFS (peak 1e-4)
        for 0.1 s, at most 30 s more, so a note's release is kept.
        transport: {"bpm", "timeSignature", "playing", "positionSamples",
        "ppqPosition", "barStartPpq"} (each optional) for the first frame; later
        blocks get the song position moved on. parameters: changes
        {"slot", "parameter" (index or name), "frame", "value" (0 to 1)} with
        frames from the start; each takes effect on its frame and stays.
        remove_latency=True takes the chain's reported latency off the start and
        renders that much more at the end, so the result lines up with the
        input and keeps its length. progress(done, total) is called
        after each block, in frames (while rendering until silent, total is the
        most it can be; the last call has done == total).

        The result's .midi holds the events the chain wrote (frames from the
        start), empty when it wrote none. A stopped isolated insert passes the
        audio through; every such fault is warned about (FaultWarning) and listed
        in the result's .faults and in track.faults."""
        if not 1 <= block <= MAX_BLOCK:
            raise ValueError("block must be 1 to %d frames, not %r" % (MAX_BLOCK, block))
        if audio is None:
            if frames is None or frames < 0 or not 1 <= channels <= MAX_CHANNELS:
                raise ValueError("without audio, give frames (0 or more) and channels (1 to %d)" % MAX_CHANNELS)
            count, length = channels, frames
        else:
            source = Channels(audio)
            count, length = source.count, source.frames
        until_silent, reported = None, None
        if tail is True:
            reported = self.tail_seconds()
            if reported == 0 and midi and sample_rate > 0:
                until_silent = SilenceEnd(sample_rate)
        if until_silent is not None:
            events = sort_events(midi, length)
            total = length + until_silent.limit
        else:
            total = length + self.tail_frames(tail, sample_rate, reported)
            events = sort_events(midi, total)
        keys = [e[0] for e in events]
        latency = self.latency_frames() if remove_latency else 0
        total += latency
        changes = sorted(parameters or (), key=lambda change: change["frame"])
        next_change = 0
        out = Output(count, length if until_silent is not None else total)
        returned, faults, seen = [], [], set()
        start = 0
        while start < total:
            frames_now = min(block, total - start)
            payload = {"trackId": self.id, "sampleRate": sample_rate, "channels": count, "samples": frames_now}
            if audio is not None:
                payload["audio"] = source.encode(start, frames_now)
            if events:
                these = block_events(events, start, frames_now, keys)
                if these:
                    payload["midi"] = these
            if transport is not None:
                payload["transport"] = transport_at(transport, start, sample_rate)
            these = []
            while next_change < len(changes) and changes[next_change]["frame"] < start + frames_now:
                these.append(dict(changes[next_change], frame=max(0, changes[next_change]["frame"] - start)))
                next_change += 1
            if these:
                payload["parameters"] = these
            reply = self.host.send("audio.process", payload)
            if reply["channels"] != count or reply["samples"] != frames_now:
                raise QuorvalError("a block came back in another shape than it was sent", reply=reply,
                                   command="audio.process")
            out.put(start, frames_now, reply["audio"])
            returned.extend({"frame": start + e["frame"], "data": e["data"]} for e in reply.get("midi", ()))
            for fault in reply.get("faults", []):
                key = (fault["slot"], fault["error"])
                if key not in seen:
                    seen.add(key)
                    faults.append(dict(fault, frame=start))
            if until_silent is not None and start + frames_now > length:
                past = max(start, length)
                keep = until_silent.feed(out.peaks(past, start + frames_now - past))
                if until_silent.finished:
                    total = past + keep
                    out.trim(total)
                    frames_now = total - start
            start += frames_now
            if progress is not None:
                progress(start, total)
        returned = [dict(e, frame=e["frame"] - latency) for e in returned if latency <= e["frame"] < total]
        if latency:
            out.drop_start(latency)
        self.faults = faults
        for fault in faults:
            warnings.warn(FaultWarning("track %s slot %d from frame %d: %s"
                                       % (self.id, fault["slot"], fault["frame"], fault["error"])),
                          stacklevel=2)
        result = attach_faults(out.data, faults)
        result.midi = returned
        return result

    def render(self, source, destination, tail=True, block=4096, progress=None, transport=None,
               sample_format="float32", parameters=None, keep_latency=False):
        """Reads a WAV file, sends it through the chain as process() does (the
        chain's reported tail appended unless tail=False; a number of seconds
        replaces it; the chain's latency taken off the start unless
        keep_latency=True; parameters as process() takes them) and writes the
        result as a WAV file ("float32" by default). progress(done, total)
        follows in frames. Answers the processed audio."""
        audio, rate = read_wav(source)
        out = self.process(audio, rate, block=block, tail=tail, transport=transport, progress=progress,
                           parameters=parameters, remove_latency=not keep_latency)
        write_wav(destination, out, rate, sample_format)
        return out


class Insert:
    plugin = None  # the catalogue entry it was made from, when this client made it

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
        """Sets a parameter (index or name): a number is a normalised value from 0
        to 1; a text is the value as the plug-in shows it ("-18 dB", "D", "On"),
        which the host converts. Answers the normalised value set.

        An unknown parameter raises QuorvalError with the host's text in .error,
        the insert's parameter names in the message and in .parameters."""
        if isinstance(parameter, bool) or not isinstance(parameter, (int, str)):
            raise TypeError("parameter is an index or a name")
        if isinstance(value, str):
            return self._set_text(parameter, value)
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise TypeError("value is a number from 0 to 1 or the text the plug-in shows")
        return self._set(parameter, {"parameter": parameter, "value": float(value)})["value"]

    def _set_text(self, parameter, text):
        # The current value goes along: a host that predates "text" sets that
        # (nothing changes) and answers without "display", which is refused here.
        listed = self.parameters()
        payload = {"parameter": parameter, "text": text}
        current = _find_parameter(listed, parameter)
        if current is not None:
            payload["value"] = current["value"]
        reply = self._set(parameter, payload, listed)
        if "display" not in reply:
            raise QuorvalError("This host does not take parameter values as text (it is older than this client); "
                               "nothing was changed.", reply=reply, command="insert.parameter.set")
        return reply["value"]

    def _set(self, parameter, payload, listed=None):
        try:
            return self._send("insert.parameter.set", **payload)
        except QuorvalError as e:
            if e.error != PARAMETER_NOT_FOUND:
                raise
            try:
                names = [p["name"] for p in (listed if listed is not None else self.parameters())]
            except QuorvalError:
                raise e from None
            failure = QuorvalError(e.error, status=e.status, reply=e.reply, command=e.command)
            failure.args = ("%s %s has no parameter %r; its parameters: %s"
                            % (e.error, self.name, parameter, ", ".join(names)),)
            failure.parameters = names
            raise failure from None

    def state(self):
        return self._send("insert.state.save")["state"]

    def restore(self, state):
        self._send("insert.state.restore", state=state)

    def presets(self):
        """The plug-in's presets: its programs and, for a VST3, the .vstpreset files
        in its preset folders; each {"id", "name", "kind": "program" or "file"},
        with "category" for a file in a subfolder."""
        return self._send("insert.preset.list")["presets"]

    def load_preset(self, preset):
        """Sets the plug-in to a preset, given by its id ("program:2",
        "file:Bass/Fat.vstpreset") or its exact name. Answers the preset's name."""
        return self._send("insert.preset.load", presetId=_find_preset_id(self.presets(), preset))["name"]

    def export_preset(self):
        """The plug-in's state as the bytes of a .vstpreset file (VST3 plug-ins)."""
        return base64.b64decode(self._send("insert.preset.export")["preset"])

    def import_preset(self, data):
        """Gives the plug-in a .vstpreset file's bytes (VST3 plug-ins)."""
        self._send("insert.preset.import", preset=base64.b64encode(bytes(data)).decode("ascii"))

    def bypass(self, bypassed=True):
        return self._send("insert.bypass", bypassed=bool(bypassed))["bypassed"]

    def open_editor(self):
        self._send("editor.open")

    def remove(self):
        return self.track.remove(self.slot)


def _find_preset_id(presets, preset):
    """An id of the list as it is, else the id of the one preset of that exact
    name; the text itself when nothing matches (the host then answers
    "Preset not found.")."""
    if any(p["id"] == preset for p in presets):
        return preset
    named = [p["id"] for p in presets if p["name"] == preset]
    if len(named) > 1:
        raise QuorvalError("Several presets are named %r: use one of their ids, %s." % (preset, ", ".join(named)))
    return named[0] if named else preset


def _find_parameter(listed, parameter):
    """The insert.parameter.list entry the host would take `parameter` for: an
    index (a number or a text of digits), else a name (case does not matter)."""
    if isinstance(parameter, int) or (isinstance(parameter, str) and parameter.isdigit()):
        index = int(parameter)
        return next((p for p in listed if p["index"] == index), None)
    return next((p for p in listed if p["name"].lower() == parameter.lower()), None)
