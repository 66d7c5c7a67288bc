import { createConnection } from "node:net";

import { checkChannels, decodeBlock, encodeBlock, maxChannels } from "./audio.js";
import { choosePlugin } from "./catalogue.js";
import { QuorvalError } from "./errors.js";
import type {
  AudioProcessSuccess,
  CommandName,
  HostHelloSuccess,
  InsertListSuccess,
  Payloads,
  PluginListSuccess,
  PluginScanSuccess,
  Successes,
  TransportSyncSuccess,
  DeviceListSuccess,
  InsertParameterListSuccess,
  InsertPresetListSuccess,
} from "./protocol.js";
import type { Stream } from "./stream.js";
import { openStream } from "./stream-node.js";
import { SilenceEnd, blockEvents, sortEvents, transportAt } from "./timeline.js";
import type { MidiEvent, Transport } from "./timeline.js";
import { findToken, tokenFilePath } from "./token.js";

export type { MidiEvent, Transport };

export const defaultPort = 32145;
export const maxBlockFrames = 4096;

export type Plugin = PluginListSuccess["plugins"][number];
export type ScanFailure = NonNullable<PluginScanSuccess["failed"]>[number];
export type InsertEntry = InsertListSuccess["inserts"][number];
export type Parameter = InsertParameterListSuccess["parameters"][number];
export type Preset = InsertPresetListSuccess["presets"][number];
export type Device = DeviceListSuccess["devices"][number];
export type Fault = NonNullable<AudioProcessSuccess["faults"]>[number] & {
  /** The first frame of the first block that reported it. */
  readonly frame: number;
};

/** The plug-ins a scan found; failed holds the bundles it left out. */
export type Catalogue = Plugin[] & { failed: ScanFailure[] };
/**
 * Processed audio, one Float32Array per channel; faults lists the stopped
 * inserts it passed, midi the events the chain wrote (frames from the start;
 * empty when it wrote none).
 */
export type ProcessedAudio = Float32Array[] & { faults: Fault[]; midi: MidiEvent[] };

export interface HostOptions {
  /** The host's token; by default as the host finds it (environment, then token file). */
  token?: string;
  port?: number;
  /** Milliseconds one request may take. */
  timeout?: number;
}

export interface ProcessOptions {
  /** Frames per block, 1 to 4096 (default 512). */
  block?: number;
  /** Append the chain's reported tail (true), or this many seconds in its place (default false: none). */
  tail?: boolean | number;
  /** Called once per stopped insert the audio passed; a process warning is emitted too. */
  onFault?: (fault: Fault) => void;
  /** Events { frame, data } with frames counted from the start of the audio; each goes with the block that holds it. */
  midi?: readonly MidiEvent[];
  /** The song position at the first frame; later blocks get it moved on. */
  transport?: Transport;
  /** Called after each block with the frames done and the frames in all. */
  onProgress?: (done: number, total: number) => void;
  /** Without audio (null): the frames to render, silence in (for an instrument). */
  frames?: number;
  /** Without audio (null): 1 to 16 channels (default 2). */
  channels?: number;
  /** Parameter changes with frames counted from the start; each takes effect on its frame and stays. */
  parameters?: readonly ParameterChange[];
  /** Take the chain's reported latency off the start and render that much more at the end (default false). */
  removeLatency?: boolean;
}

/** A parameter (index or name) set to a normalised value from a frame on. */
export interface ParameterChange {
  slot: number;
  parameter: number | string;
  frame: number;
  value: number;
}

export interface PluginChoice {
  /** "VST3" or "LV2": only builds of that format. Without it, VST3 where a name has builds of both. */
  format?: string;
}

export const parameterNotFound = "Plug-in parameter not found.";

type Reply = Record<string, unknown> & { ok?: unknown; error?: unknown };

/** One Quorval Native Host. Every call is one request on a connection of its own. */
export class Host {
  readonly token: string;
  readonly port: number;
  readonly timeout: number;

  constructor(options: HostOptions = {}) {
    const token = options.token ?? findToken();
    if (!token) {
      const file = tokenFilePath();
      throw new QuorvalError("no access token: set QUORVAL_NATIVE_HOST_TOKEN" + (file ? " or put the token in " + file : ""));
    }
    this.token = token;
    this.port = options.port ?? defaultPort;
    this.timeout = options.timeout ?? 60000;
  }

