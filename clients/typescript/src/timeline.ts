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
