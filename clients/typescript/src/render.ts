// Renders a WAV file through a track: Node only (it reads and writes files).
import { readFileSync, writeFileSync } from "node:fs";

import type { ProcessOptions, ProcessedAudio, Track } from "./host.js";
import { readWav, writeWav } from "./wav.js";
import type { WavFormat } from "./wav.js";

export interface RenderOptions extends Pick<ProcessOptions, "onFault" | "onProgress" | "transport" | "parameters"> {
  /** Frames per request, 1 to 4096 (default 4096). */
  block?: number;
  /** The chain's reported tail (true, the default), none (false), or this many seconds in its place. */
  tail?: boolean | number;
  /** The written file's samples (default "float32"). */
  format?: WavFormat;
  /** Keep the chain's latency at the start (default false: it is taken off and the end rendered on). */
  keepLatency?: boolean;
}

/** Reads a WAV file, sends it through the track's chain and writes the result as a WAV file. */
export async function renderFile(track: Track, source: string, destination: string, options: RenderOptions = {}): Promise<ProcessedAudio> {
  const { channels, sampleRate } = readWav(readFileSync(source));
  const out = await track.process(channels, sampleRate, {
    block: options.block ?? 4096,
    tail: options.tail ?? true,
    onFault: options.onFault,
    onProgress: options.onProgress,
    transport: options.transport,
    parameters: options.parameters,
    removeLatency: !options.keepLatency,
  });
  writeFileSync(destination, writeWav(out, sampleRate, options.format));
  return out;
}
