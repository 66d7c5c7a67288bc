// WAV files in memory, for Node (Buffers): PCM 8 to 32-bit and 32-bit float
// read, float32 and 16, 24 and 32-bit PCM written. Audio is one Float32Array
// per channel, -1 to 1. Kept apart from the client's index so that code that
// never touches files need not load it.

export type WavFormat = "float32" | "int16" | "int24" | "int32";
export interface WavAudio {
  channels: Float32Array[];
  sampleRate: number;
}

const pcm = 1;
const float = 3;
const extensible = 0xfffe;
const widths: Record<WavFormat, number> = { float32: 4, int16: 2, int24: 3, int32: 4 };

/** The audio of a PCM or 32-bit float WAV file (plain or extensible). */
export function readWav(bytes: Uint8Array): WavAudio {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag4 = (at: number) => String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
  if (bytes.length < 12 || tag4(0) !== "RIFF" || tag4(8) !== "WAVE") throw new RangeError("not a WAV file");
  let at = 12;
  let fmt: { tag: number; count: number; rate: number; align: number; bits: number } | undefined;
  while (at + 8 <= bytes.length) {
    const kind = tag4(at);
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (kind === "fmt ") {
      if (size < 16) throw new RangeError("the WAV file's format chunk is too short");
      let tag = view.getUint16(body, true);
      // The sub-format GUID starts with the format tag.
      if (tag === extensible && size >= 26) tag = view.getUint16(body + 24, true);
      fmt = { tag, count: view.getUint16(body + 2, true), rate: view.getUint32(body + 4, true), align: view.getUint16(body + 12, true), bits: view.getUint16(body + 14, true) };
    } else if (kind === "data") {
      if (!fmt) throw new RangeError("the WAV file has its data before its format");
      return { channels: decode(view, body, Math.min(size, bytes.length - body), fmt), sampleRate: fmt.rate };
    }
    at = body + size + (size & 1);
  }
  throw new RangeError("the WAV file has no audio data");
}

function decode(view: DataView, start: number, size: number, fmt: { tag: number; count: number; align: number; bits: number }): Float32Array[] {
  const { tag, count, bits } = fmt;
  const width = count ? fmt.align / count : 0;
  const isFloat = tag === float && bits === 32;
  if (!count || !(isFloat || (tag === pcm && width >= 1 && width <= 4 && Number.isInteger(width)))) {
    throw new RangeError(`WAV format ${tag} with ${bits} bits is not read; PCM or 32-bit float is`);
  }
  const frames = Math.floor(size / (width * count));
  const channels = Array.from({ length: count }, () => new Float32Array(frames));
  const full = 2 ** (8 * width - 1);
  for (let i = 0; i < frames; ++i) {
    for (let c = 0; c < count; ++c) {
      const at = start + (i * count + c) * width;
      let value: number;
      if (isFloat) value = view.getFloat32(at, true);
      else if (width === 1) value = (view.getUint8(at) - 128) / full; // 8-bit WAV is unsigned
      else if (width === 2) value = view.getInt16(at, true) / full;
      else if (width === 3) value = (((view.getUint8(at + 2) << 24) | (view.getUint8(at + 1) << 16) | (view.getUint8(at) << 8)) >> 8) / full;
      else value = view.getInt32(at, true) / full;
      channels[c][i] = value;
    }
  }
  return channels;
}

/** A WAV file of the channels: 32-bit float by default; integer formats clip to -1..1. */
export function writeWav(channels: readonly Float32Array[], sampleRate: number, format: WavFormat = "float32"): Buffer {
  const width = widths[format];
  if (width === undefined) throw new RangeError(`format is one of ${Object.keys(widths).join(", ")}, not "${format}"`);
  if (!channels.length || channels.some((c) => c.length !== channels[0].length)) {
    throw new RangeError("every channel must have the same length");
  }
  const count = channels.length;
  const frames = channels[0].length;
  const isFloat = format === "float32";
  const dataSize = frames * count * width;
  // A float file has the longer format chunk and the fact chunk non-PCM files should have.
  const fmtSize = isFloat ? 18 : 16;
  const headerSize = 12 + 8 + fmtSize + (isFloat ? 12 : 0) + 8;
  const out = Buffer.alloc(headerSize + dataSize + (dataSize & 1));
  const view = new DataView(out.buffer, out.byteOffset, out.byteLength);
  let at = 0;
  const tag = (text: string) => {
    for (let i = 0; i < 4; ++i) view.setUint8(at++, text.charCodeAt(i));
  };
  const u32 = (v: number) => {
    view.setUint32(at, v, true);
    at += 4;
  };
  const u16 = (v: number) => {
    view.setUint16(at, v, true);
    at += 2;
  };
  tag("RIFF");
  u32(out.length - 8);
  tag("WAVE");
  tag("fmt ");
  u32(fmtSize);
  u16(isFloat ? float : pcm);
  u16(count);
  u32(sampleRate);
  u32(sampleRate * count * width);
  u16(count * width);
  u16(8 * width);
  if (isFloat) {
    u16(0);
    tag("fact");
    u32(4);
    u32(frames);
  }
  tag("data");
  u32(dataSize);
  const full = 2 ** (8 * width - 1);
  for (let i = 0; i < frames; ++i) {
    for (let c = 0; c < count; ++c) {
      const x = channels[c][i];
      if (isFloat) {
        view.setFloat32(at, x, true);
      } else {
        const value = Math.max(-full, Math.min(full - 1, Math.round(x * full)));
        if (width === 2) view.setInt16(at, value, true);
        else if (width === 4) view.setInt32(at, value, true);
        else {
          view.setUint8(at, value & 0xff);
          view.setUint8(at + 1, (value >> 8) & 0xff);
          view.setUint8(at + 2, (value >> 16) & 0xff);
        }
      }
      at += width;
    }
  }
  return out;
}
