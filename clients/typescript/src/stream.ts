// A stream session (GET /v1/stream): one WebSocket that carries any number
// of commands and audio blocks, answered in the order they were sent. Written
// against the browser's WebSocket interface, which Node's ws package also
// has, so that it runs in both; how the socket is opened (token in a header
// or in a subprotocol) is up to stream-node.ts and browser.ts.
import { checkChannels } from "./audio.js";
import { decodeAudioMessage, deinterleave, encodeAudioMessage } from "./audioframe.js";
import type { AudioReply, BlockFault } from "./audioframe.js";
import { QuorvalError } from "./errors.js";
import type { CommandName, Payloads, Successes } from "./protocol.js";
import { blockEvents, sortEvents, transportAt } from "./timeline.js";
import type { MidiEvent, Transport } from "./timeline.js";

/** What the session needs of a WebSocket: the browser's, or Node's ws. */
export interface WebSocketLike {
  binaryType: string;
  readonly readyState: number;
  readonly protocol: string;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: { code: number; reason: string }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  send(data: string | ArrayBuffer | Uint8Array): void;
  close(code?: number, reason?: string): void;
}

export const maxStreamBlockFrames = 4096;
const openState = 1;

type Reply = Record<string, unknown>;

/** A block the host sent back: one Float32Array per channel. */
export type ProcessedBlock = Float32Array[] & {
  /** The events the chain wrote, frames from the block's start. */
  midi: MidiEvent[];
  faults: BlockFault[];
  sampleRate: number;
};

/** Audio of any length through the stream: as ProcessedBlock, frames from the start; each fault with the first frame of the first block that reported it. */
export type StreamedAudio = Float32Array[] & { midi: MidiEvent[]; faults: Array<BlockFault & { frame: number }> };

export interface BlockOptions {
  /** Events { frame, data }, frames from the block's start. */
  midi?: readonly MidiEvent[];
  transport?: Transport;
}

export interface StreamProcessOptions {
  /** Frames per block, 1 to 4096 (default 512). */
  block?: number;
  /** Blocks sent before the first reply is waited for (default 8). */
  ahead?: number;
  /** Events { frame, data } with frames counted from the start of the audio; each goes with the block that holds it. */
  midi?: readonly MidiEvent[];
  /** The song position at the first frame; later blocks get it moved on. */
  transport?: Transport;
  /** Called after each block with the frames done and the frames in all. */
  onProgress?: (done: number, total: number) => void;
  /** Without audio (null): the frames to render, silence in (for an instrument). */
  frames?: number;
  /** Without audio (null): 1 or 2 channels (default 2). */
  channels?: 1 | 2;
}

interface Pending {
  id: number;
  command: string;
  binary: boolean;
  resolve(reply: Reply | AudioReply): void;
  reject(error: QuorvalError): void;
}

function failure(reply: Reply, command: string): QuorvalError {
  const error = typeof reply.error === "string" ? reply.error : `${command} failed: ${JSON.stringify(reply)}`;
  return new QuorvalError(error, { reply, command });
}

/**
 * Commands and blocks on one connection. Calls need not wait for each other:
 * several may be on their way at once (pipelining) and their promises settle
 * in the order the calls were made. Refusals reject with QuorvalError as
 * Host.send's do (.error, .reply, .command; no .status: a session has one
 * HTTP status, at its start).
 *
 *   const stream = await host.stream();           // in a page: await connect(token)
 *   await stream.send("host.hello");
 *   const out = await stream.process("vocal", [left, right], 48000, { block: 128 });
 *   await stream.close();
 */
export class Stream {
  private nextId = 1;
  private readonly waiting: Pending[] = [];
  private ended?: QuorvalError;
  private closing = false;
  private readonly closed: Promise<void>;
  private readonly idle: Array<() => void> = [];
  private timer: unknown;

  /**
   * Takes an open socket. timeout: milliseconds the session may go without a
   * reply while requests wait, before it counts as lost (default 60000).
   */
  constructor(private readonly socket: WebSocketLike, readonly timeout = 60000) {
    if (socket.readyState !== openState) throw new QuorvalError("the stream's socket is not open");
    socket.binaryType = "arraybuffer";
    socket.onmessage = (event) => this.received(event.data);
    socket.onerror = () => {};
    this.closed = new Promise((resolve) => {
      socket.onclose = (event) => {
        this.end(`the host closed the stream session (${event.code}${event.reason ? " " + event.reason : ""})`);
        resolve();
      };
    });
  }

