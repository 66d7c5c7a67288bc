"""What each block of a long process call carries: its share of the MIDI
events (given in frames from the start of the whole audio) and the song
position at its first frame."""

import bisect
import math


def sort_events(midi, total_frames):
    """The events as (frame, data) in frame order (equal frames keep their
    order); ValueError for an event the audio cannot hold."""
    events = []
    for number, event in enumerate(midi or ()):
        try:
            frame, data = event["frame"], list(event["data"])
        except (KeyError, TypeError) as e:
            raise ValueError("MIDI event %d is not {\"frame\": F, \"data\": [bytes]}" % number) from e
        if isinstance(frame, bool) or not isinstance(frame, int) or not 0 <= frame < total_frames:
            raise ValueError("MIDI event %d: frame %r is not within the audio's %d frames"
                             % (number, frame, total_frames))
        events.append((frame, data))
    events.sort(key=lambda e: e[0])
    return events


def block_events(events, start, frames, keys=None):
    """The block [start, start + frames)'s events, frames counted from its start
    (keys: the events' frames, when the caller keeps them)."""
    keys = keys if keys is not None else [e[0] for e in events]
    first, last = bisect.bisect_left(keys, start), bisect.bisect_left(keys, start + frames)
    return [{"frame": frame - start, "data": data} for frame, data in events[first:last]]


def transport_at(transport, start, sample_rate):
    """The transport for a block `start` frames after the first: a playing song
    has moved on by that much, in samples and (when given) in quarter notes."""
    if transport is None:
        return None
    block = dict(transport)
    if not block.get("playing", True) or start == 0 or sample_rate <= 0:
        return block
    block["positionSamples"] = block.get("positionSamples", 0) + start
    if "ppqPosition" in block:
        bpm = block.get("bpm", 120)
        ppq = block["ppqPosition"] + start / sample_rate * bpm / 60.0
        block["ppqPosition"] = ppq
        if "barStartPpq" in block:
            numerator, denominator = block.get("timeSignature", (4, 4))
            bar = numerator * 4.0 / denominator
            first = transport["barStartPpq"]
            block["barStartPpq"] = first + math.floor((ppq - first) / bar + 1e-9) * bar
    return block


# A render of MIDI through a chain that reports no tail goes on after the
# given frames until the output has been below -80 dBFS for 0.1 s (so an
# instrument's release is not cut off), at most 30 s more.
SILENCE_PEAK = 1e-4
SILENCE_SECONDS = 0.1
SILENCE_LIMIT_SECONDS = 30.0


class SilenceEnd:
    """Watches the frames past the given ones; finished once quiet long enough."""

    def __init__(self, sample_rate):
        self.needed = max(1, int(math.ceil(SILENCE_SECONDS * sample_rate)))
        self.limit = int(math.ceil(SILENCE_LIMIT_SECONDS * sample_rate))
        self.run = 0
        self.seen = 0
        self.finished = False

    def feed(self, peaks):
        """Takes the next frames' peaks; answers how many of them to keep."""
        for kept, peak in enumerate(peaks, 1):
            self.seen += 1
            self.run = self.run + 1 if peak < SILENCE_PEAK else 0
            if self.run >= self.needed or self.seen >= self.limit:
                self.finished = True
                return kept
        return len(peaks)