  /** One raw request: the HTTP status and the reply object. */
  exchange(body: string, path = "/v1/command", method = "POST"): Promise<{ status: number; reply: Reply }> {
    const head =
      `${method} ${path} HTTP/1.1\r\nHost: 127.0.0.1:${this.port}\r\nAuthorization: Bearer ${this.token}\r\n` +
      `Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n`;
    return new Promise((resolve, reject) => {
      const chunks: Buffer[] = [];
      const socket = createConnection({ host: "127.0.0.1", port: this.port });
      const fail = (why: string) =>
        reject(new QuorvalError(`cannot reach Quorval Native Host on 127.0.0.1:${this.port}: ${why}`));
      socket.setTimeout(this.timeout, () => socket.destroy(new Error("no reply in time")));
      socket.on("error", (error) => fail(error.code ?? error.message));
      socket.on("connect", () => socket.write(head + body));
      socket.on("data", (chunk) => chunks.push(chunk));
      socket.on("end", () => {
        const response = Buffer.concat(chunks);
        const split = response.indexOf("\r\n\r\n");
        const status = Number(/^HTTP\/1\.[01] (\d{3}) /.exec(response.toString("latin1", 0, 16))?.[1]);
        if (split < 0 || !status) return fail("the reply is not HTTP");
        let reply: unknown;
        try {
          reply = JSON.parse(response.subarray(split + 4).toString("utf8"));
        } catch {
          return reject(new QuorvalError("the host's reply is not JSON", { status }));
        }
        if (typeof reply !== "object" || reply === null || Array.isArray(reply)) {
          return reject(new QuorvalError("the host's reply is not an object", { status }));
        }
        resolve({ status, reply: reply as Reply });
      });
    });
  }

  /**
   * A stream session: commands and raw float32 blocks on one connection,
   * pipelined (see Stream). Under Node it needs the ws package.
   */
  stream(): Promise<Stream> {
    return openStream(this.token, this.port, this.timeout);
  }

  /** Sends one command; rejects with QuorvalError for a refused request or "ok": false. */
  async send<C extends CommandName>(command: C, payload?: Payloads[C]): Promise<Successes[C]> {
    const body = JSON.stringify(payload === undefined ? { command } : { command, payload });
    const { status, reply } = await this.exchange(body);
    if (status !== 200 || reply.ok !== true) {
      const error = typeof reply.error === "string" ? reply.error : `${command} failed: ${JSON.stringify(reply)}`;
      throw new QuorvalError(error, { status, reply, command });
    }
    return reply as unknown as Successes[C];
  }

  /**
   * One block of each of several tracks in one request, run by the host in
   * parallel (audio.processTracks). Every block has the same frame count (1 to
   * 4096). Resolves with the processed blocks by track id, in the given order,
   * each with its track's faults. When a track's block fails, every other
   * track has still run; the QuorvalError carries the host's text and the
   * track's id in .track. sidechains maps a track id to the slot that hears
   * another track of this request on its side-chain input (sources run first).
   */
  async processTracks(
    blocks: Iterable<[string, readonly Float32Array[] | Float32Array]>,
    sampleRate: number,
    sidechains: ReadonlyMap<string, { slot: number; fromTrack: string }> = new Map(),
  ): Promise<Map<string, ProcessedAudio>> {
    const sources = [...blocks].map(([trackId, audio]) => [trackId, checkChannels(audio)] as const);
    const lengths = new Set(sources.map(([, channels]) => channels[0].length));
    if (lengths.size > 1) throw new RangeError("every track's block must have the same number of frames");
    const frames = lengths.size ? [...lengths][0] : 1;
    if (frames < 1 || frames > maxBlockFrames) throw new RangeError(`a block must be 1 to ${maxBlockFrames} frames, not ${frames}`);
    const reply = await this.send("audio.processTracks", {
      sampleRate,
      samples: frames,
      tracks: sources.map(([trackId, channels]) => ({
        trackId,
        channels: channels.length,
        audio: encodeBlock(channels, 0, frames),
        ...(sidechains.has(trackId) ? { sidechain: sidechains.get(trackId)! } : {}),
      })),
    });
    const out = new Map<string, ProcessedAudio>();
    sources.forEach(([trackId, channels], index) => {
      const entry = reply.tracks[index] as AudioProcessSuccess | { ok: false; error: string };
      if (entry.ok !== true) {
        throw Object.assign(new QuorvalError(entry.error, { reply: entry, command: "audio.processTracks" }), { track: trackId });
      }
      const audio = channels.map(() => new Float32Array(frames));
      decodeBlock(entry.audio, audio, 0, frames);
      const faults: Fault[] = (entry.faults ?? []).map((fault) => ({ ...fault, frame: 0 }));
      for (const fault of faults) {
        process.emitWarning(`track ${trackId} slot ${fault.slot} from frame 0: ${fault.error}`, "QuorvalFaultWarning");
      }
      out.set(trackId, Object.assign(audio, { faults, midi: (entry.midi ?? []).map((e) => ({ frame: e.frame, data: [...e.data] })) }));
    });
    return out;
  }