  /** The reply object of one command as the host gave it (without its id), "ok": false included. */
  request<C extends CommandName>(command: C, payload?: Payloads[C]): Promise<Reply> {
    return this.submit(command, false, (id) =>
      JSON.stringify(payload === undefined ? { id, command } : { id, command, payload }),
    ) as Promise<Reply>;
  }

  /** Sends one command; rejects with QuorvalError for "ok": false. */
  async send<C extends CommandName>(command: C, payload?: Payloads[C]): Promise<Successes[C]> {
    const reply = await this.request(command, payload);
    if (reply.ok !== true) throw failure(reply, command);
    return reply as unknown as Successes[C];
  }

  /**
   * One audio.process block over a binary message (raw float32, no base64):
   * one Float32Array per channel (or one for mono), 1 to 4096 frames; audio
   * null with frames and channels sends silence in. Rejects with the host's
   * text for a refused block.
   */
  async processBlock(
    trackId: string,
    audio: readonly Float32Array[] | Float32Array | null,
    sampleRate: number,
    options: BlockOptions & { frames?: number; channels?: 1 | 2; start?: number } = {},
  ): Promise<ProcessedBlock> {
    const channels = audio === null ? null : checkChannels(audio);
    const count = channels ? channels.length : options.channels ?? 2;
    const frames = options.frames ?? (channels ? channels[0].length - (options.start ?? 0) : NaN);
    if (!Number.isInteger(frames) || frames < 1 || frames > maxStreamBlockFrames) {
      throw new RangeError(`a block must be 1 to ${maxStreamBlockFrames} frames, not ${frames}`);
    }
    const reply = (await this.submit("audio.process", true, (requestId) =>
      encodeAudioMessage({
        requestId,
        trackId,
        channels: count as 1 | 2,
        frames,
        sampleRate,
        audio: channels,
        start: options.start,
        midi: options.midi,
        transport: options.transport,
      }),
    )) as AudioReply;
    const out = Array.from({ length: reply.channels }, () => new Float32Array(reply.frames));
    deinterleave(reply.samples, out, 0);
    return Object.assign(out, {
      midi: reply.midi ?? [],
      faults: reply.faults ?? [],
      sampleRate: reply.sampleRate,
    });
  }

  /**
   * Audio of any length through a track's chain in blocks, `ahead` of them on
   * their way at once, each track's blocks processed in order; resolves with
   * all of it. MIDI events and the transport go with the blocks they belong
   * to. When a block is refused, the blocks already sent are still answered
   * before the promise rejects.
   */
  async process(
    trackId: string,
    audio: readonly Float32Array[] | Float32Array | null,
    sampleRate: number,
    options: StreamProcessOptions = {},
  ): Promise<StreamedAudio> {
    const block = options.block ?? 512;
    const ahead = options.ahead ?? 8;
    if (!Number.isInteger(block) || block < 1 || block > maxStreamBlockFrames) {
      throw new RangeError(`block must be 1 to ${maxStreamBlockFrames} frames, not ${block}`);
    }
    if (!Number.isInteger(ahead) || ahead < 1) throw new RangeError(`ahead is 1 or more blocks, not ${ahead}`);
    const channels = audio === null ? null : checkChannels(audio);
    const count = channels ? channels.length : options.channels ?? 2;
    const total = channels ? channels[0].length : options.frames ?? -1;
    if (!Number.isInteger(total) || total < 0 || (count !== 1 && count !== 2)) {
      throw new RangeError("without audio, give frames (0 or more) and channels (1 or 2)");
    }
    const events = sortEvents(options.midi, total);
    const out = Array.from({ length: count }, () => new Float32Array(total));
    const midi: MidiEvent[] = [];
    const faults: Array<BlockFault & { frame: number }> = [];
    const seen = new Set<string>();
    const starts: number[] = [];
    for (let start = 0; start < total; start += block) starts.push(start);
    const inFlight: Array<Promise<ProcessedBlock>> = [];
    const sendBlock = (start: number) => {
      const frames = Math.min(block, total - start);
      const sent = this.processBlock(trackId, channels, sampleRate, {
        start,
        frames,
        channels: count as 1 | 2,
        midi: events.length ? blockEvents(events, start, frames) : undefined,
        transport: transportAt(options.transport, start, sampleRate),
      });
      // Settled later, in order; a rejection is not unhandled meanwhile.
      sent.catch(() => {});
      inFlight.push(sent);
    };
    let next = 0;
    for (const start of starts) {
      while (next < starts.length && inFlight.length < ahead) sendBlock(starts[next++]);
      let reply: ProcessedBlock;
      try {
        reply = await (inFlight.shift() as Promise<ProcessedBlock>);
      } catch (e) {
        await Promise.allSettled(inFlight);
        throw e;
      }
      const frames = Math.min(block, total - start);
      if (reply.length !== count || reply[0].length !== frames) {
        throw new QuorvalError("a block came back in another shape than it was sent", { command: "audio.process" });
      }
      reply.forEach((channel, c) => out[c].set(channel, start));
      for (const event of reply.midi) midi.push({ frame: start + event.frame, data: [...event.data] });
      for (const fault of reply.faults) {
        const key = `${fault.slot}\n${fault.error}`;
        if (!seen.has(key)) {
          seen.add(key);
          faults.push({ ...fault, frame: start });
        }
      }
      options.onProgress?.(start + frames, total);
    }
    return Object.assign(out, { midi, faults });
  }

