"""WAV files: PCM 16, 24 and 32-bit through the standard library's wave
module, 32-bit float (which wave cannot read or write) by hand. Audio in the
client's form: numpy float32 (channels, frames) when numpy is there, else a
list of array('f'), one per channel."""

import array
import struct
import sys
import wave

from ._audio import _is_flat, numpy

FORMATS = {"float32": (3, 4), "int16": (1, 2), "int24": (1, 3), "int32": (1, 4)}
_PCM = 1
_FLOAT = 3
_EXTENSIBLE = 0xFFFE
_BIG_ENDIAN = sys.byteorder == "big"


def write_wav(path, audio, sample_rate, sample_format="float32"):
    """Writes audio (any channel count wave takes; the client's form or lists)
    as a WAV file: "float32" (default), "int16", "int24" or "int32".
    Integer formats clip to -1..1."""
    if sample_format not in FORMATS:
        raise ValueError("sample_format is one of %s, not %r" % (", ".join(FORMATS), sample_format))
    channels = _channel_lists(audio)
    tag, width = FORMATS[sample_format]
    frames = len(channels[0]) if channels else 0
    if tag == _FLOAT:
        raw = _interleave_float(channels, frames)
        fmt = struct.pack("<HHIIHH", _FLOAT, len(channels), int(sample_rate),
                          int(sample_rate) * 4 * len(channels), 4 * len(channels), 32)
        # A fact chunk, as non-PCM WAV files should have.
        body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt) + 2) + fmt + struct.pack("<H", 0)
                + b"fact" + struct.pack("<II", 4, frames)
                + b"data" + struct.pack("<I", len(raw)) + raw + (b"\0" if len(raw) & 1 else b""))
        with open(path, "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
        return
    with wave.open(str(path), "wb") as f:
        f.setnchannels(len(channels))
        f.setsampwidth(width)
        f.setframerate(int(sample_rate))
        f.writeframes(_interleave_int(channels, frames, width))


def read_wav(path):
    """(audio, sample_rate) of a PCM (8 to 32-bit) or 32-bit float WAV file, as
    float32 from -1 to 1 in the client's audio form."""
    with open(path, "rb") as f:
        head = f.read(12)
        if len(head) < 12 or head[:4] != b"RIFF" or head[8:12] != b"WAVE":
            raise ValueError("%s is not a WAV file" % path)
        fmt = None
        while True:
            chunk = f.read(8)
            if len(chunk) < 8:
                raise ValueError("%s has no audio data" % path)
            kind, size = chunk[:4], struct.unpack("<I", chunk[4:])[0]
            if kind == b"fmt ":
                fmt = f.read(size + (size & 1))
            elif kind == b"data":
                if fmt is None:
                    raise ValueError("%s has its data before its format" % path)
                break
            else:
                f.seek(size + (size & 1), 1)
        tag, count, rate, _, align, bits = struct.unpack("<HHIIHH", fmt[:16])
        if tag == _EXTENSIBLE and len(fmt) >= 26:
            tag = struct.unpack("<H", fmt[24:26])[0]  # the sub-format GUID starts with the tag
        if tag == _FLOAT and bits == 32:
            raw = f.read(size)
            raw = raw[:len(raw) - len(raw) % (4 * count)]
            return _split_float(raw, count), rate
    if tag != _PCM:
        raise ValueError("%s holds format %d with %d bits; PCM or 32-bit float is read" % (path, tag, bits))
    if fmt[:2] == struct.pack("<H", _PCM):
        with wave.open(str(path), "rb") as w:
            raw = w.readframes(w.getnframes())
            width, count, rate = w.getsampwidth(), w.getnchannels(), w.getframerate()
    else:  # extensible PCM, which this Python's wave may not open
        with open(path, "rb") as f:
            f.seek(_data_offset(f))
            raw = f.read(size)
        width = align // count
    raw = raw[:len(raw) - len(raw) % (width * count)]
    return _split_int(raw, count, width), rate


def _data_offset(f):
    f.seek(12)
    while True:
        kind, size = struct.unpack("<4sI", f.read(8))
        if kind == b"data":
            return f.tell()
        f.seek(size + (size & 1), 1)


def _channel_lists(audio):
    """The channels of any audio form (any count of channels)."""
    if numpy is not None:
        data = numpy.asarray(audio, dtype=numpy.float32)
        return [data] if data.ndim == 1 else list(data)
    if _is_flat(audio):
        return [array.array("f", audio)]
    return [c if isinstance(c, array.array) and c.typecode == "f" else array.array("f", c) for c in audio]


def _interleave_float(channels, frames):
    count = len(channels)
    if numpy is not None:
        block = numpy.empty((frames, count), dtype="<f4")
        for c, channel in enumerate(channels):
            block[:, c] = channel
        return block.tobytes()
    data = array.array("f", bytes(4 * frames * count))
    for c, channel in enumerate(channels):
        data[c::count] = array.array("f", channel)
    if _BIG_ENDIAN:
        data.byteswap()
    return data.tobytes()


def _split_float(raw, count):
    if numpy is not None:
        return numpy.frombuffer(raw, dtype="<f4").reshape(-1, count).T.astype(numpy.float32)
    data = array.array("f")
    data.frombytes(raw)
    if _BIG_ENDIAN:
        data.byteswap()
    return [data[c::count] for c in range(count)]


def _interleave_int(channels, frames, width):
    count = len(channels)
    full = 1 << (8 * width - 1)
    if numpy is not None:
        block = numpy.empty((frames, count), dtype=numpy.float64)
        for c, channel in enumerate(channels):
            block[:, c] = channel
        ints = numpy.clip(numpy.round(block * full), -full, full - 1).astype("<i4")
        if width == 4:
            return ints.tobytes()
        if width == 2:
            return ints.astype("<i2").tobytes()
        return ints.view(numpy.uint8).reshape(-1, 4)[:, :3].tobytes()
    out = bytearray()
    for i in range(frames):
        for channel in channels:
            value = int(round(channel[i] * full))
            value = max(-full, min(full - 1, value))
            out += value.to_bytes(width, "little", signed=True)
    return bytes(out)


def _split_int(raw, count, width):
    full = float(1 << (8 * width - 1))
    if numpy is not None:
        if width == 1:  # 8-bit WAV is unsigned
            ints = numpy.frombuffer(raw, dtype=numpy.uint8).astype(numpy.int32) - 128
        elif width == 3:
            b = numpy.frombuffer(raw, dtype=numpy.uint8).reshape(-1, 3).astype(numpy.int32)
            ints = (b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16))
            ints = numpy.where(ints >= 1 << 23, ints - (1 << 24), ints)
        else:
            ints = numpy.frombuffer(raw, dtype={2: "<i2", 4: "<i4"}[width])
        return (ints.astype(numpy.float64) / full).astype(numpy.float32).reshape(-1, count).T.copy()
    if width == 1:
        values = [b - 128 for b in raw]
    elif width in (2, 4):
        values = array.array({2: "h", 4: "i" if array.array("i").itemsize == 4 else "l"}[width])
        values.frombytes(raw)
        if _BIG_ENDIAN:
            values.byteswap()
    else:
        values = [int.from_bytes(raw[i:i + 3], "little", signed=True) for i in range(0, len(raw), 3)]
    return [array.array("f", [v / full for v in values[c::count]]) for c in range(count)]