  hello(): Promise<HostHelloSuccess> {
    return this.send("host.hello");
  }

  sync(): Promise<TransportSyncSuccess> {
    return this.send("transport.sync");
  }

  /**
   * Scans the standard VST3 folders and, on Linux, the LV2 folders (LV2_PATH,
   * else the standard ones); bundles left out are in .failed and emitted as warnings.
   */
  async scan(): Promise<Catalogue> {
    const reply = await this.send("plugin.scan");
    const failed = [...(reply.failed ?? [])];
    for (const failure of failed) process.emitWarning(`${failure.file}: ${failure.error}`, "QuorvalScanWarning");
    return Object.assign([...reply.plugins], { failed });
  }

  async plugins(): Promise<Plugin[]> {
    return [...(await this.send("plugin.list")).plugins];
  }

  async devices(): Promise<Device[]> {
    return [...(await this.send("device.list")).devices];
  }

  async selectDevice(name: string): Promise<string> {
    return (await this.send("device.select", { name })).device;
  }

  /** Every insert of one track, or of every track, in track then slot order. */
  async inserts(track?: string): Promise<InsertEntry[]> {
    return [...(await this.send("insert.list", track === undefined ? undefined : { trackId: track })).inserts];
  }

  track(id: string): Track {
    return new Track(this, id);
  }

  /**
   * A catalogue entry by id, or by name (case does not matter) and, when given,
   * format; a name with builds of several formats gives its VST3 one. When no
   * single entry fits, the QuorvalError lists the candidates as
   * "id (format, path)" (also in .candidates).
   */
  async findPlugin(plugin: string | Plugin, options: PluginChoice = {}): Promise<Plugin> {
    if (typeof plugin !== "string") return plugin;
    return choosePlugin(await this.plugins(), plugin, options.format);
  }
}

export class Track {
  /** Faults of the last process call. */
  faults: Fault[] = [];

  constructor(readonly host: Host, readonly id: string) {
    if (!id) throw new RangeError("a track needs a name");
  }

  /**
   * Loads a plug-in (id, name or catalogue entry; format picks among builds of
   * one name, VST3 by default) into a slot, in a worker process of its own
   * unless isolation is null.
   */
  async insert(slot: number, plugin: string | Plugin, options: { isolation?: "process" | "none" | null } & PluginChoice = {}): Promise<Insert> {
    const entry = await this.host.findPlugin(plugin, options);
    const isolation = options.isolation === undefined ? "process" : options.isolation;
    const reply = await this.host.send("insert.create", {
      trackId: this.id,
      slot,
      pluginId: entry.id,
      ...(isolation === null ? {} : { isolation }),
    });
    return new Insert(this, slot, reply.insertId, reply.name, reply.manufacturer, entry);
  }

  /** The insert in a slot, as insert.list shows it. */
  async get(slot: number): Promise<Insert> {
    const entry = (await this.inserts()).find((e) => e.slot === slot);
    if (!entry) throw new QuorvalError("Insert not found.");
    return new Insert(this, slot, entry.insertId, entry.name, entry.manufacturer);
  }

  inserts(): Promise<InsertEntry[]> {
    return this.host.inserts(this.id);
  }