  /** Ends the session once the host has answered everything sent before; later calls reject. */
  async close(code = 1000): Promise<void> {
    this.closing = true;
    // A browser drops what arrives after its close(): the replies come first.
    while (this.waiting.length && !this.ended) await new Promise<void>((resolve) => this.idle.push(resolve));
    if (this.socket.readyState === openState) this.socket.close(code);
    await this.closed;
  }

  /** Resolves once the session has ended, by either side. */
  get finished(): Promise<void> {
    return this.closed;
  }

  private submit(command: string, binary: boolean, message: (id: number) => string | Uint8Array): Promise<Reply | AudioReply> {
    if (this.ended) return Promise.reject(this.ended);
    if (this.closing || this.socket.readyState !== openState) return Promise.reject(new QuorvalError("the stream session is closing"));
    const id = this.nextId;
    this.nextId = this.nextId === 0xffffffff ? 1 : this.nextId + 1;
    // Encoding may throw (a RangeError for a bad block): nothing is sent then.
    const data = message(id);
    return new Promise((resolve, reject) => {
      this.waiting.push({ id, command, binary, resolve, reject });
      this.socket.send(data);
      if (this.waiting.length === 1) this.arm();
    });
  }

  private received(data: unknown): void {
    const pending = this.waiting.shift();
    if (!pending) return this.lost("the host sent a message nothing asked for");
    let id: unknown;
    let reply: Reply | AudioReply;
    try {
      if (typeof data === "string") {
        const parsed = JSON.parse(data) as unknown;
        if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) throw new Error();
        ({ id, ...reply } = parsed as Reply);
      } else if (data instanceof ArrayBuffer && pending.binary) {
        reply = decodeAudioMessage(data);
        id = reply.requestId;
      } else {
        throw new Error();
      }
    } catch (e) {
      this.waiting.unshift(pending);
      const why = typeof data === "string" ? "the host's reply is not a JSON object" : `the host answered ${pending.command} with binary data`;
      return this.lost(e instanceof QuorvalError ? e.error : why);
    }
    if (id !== pending.id) {
      this.waiting.unshift(pending);
      return this.lost(`the host answered request ${JSON.stringify(id)} where ${pending.id} was due`);
    }
    this.arm();
    if (!this.waiting.length) this.wake();
    if (typeof data === "string" && pending.binary && (reply as Reply).ok === true) {
      return pending.reject(new QuorvalError("the host answered a block with text", { reply: reply as Reply, command: pending.command }));
    }
    if (typeof data === "string" && pending.binary) return pending.reject(failure(reply as Reply, pending.command));
    pending.resolve(reply);
  }

  // One timer, for the oldest request: replies come in order, so a later one
  // cannot come while it is missing.
  private arm(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    if (this.waiting.length && !this.ended) {
      this.timer = setTimeout(() => this.lost(`no reply in ${this.timeout} ms`), this.timeout);
    }
  }

  private lost(why: string): void {
    this.end(`the stream session is lost: ${why}`);
    this.socket.close(1000);
  }

  private end(why: string): void {
    clearTimeout(this.timer);
    this.ended ??= new QuorvalError(why);
    for (const pending of this.waiting.splice(0)) pending.reject(this.ended);
    this.wake();
  }

  private wake(): void {
    for (const resolve of this.idle.splice(0)) resolve();
  }
}
