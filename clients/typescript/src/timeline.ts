// What each block of a long process call carries: its share of the MIDI
// events (given in frames from the start of the whole audio) and the song
// position at its first frame.
import type { AudioProcessPayload } from "./protocol.js";

export type MidiEvent = NonNullable<AudioProcessPayload["midi"]>[number];
export type Transport = NonNullable<AudioProcessPayload["transport"]>;

/** The events in frame order (equal frames keep their order); RangeError for one the audio cannot hold. */
export function sortEvents(midi: readonly MidiEvent[] | undefined, totalFrames: number): MidiEvent[] {
  const events = (midi ?? []).map((event, index) => {
    if (typeof event !== "object" || event === null || !Array.isArray(event.data)) {
      throw new RangeError(`MIDI event ${index} is not { frame, data: [bytes] }`);
    }
    if (!Number.isInteger(event.frame) || event.frame < 0 || event.frame >= totalFrames) {
      throw new RangeError(`MIDI event ${index}: frame ${event.frame} is not within the audio's ${totalFrames} frames`);
    }
    return { frame: event.frame, data: [...event.data] };
  });
  // Array.prototype.sort is stable.
  return events.sort((a, b) => a.frame - b.frame);
}

/** The block [start, start + frames)'s events, frames counted from its start. */
export function blockEvents(events: readonly MidiEvent[], start: number, frames: number): MidiEvent[] {
  let first = lowerBound(events, start);
  const out: MidiEvent[] = [];
  for (; first < events.length && events[first].frame < start + frames; ++first) {
    out.push({ frame: events[first].frame - start, data: events[first].data });
  }
  return out;
}

function lowerBound(events: readonly MidiEvent[], frame: number): number {
  let low = 0;
  let high = events.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (events[middle].frame < frame) low = middle + 1;
    else high = middle;
  }
  return low;
}

/**
 * The transport for a block `start` frames after the first: a playing song
 * has moved on by that much, in samples and (when given) in quarter notes.
 */
export function transportAt(transport: Transport | undefined, start: number, sampleRate: number): Transport | undefined {
  if (transport === undefined) return undefined;
  if (transport.playing === false || start === 0 || sampleRate <= 0) return { ...transport };
  const moved: { -readonly [K in keyof Transport]: Transport[K] } = { ...transport };
  moved.positionSamples = (transport.positionSamples ?? 0) + start;
  if (transport.ppqPosition !== undefined) {
    const ppq = transport.ppqPosition + ((start / sampleRate) * (transport.bpm ?? 120)) / 60;
    moved.ppqPosition = ppq;
    if (transport.barStartPpq !== undefined) {
      const [numerator, denominator] = transport.timeSignature ?? [4, 4];
      const bar = (numerator * 4) / denominator;
      moved.barStartPpq = transport.barStartPpq + Math.floor((ppq - transport.barStartPpq) / bar + 1e-9) * bar;
    }
  }
  return moved;
}

// A render of MIDI through a chain that reports no tail goes on after the
// given frames until the output has been below -80 dBFS for 0.1 s (so an
// instrument's release is not cut off), at most 30 s more.
export const silencePeak = 1e-4;
export const silenceSeconds = 0.1;
export const silenceLimitSeconds = 30;

/** Watches the frames past the given ones; finished once quiet long enough. */
export class SilenceEnd {
  readonly needed: number;
  readonly limit: number;
  finished = false;
  private run = 0;
  private seen = 0;

  constructor(sampleRate: number) {
    this.needed = Math.max(1, Math.ceil(silenceSeconds * sampleRate));
    this.limit = Math.ceil(silenceLimitSeconds * sampleRate);
  }

  /** Takes the channels' frames [start, end); answers how many of them to keep. */
  feed(channels: readonly Float32Array[], start: number, end: number): number {
    for (let i = start; i < end; ++i) {
      this.seen += 1;
      this.run = channels.every((c) => Math.abs(c[i]) < silencePeak) ? this.run + 1 : 0;
      if (this.run >= this.needed || this.seen >= this.limit) {
        this.finished = true;
        return i + 1 - start;
      }
    }
    return end - start;
  }
}