  /** Removes the insert in a slot; false when the slot was empty. */
  async remove(slot: number): Promise<boolean> {
    try {
      return (await this.host.send("insert.remove", { trackId: this.id, slot })).removed;
    } catch (e) {
      if (e instanceof QuorvalError && e.reply?.removed === false) return false;
      throw e;
    }
  }

  /** The chain's tail: the sum of its active inserts' tails; -1 when one is endless. */
  async tailSeconds(): Promise<number> {
    let total = 0;
    for (const entry of await this.inserts()) {
      if (entry.bypassed) continue;
      if (entry.tailSeconds < 0) return -1;
      total += entry.tailSeconds;
    }
    return total;
  }

  /** The chain's latency: the sum of its active inserts' reported latencies, in frames. */
  async latencyFrames(): Promise<number> {
    let total = 0;
    for (const entry of await this.inserts()) if (!entry.bypassed) total += Math.max(0, entry.latencySamples ?? 0);
    return total;
  }

  /**
   * Frames to append for a tail option: the chain's reported tail for true
   * (`reported` seconds when the caller has asked already), seconds for a number.
   */
  async tailFrames(tail: boolean | number | undefined, sampleRate: number, reported?: number): Promise<number> {
    if (tail === undefined || tail === false) return 0;
    let seconds: number;
    if (tail === true) {
      seconds = reported ?? (await this.tailSeconds());
      if (seconds < 0) {
        process.emitWarning(`an insert on track ${this.id} reports an endless tail; nothing is appended`, "QuorvalTailWarning");
        return 0;
      }
    } else {
      if (!Number.isFinite(tail) || tail < 0) throw new RangeError(`tail is a number of seconds from 0, not ${tail}`);
      seconds = tail;
    }
    return sampleRate > 0 ? Math.ceil(seconds * sampleRate) : 0;
  }

