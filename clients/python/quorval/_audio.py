"""Audio in and out: numpy float32 (channels, frames) when numpy is there,
else one array('f') per channel. On the wire: interleaved little-endian
float32 in base64."""

import array
import base64
import sys

try:
    import numpy
except ImportError:  # numpy is optional
    numpy = None

_BIG_ENDIAN = sys.byteorder == "big"

# The most channels a track may have.
MAX_CHANNELS = 16


class Channels:
    """Audio split into channels, in whichever form this interpreter uses."""

    def __init__(self, audio):
        if numpy is not None:
            data = numpy.asarray(audio, dtype=numpy.float32)
            if data.ndim == 1:
                data = data.reshape(1, -1)
            if data.ndim != 2:
                raise ValueError("audio must be shaped (channels, frames), not %r" % (data.shape,))
            self.data = data
            self.count, self.frames = data.shape
        else:
            if _is_flat(audio):
                channels = [array.array("f", audio)]
            else:
                channels = [c if isinstance(c, array.array) and c.typecode == "f" else array.array("f", c)
                            for c in audio]
            if not channels:
                raise ValueError("audio has no channels")
            lengths = {len(c) for c in channels}
            if len(lengths) != 1:
                raise ValueError("every channel must have the same length")
            self.data = channels
            self.count, self.frames = len(channels), lengths.pop()
        if not 1 <= self.count <= MAX_CHANNELS:
            raise ValueError("the host takes 1 to %d channels, not %d" % (MAX_CHANNELS, self.count))

    def encode(self, start, frames, total_frames=None):
        """Base64 of frames [start, start + frames), silence past the audio's end."""
        return base64.b64encode(self.raw(start, frames)).decode("ascii")

    def raw(self, start, frames):
        """Frames [start, start + frames) as interleaved little-endian float32
        bytes, silence past the audio's end."""
        have = max(0, min(frames, self.frames - start))
        if numpy is not None:
            block = numpy.zeros((frames, self.count), dtype="<f4")
            if have:
                block[:have] = self.data[:, start:start + have].T
            raw = block.tobytes()
        else:
            block = array.array("f", bytes(4 * frames * self.count))
            for c, channel in enumerate(self.data):
                if have:
                    block[c:have * self.count:self.count] = channel[start:start + have]
            if _BIG_ENDIAN:
                block.byteswap()
            raw = block.tobytes()
        return raw


class Output:
    """The processed audio, filled block by block."""

    def __init__(self, count, frames):
        self.count, self.frames = count, frames
        if numpy is not None:
            self.data = numpy.zeros((count, frames), dtype=numpy.float32)
        else:
            self.data = [array.array("f") for _ in range(count)]

    def put(self, start, frames, text):
        self.put_raw(start, frames, base64.b64decode(text, validate=True))

    def put_raw(self, start, frames, raw):
        """A block as interleaved little-endian float32 bytes."""
        if len(raw) != 4 * frames * self.count:
            raise ValueError("a block came back with %d bytes, expected %d" % (len(raw), 4 * frames * self.count))
        if numpy is not None:
            block = numpy.frombuffer(raw, dtype="<f4").reshape(frames, self.count)
            if start + frames > self.data.shape[1]:  # a render that goes on until silent
                grown = numpy.zeros((self.count, max(start + frames, 2 * self.data.shape[1])), dtype=numpy.float32)
                grown[:, :self.data.shape[1]] = self.data
                self.data = grown
            self.data[:, start:start + frames] = block.T
        else:
            block = array.array("f")
            block.frombytes(raw)
            if _BIG_ENDIAN:
                block.byteswap()
            for c in range(self.count):
                self.data[c].extend(block[c::self.count])

    def peaks(self, start, frames):
        """Each frame's largest magnitude over the channels."""
        if numpy is not None:
            return numpy.abs(self.data[:, start:start + frames]).max(axis=0).tolist()
        return [max(abs(channel[i]) for channel in self.data) for i in range(start, start + frames)]

    def trim(self, frames):
        if numpy is not None:
            self.data = self.data[:, :frames]
        else:
            for channel in self.data:
                del channel[frames:]

    def drop_start(self, frames):
        """Takes the first frames off (a chain's latency)."""
        if numpy is not None:
            self.data = self.data[:, frames:]
        else:
            for channel in self.data:
                del channel[:frames]


def _is_flat(audio):
    if isinstance(audio, array.array):
        return True
    try:
        first = audio[0]
    except (IndexError, TypeError, KeyError):
        return True
    return isinstance(first, (int, float))


def attach_faults(data, faults):
    """The audio with a faults attribute: an ndarray view or a list of channels."""
    if numpy is not None:
        result = data.view(ProcessedAudio)
    else:
        result = ProcessedChannels(data)
    result.faults = faults
    return result


class ProcessedChannels(list):
    """One array('f') per channel; faults lists the stopped inserts the audio passed."""
    faults = ()


if numpy is not None:
    class ProcessedAudio(numpy.ndarray):
        """float32 (channels, frames); faults lists the stopped inserts the audio passed."""
        faults = ()

        def __array_finalize__(self, obj):
            self.faults = getattr(obj, "faults", ())
