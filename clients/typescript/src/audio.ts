// Audio on the wire: interleaved little-endian 32-bit floats in base64.
// In the API: one Float32Array per channel.

/** The most channels a track may have. */
export const maxChannels = 16;

export function checkChannels(audio: readonly Float32Array[] | Float32Array): Float32Array[] {
  const channels = audio instanceof Float32Array ? [audio] : [...audio];
  if (channels.length < 1 || channels.length > maxChannels) {
    throw new RangeError(`the host takes 1 to ${maxChannels} channels, not ${channels.length}`);
  }
  if (channels.some((c) => !(c instanceof Float32Array) || c.length !== channels[0].length)) {
    throw new RangeError("every channel must be a Float32Array of the same length");
  }
  return channels;
}

/** Base64 of frames [start, start + frames), silence past the audio's end. */
export function encodeBlock(channels: readonly Float32Array[], start: number, frames: number): string {
  const count = channels.length;
  const bytes = new ArrayBuffer(frames * count * 4);
  const view = new DataView(bytes);
  const have = Math.max(0, Math.min(frames, channels[0].length - start));
  for (let c = 0; c < count; ++c) {
    const channel = channels[c];
    for (let i = 0; i < have; ++i) view.setFloat32((i * count + c) * 4, channel[start + i], true);
  }
  return Buffer.from(bytes).toString("base64");
}

/** Writes a returned block into the output channels at start. */
export function decodeBlock(text: string, into: Float32Array[], start: number, frames: number): void {
  const bytes = Buffer.from(text, "base64");
  const count = into.length;
  if (bytes.length !== frames * count * 4) {
    throw new RangeError(`a block came back with ${bytes.length} bytes, expected ${frames * count * 4}`);
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let c = 0; c < count; ++c) {
    const channel = into[c];
    for (let i = 0; i < frames; ++i) channel[start + i] = view.getFloat32((i * count + c) * 4, true);
  }
}