  /**
   * Sends audio of any length through the chain in blocks (in order) and
   * resolves with all of it; tail: true appends the chain's reported tail, a
   * number that many seconds instead. audio null sends silence (options.frames
   * long) for an instrument. MIDI events and the transport go with the blocks
   * they belong to; onProgress follows block by block. With MIDI, tail true
   * and a chain that reports no tail, the blocks go on past the given frames
   * until the output has been below -80 dBFS (peak 1e-4) for 0.1 s, at most
   * 30 s more, so a note's release is kept (onProgress's total is then the
   * most it can be; its last call has done equal to total). A stopped isolated
   * insert passes the audio through: each such fault is emitted as a process
   * warning, passed to onFault and listed in .faults.
   */
  async process(audio: readonly Float32Array[] | Float32Array | null, sampleRate: number, options: ProcessOptions = {}): Promise<ProcessedAudio> {
    const block = options.block ?? 512;
    if (!Number.isInteger(block) || block < 1 || block > maxBlockFrames) {
      throw new RangeError(`block must be 1 to ${maxBlockFrames} frames, not ${block}`);
    }
    let channels: Float32Array[] | null = null;
    let count: number;
    let length: number;
    if (audio === null) {
      const frames = options.frames;
      count = options.channels ?? 2;
      if (frames === undefined || !Number.isInteger(frames) || frames < 0 || !Number.isInteger(count) || count < 1 || count > maxChannels) {
        throw new RangeError(`without audio, give frames (0 or more) and channels (1 to ${maxChannels})`);
      }
      length = frames;
    } else {
      channels = checkChannels(audio);
      count = channels.length;
      length = channels[0].length;
    }
    let untilSilent: SilenceEnd | undefined;
    let reported: number | undefined;
    if (options.tail === true) {
      reported = await this.tailSeconds();
      if (reported === 0 && options.midi?.length && sampleRate > 0) untilSilent = new SilenceEnd(sampleRate);
    }
    let total = untilSilent ? length + untilSilent.limit : length + (await this.tailFrames(options.tail, sampleRate, reported));
    const events = sortEvents(options.midi, untilSilent ? length : total);
    const latency = options.removeLatency ? await this.latencyFrames() : 0;
    total += latency;
    const changes = [...(options.parameters ?? [])].sort((a, b) => a.frame - b.frame);
    let nextChange = 0;
    let out = Array.from({ length: count }, () => new Float32Array(untilSilent ? length : total));
    const faults: Fault[] = [];
    const returned: MidiEvent[] = [];
    const seen = new Set<string>();
    for (let start = 0; start < total; ) {
      let frames = Math.min(block, total - start);
      const midi = events.length ? blockEvents(events, start, frames) : [];
      const transport = transportAt(options.transport, start, sampleRate);
      const parameters: ParameterChange[] = [];
      for (; nextChange < changes.length && changes[nextChange].frame < start + frames; ++nextChange) {
        parameters.push({ ...changes[nextChange], frame: Math.max(0, changes[nextChange].frame - start) });
      }
      const reply = await this.host.send("audio.process", {
        trackId: this.id,
        sampleRate,
        channels: count,
        samples: frames,
        ...(channels ? { audio: encodeBlock(channels, start, frames) } : {}),
        ...(midi.length ? { midi } : {}),
        ...(transport ? { transport } : {}),
        ...(parameters.length ? { parameters } : {}),
      });
      if (reply.channels !== count || reply.samples !== frames) {
        throw new QuorvalError("a block came back in another shape than it was sent", { command: "audio.process" });
      }
      if (start + frames > out[0].length) {
        // A render that goes on until silent.
        const size = Math.max(start + frames, 2 * out[0].length);
        out = out.map((c) => {
          const grown = new Float32Array(size);
          grown.set(c);
          return grown;
        });
      }
      decodeBlock(reply.audio, out, start, frames);
      for (const event of reply.midi ?? []) returned.push({ frame: start + event.frame, data: [...event.data] });
      for (const fault of reply.faults ?? []) {
        const key = `${fault.slot}\n${fault.error}`;
        if (!seen.has(key)) {
          seen.add(key);
          faults.push({ ...fault, frame: start });
        }
      }
      if (untilSilent && start + frames > length) {
        const past = Math.max(start, length);
        const keep = untilSilent.feed(out, past, start + frames);
        if (untilSilent.finished) {
          total = past + keep;
          frames = total - start;
        }
      }
      start += frames;
      options.onProgress?.(start, total);
    }
    if (out[0].length !== total || latency > 0) out = out.map((c) => c.slice(latency, total));
    const kept = returned
      .filter((event) => event.frame >= latency && event.frame < total)
      .map((event) => ({ ...event, frame: event.frame - latency }));
    this.faults = faults;
    for (const fault of faults) {
      process.emitWarning(`track ${this.id} slot ${fault.slot} from frame ${fault.frame}: ${fault.error}`, "QuorvalFaultWarning");
      options.onFault?.(fault);
    }
    return Object.assign(out, { faults, midi: kept });
  }
}

export class Insert {
  constructor(
    readonly track: Track,
    readonly slot: number,
    readonly id: string,
    readonly name: string,
    readonly manufacturer: string,
    /** The catalogue entry it was made from, when this client made it. */
    readonly plugin?: Plugin,
  ) {}

  private send<C extends "insert.parameter.list" | "insert.state.save" | "editor.open">(command: C): Promise<Successes[C]> {
    return this.track.host.send(command, { trackId: this.track.id, slot: this.slot });
  }

  /** This slot's insert.list entry (with "stopped" once an isolated insert stopped). */
  async info(): Promise<InsertEntry> {
    const entry = (await this.track.inserts()).find((e) => e.slot === this.slot);
    if (!entry) throw new QuorvalError("Insert not found.");
    return entry;
  }

  async parameters(): Promise<Parameter[]> {
    return [...(await this.send("insert.parameter.list")).parameters];
  }

  /**
   * Sets a parameter (index or name): a number is a normalised value from 0 to
   * 1, a string the value as the plug-in shows it ("-18 dB", "D", "On"), which
   * the host converts. Resolves with the normalised value set. An unknown
   * parameter rejects with the host's text in .error and the insert's
   * parameter names in the message and in .parameters.
   */
  async set(parameter: number | string, value: number | string): Promise<number> {
    if (typeof value !== "number" && typeof value !== "string") {
      throw new TypeError("value is a number from 0 to 1 or the text the plug-in shows");
    }
    if (typeof value === "number") return (await this.setWith(parameter, { value })).value;
    // The current value goes along: a host that predates "text" sets that
    // (nothing changes) and answers without "display", which is refused here.
    const listed = await this.parameters();
    const current = findParameter(listed, parameter);
    const reply = await this.setWith(parameter, { text: value, ...(current ? { value: current.value } : {}) }, listed);
    if (!("display" in reply)) {
      throw new QuorvalError("This host does not take parameter values as text (it is older than this client); nothing was changed.", {
        reply: reply as Record<string, unknown>,
        command: "insert.parameter.set",
      });
    }
    return reply.value;
  }

