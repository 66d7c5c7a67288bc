// One audio.process block as a binary message of the stream session: a
// 40-byte little-endian header, the track id, the MIDI and transport JSON
// (faults in a reply), zero padding to a multiple of 4, then the samples as
// interleaved 32-bit floats. Pure functions, for Node and browsers alike.
import { QuorvalError } from "./errors.js";
import type { AudioProcessSuccess } from "./protocol.js";
import type { MidiEvent, Transport } from "./timeline.js";

export const audioMagic = "QVAB";
export const audioVersion = 1;
export const audioHeaderBytes = 40;
/** Flag bit 0: no samples follow, the block starts as silence. */
export const silenceFlag = 1;

export interface AudioRequest {
  /** 0 to 2^32 - 1; the reply carries it back. */
  requestId: number;
  trackId: string;
  channels: 1 | 2;
  frames: number;
  sampleRate: number;
  /** One Float32Array per channel; frames [start, start + frames) are sent, silence past their end. null: no samples (silence in). */
  audio: readonly Float32Array[] | null;
  start?: number;
  midi?: readonly MidiEvent[];
  transport?: Transport;
}

export type BlockFault = NonNullable<AudioProcessSuccess["faults"]>[number];

export interface AudioReply {
  requestId: number;
  trackId: string;
  channels: number;
  frames: number;
  sampleRate: number;
  /** The samples, interleaved frame by frame. */
  samples: Float32Array;
  /** The events the chain wrote, when it wrote any. */
  midi?: MidiEvent[];
  /** The stopped inserts the block passed, when there were any. */
  faults?: BlockFault[];
}

const encoder = new TextEncoder();

const padded = (bytes: number) => Math.ceil(bytes / 4) * 4;

/** The binary message for one block. */
export function encodeAudioMessage(request: AudioRequest): Uint8Array {
  const { requestId, channels, frames } = request;
  if (!Number.isInteger(requestId) || requestId < 0 || requestId > 0xffffffff) {
    throw new RangeError(`a request id is 0 to 2^32 - 1, not ${requestId}`);
  }
  if (channels !== 1 && channels !== 2) throw new RangeError(`a block has 1 or 2 channels, not ${channels}`);
  if (!Number.isInteger(frames) || frames < 0 || frames > 0xffffffff) throw new RangeError(`frames is a count, not ${frames}`);
  const track = encoder.encode(request.trackId);
  if (track.length > 0xffff) throw new RangeError("a track id has at most 65535 bytes");
  const midi = request.midi?.length ? encoder.encode(JSON.stringify(request.midi)) : new Uint8Array(0);
  const transport = request.transport === undefined ? new Uint8Array(0) : encoder.encode(JSON.stringify(request.transport));
  const pcmAt = padded(audioHeaderBytes + track.length + midi.length + transport.length);
  const audio = request.audio;
  const message = new Uint8Array(pcmAt + (audio ? channels * frames * 4 : 0));
  const view = new DataView(message.buffer);
  message.set(encoder.encode(audioMagic), 0);
  view.setUint16(4, audioVersion, true);
  view.setUint16(6, audioHeaderBytes, true);
  view.setUint32(8, requestId, true);
  view.setUint16(12, channels, true);
  view.setUint16(14, track.length, true);
  view.setUint32(16, frames, true);
  view.setUint32(20, midi.length, true);
  view.setUint32(24, transport.length, true);
  view.setUint32(28, audio ? 0 : silenceFlag, true);
  view.setFloat64(32, request.sampleRate, true);
  message.set(track, audioHeaderBytes);
  message.set(midi, audioHeaderBytes + track.length);
  message.set(transport, audioHeaderBytes + track.length + midi.length);
  if (audio) {
    if (audio.length !== channels) throw new RangeError(`${channels} channels announced, ${audio.length} given`);
    const start = request.start ?? 0;
    const have = Math.max(0, Math.min(frames, audio[0].length - start));
    for (let c = 0; c < channels; ++c) {
      const channel = audio[c];
      for (let i = 0; i < have; ++i) view.setFloat32(pcmAt + (i * channels + c) * 4, channel[start + i], true);
    }
  }
  return message;
}

function replyFault(why: string): QuorvalError {
  return new QuorvalError(`the host sent a binary message this client cannot read: ${why}`);
}

function section(bytes: Uint8Array, at: number, length: number, what: string): unknown {
  try {
    return JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes.subarray(at, at + length)));
  } catch {
    throw replyFault(`its ${what} is not JSON`);
  }
}

/** Reads a block the host sent back; QuorvalError when it is not one. */
export function decodeAudioMessage(data: ArrayBuffer | Uint8Array): AudioReply {
  const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const magic = String.fromCharCode(...bytes.subarray(0, 4));
  if (bytes.length < audioHeaderBytes || magic !== audioMagic) throw replyFault(`no 40-byte "${audioMagic}" header`);
  if (view.getUint16(4, true) !== audioVersion || view.getUint16(6, true) !== audioHeaderBytes) {
    throw replyFault("another version of the header");
  }
  const channels = view.getUint16(12, true);
  const trackBytes = view.getUint16(14, true);
  const frames = view.getUint32(16, true);
  const midiBytes = view.getUint32(20, true);
  const faultBytes = view.getUint32(24, true);
  const pcmAt = padded(audioHeaderBytes + trackBytes + midiBytes + faultBytes);
  if (pcmAt > bytes.length) throw replyFault("its sections run past its end");
  if (bytes.length - pcmAt !== channels * frames * 4) {
    throw replyFault(`${bytes.length - pcmAt} bytes of samples, ${channels * frames * 4} announced`);
  }
  const samples = new Float32Array(channels * frames);
  for (let i = 0; i < samples.length; ++i) samples[i] = view.getFloat32(pcmAt + 4 * i, true);
  let trackId: string;
  try {
    trackId = new TextDecoder("utf-8", { fatal: true }).decode(bytes.subarray(audioHeaderBytes, audioHeaderBytes + trackBytes));
  } catch {
    throw replyFault("its track id is not UTF-8");
  }
  const reply: AudioReply = {
    requestId: view.getUint32(8, true),
    trackId,
    channels,
    frames,
    sampleRate: view.getFloat64(32, true),
    samples,
  };
  const midiAt = audioHeaderBytes + trackBytes;
  if (midiBytes) reply.midi = section(bytes, midiAt, midiBytes, "MIDI") as MidiEvent[];
  if (faultBytes) reply.faults = section(bytes, midiAt + midiBytes, faultBytes, "faults") as BlockFault[];
  return reply;
}

/** Writes interleaved samples into one Float32Array per channel at start. */
export function deinterleave(samples: Float32Array, into: readonly Float32Array[], start: number): void {
  const count = into.length;
  const frames = samples.length / count;
  for (let c = 0; c < count; ++c) {
    const channel = into[c];
    for (let i = 0; i < frames; ++i) channel[start + i] = samples[i * count + c];
  }
}