  private async setWith(parameter: number | string, given: { value?: number; text?: string }, listed?: Parameter[]) {
    // Built against schemas that may predate "text": the host reads it either way.
    const payload = { trackId: this.track.id, slot: this.slot, parameter, ...given } as Payloads["insert.parameter.set"];
    try {
      return await this.track.host.send("insert.parameter.set", payload);
    } catch (e) {
      if (!(e instanceof QuorvalError) || e.error !== parameterNotFound) throw e;
      let names: string[];
      try {
        names = (listed ?? (await this.parameters())).map((p) => p.name);
      } catch {
        throw e;
      }
      throw Object.assign(
        new QuorvalError(e.error, { status: e.status, reply: e.reply, command: e.command }),
        { message: `${e.error} ${this.name} has no parameter "${parameter}"; its parameters: ${names.join(", ")}`, parameters: names },
      );
    }
  }

  async state(): Promise<string> {
    return (await this.send("insert.state.save")).state;
  }

  async restore(state: string): Promise<void> {
    await this.track.host.send("insert.state.restore", { trackId: this.track.id, slot: this.slot, state });
  }

  /**
   * The plug-in's presets: its programs and, for a VST3, the .vstpreset files
   * in its preset folders; each { id, name, kind: "program" | "file" }, with
   * category for a file in a subfolder.
   */
  async presets(): Promise<Preset[]> {
    return [...(await this.track.host.send("insert.preset.list", { trackId: this.track.id, slot: this.slot })).presets];
  }

  /**
   * Sets the plug-in to a preset, given by its id ("program:2",
   * "file:Bass/Fat.vstpreset") or its exact name. Resolves with its name.
   */
  async loadPreset(preset: string): Promise<string> {
    const presetId = findPresetId(await this.presets(), preset);
    return (await this.track.host.send("insert.preset.load", { trackId: this.track.id, slot: this.slot, presetId })).name;
  }

  /** The plug-in's state as the bytes of a .vstpreset file (VST3 plug-ins). */
  async exportPreset(): Promise<Uint8Array> {
    const reply = await this.track.host.send("insert.preset.export", { trackId: this.track.id, slot: this.slot });
    return new Uint8Array(Buffer.from(reply.preset, "base64"));
  }

  /** Gives the plug-in a .vstpreset file's bytes (VST3 plug-ins). */
  async importPreset(data: Uint8Array): Promise<void> {
    const preset = Buffer.from(data).toString("base64");
    await this.track.host.send("insert.preset.import", { trackId: this.track.id, slot: this.slot, preset });
  }

  async bypass(bypassed = true): Promise<boolean> {
    return (await this.track.host.send("insert.bypass", { trackId: this.track.id, slot: this.slot, bypassed })).bypassed;
  }

  async openEditor(): Promise<void> {
    await this.send("editor.open");
  }

  remove(): Promise<boolean> {
    return this.track.remove(this.slot);
  }
}

/** The parameter the host would take `parameter` for: an index (a number or a text of digits), else a name (case does not matter). */
/**
 * An id of the list as it is, else the id of the one preset of that exact
 * name; the text itself when nothing matches (the host then answers "Preset
 * not found.").
 */
function findPresetId(presets: Preset[], preset: string): string {
  if (presets.some((p) => p.id === preset)) return preset;
  const named = presets.filter((p) => p.name === preset).map((p) => p.id);
  if (named.length > 1) throw new QuorvalError(`Several presets are named "${preset}": use one of their ids, ${named.join(", ")}.`);
  return named[0] ?? preset;
}

function findParameter(listed: readonly Parameter[], parameter: number | string): Parameter | undefined {
  if (typeof parameter === "number" || /^\d+$/.test(parameter)) return listed.find((p) => p.index === Number(parameter));
  return listed.find((p) => p.name.toLowerCase() === parameter.toLowerCase());
}
