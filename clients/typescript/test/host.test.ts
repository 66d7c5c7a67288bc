// The client against the real host that tests/clients/hostenv.py starts.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { afterEach, before, describe, it } from "node:test";

import { Host, QuorvalError } from "../src/index.js";
import type { Catalogue, Plugin } from "../src/index.js";
import { renderFile } from "../src/render.js";
import { readWav, writeWav } from "../src/wav.js";
import { streamSessionTests } from "./stream-session.js";

const env = process.env;
const live = env.QUORVAL_TEST_TOKEN !== undefined;
const rate = 48000;

function rejectsWith(promise: Promise<unknown>, error: string, status = 200): Promise<void> {
  return assert.rejects(promise, (e: unknown) => {
    assert.ok(e instanceof QuorvalError, String(e));
    assert.deepEqual({ status: e.status, error: e.error }, { status, error });
    return true;
  });
}

function plain(audio: Float32Array[]): number[][] {
  return audio.map((channel) => [...channel]);
}

function collectWarnings(): { names: string[]; messages: string[]; stop(): void } {
  const names: string[] = [];
  const messages: string[] = [];
  const listener = (warning: Error & { name: string }) => {
    names.push(warning.name);
    messages.push(warning.message);
  };
  process.on("warning", listener);
  return { names, messages, stop: () => process.off("warning", listener) };
}

// Warnings reach listeners on a later turn of the event loop.
const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 20));

function writeFloatWav(path: string, channels: Float32Array[]): void {
  const frames = channels[0].length;
  const count = channels.length;
  const data = new DataView(new ArrayBuffer(44 + frames * count * 4));
  const text = (at: number, s: string) => [...s].forEach((c, i) => data.setUint8(at + i, c.charCodeAt(0)));
  text(0, "RIFF");
  data.setUint32(4, 36 + frames * count * 4, true);
  text(8, "WAVEfmt ");
  data.setUint32(16, 16, true);
  data.setUint16(20, 3, true); // IEEE float
  data.setUint16(22, count, true);
  data.setUint32(24, rate, true);
  data.setUint32(28, rate * 4 * count, true);
  data.setUint16(32, 4 * count, true);
  data.setUint16(34, 32, true);
  text(36, "data");
  data.setUint32(40, frames * count * 4, true);
  for (let i = 0; i < frames; ++i) {
    for (let c = 0; c < count; ++c) data.setFloat32(44 + (i * count + c) * 4, channels[c][i], true);
  }
  writeFileSync(path, new Uint8Array(data.buffer));
}

function readFloatWav(path: string): Float32Array[] {
  const bytes = readFileSync(path);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 12;
  let count = 0;
  let channels: Float32Array[] = [];
  while (at + 8 <= bytes.length) {
    const kind = bytes.toString("latin1", at, at + 4);
    const size = view.getUint32(at + 4, true);
    if (kind === "fmt ") {
      count = view.getUint16(at + 10, true);
      assert.equal(view.getUint16(at + 22, true), 32, "32-bit float output");
    } else if (kind === "data") {
      const frames = size / 4 / count;
      channels = Array.from({ length: count }, () => new Float32Array(frames));
      for (let i = 0; i < frames; ++i) {
        for (let c = 0; c < count; ++c) channels[c][i] = view.getFloat32(at + 8 + (i * count + c) * 4, true);
      }
    }
    at += 8 + size + (size & 1);
  }
  return channels;
}

function workerPids(hostPid: number): Set<number> {
  const pids = new Set<number>();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (parent === hostPid && basename(readlinkSync(`/proc/${entry}/exe`)) === "quorval-insert-worker") pids.add(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return pids;
}

describe("client against the host", { skip: live ? false : "needs the host from tests/clients/hostenv.py" }, () => {
  let host: Host;
  let catalogue: Catalogue;

  before(async () => {
    host = new Host(); // the token from the token file in $HOME
    catalogue = await host.scan();
  });

  afterEach(async () => {
    for (const entry of await host.inserts()) await host.track(entry.trackId).remove(entry.slot);
  });

  it("answers the host's queries", async () => {
    const hello = await host.hello();
    assert.deepEqual([hello.mode, hello.pluginCount], ["native", catalogue.length]);
    assert.equal((await host.sync()).synchronized, true);
    assert.deepEqual(catalogue.failed, []);
    assert.deepEqual((await host.plugins()).map((p) => `${p.name} ${p.format}`).sort(), [
      "QV Crasher VST3", "QV Delay VST3", "QV Gain VST3", "QV Hang VST3", "QV Offset VST3", "QV Programs VST3",
      "QV Side-chain VST3", "QV Sine Synth VST3", "QV Tempo Probe VST3",
      "QV Thrower VST3", "QV Transpose VST3", "Quorval Tune LV2", "Quorval Tune VST3",
    ]);
    assert.ok(Array.isArray(await host.devices()));
    await assert.rejects(host.selectDevice("Quorval Test No Such Device"), QuorvalError);
    assert.deepEqual(await host.inserts(), []);
  });

  it("rejects with the host's text", async () => {
    await rejectsWith(new Host({ token: "not-the-token" }).hello(), "Quorval native-host authorization failed.", 401);
    await rejectsWith(host.track("t").insert(9, "QV Gain"), "Invalid track or insert slot.");
    await rejectsWith(host.track("t").insert(0, "QV Gain", { isolation: "thread" as "none" }), 'Unknown isolation "thread": use "process" or "none".');
    await rejectsWith(host.send("host.reboot" as "host.hello"), "Unsupported native-host command: host.reboot");
    await assert.rejects(new Host({ port: 1 }).hello(), (e: unknown) => e instanceof QuorvalError && e.status === undefined && /cannot reach/.test(e.error));
  });

  it("drives an insert", async () => {
    const track = host.track("vocal");
    const offset = await track.insert(3, "QV Offset");
    assert.deepEqual([offset.name, offset.manufacturer], ["QV Offset", "Quorval Test"]);
    assert.equal((await track.get(3)).id, offset.id);
    assert.deepEqual((await offset.parameters()).slice(0, 5).map((p) => p.name), ["Offset", "Mix", "Drive", "Invert", "Mode"]);
    assert.equal(await offset.set("Offset", 0.25), 0.25);
    const saved = await offset.state();
    await offset.set(0, 0.5);
    assert.deepEqual(plain(await track.process([Float32Array.of(0, 1)], rate)), [[0.5, 1.5]]);
    await offset.restore(saved);
    assert.deepEqual(plain(await track.process(Float32Array.of(0, 1), rate)), [[0.25, 1.25]]);
    assert.equal(await offset.bypass(), true);
    assert.equal((await offset.info()).bypassed, true);
    assert.deepEqual(plain(await track.process([Float32Array.of(0, 1)], rate)), [[0, 1]]);
    assert.equal(await offset.bypass(false), false);
    await rejectsWith(offset.set("Loudness", 1), "Plug-in parameter not found.");
    await assert.rejects(offset.set("Loudness", 1), (e: unknown) => {
      const names = (e as { parameters: string[] }).parameters;
      assert.deepEqual(names.slice(0, 5), ["Offset", "Mix", "Drive", "Invert", "Mode"]);
      assert.ok((e as Error).message.includes('"Loudness"; its parameters: Offset, Mix, Drive, Invert, Mode'), (e as Error).message);
      return true;
    });
    await assert.rejects(offset.set("Offset", null as unknown as number), TypeError);
    await assert.rejects(offset.openEditor(), (e: unknown) =>
      e instanceof QuorvalError && ["This plug-in does not provide its own custom window.", "No display is available to show the plug-in window."].includes(e.error));
    const gain = await track.insert(0, "QV Gain", { isolation: null });
    if (env.DISPLAY) await gain.openEditor();
    assert.deepEqual((await track.inserts()).map((e) => [e.slot, e.name]), [[0, "QV Gain"], [3, "QV Offset"]]);
    assert.equal(await offset.remove(), true);
    assert.equal(await offset.remove(), false);
    await rejectsWith(offset.parameters(), "Insert not found.");
  });

  it("lists, loads, exports and imports presets", async () => {
    const track = host.track("presets");
    const source = await track.insert(0, "QV Programs");
    const target = await track.insert(1, "QV Programs", { isolation: null });
    assert.deepEqual((await source.presets()).map((p) => [p.id, p.name, p.kind]), [
      ["program:0", "Full", "program"], ["program:1", "Half", "program"], ["program:2", "Quiet", "program"],
    ]);
    // By name or by id; the chain's gain is the product of both levels.
    for (const [preset, name, level] of [["Quiet", "Quiet", 0.25], ["program:1", "Half", 0.5]] as const) {
      assert.equal(await source.loadPreset(preset), name);
      assert.ok(Math.abs((await source.parameters())[0].value - level) < 1e-6);
      assert.ok(Math.abs(plain(await track.process([Float32Array.of(0.8)], rate))[0][0] - 0.8 * level) < 1e-6);
    }
    const data = await source.exportPreset();
    assert.equal(Buffer.from(data.subarray(0, 4)).toString(), "VST3");
    await target.importPreset(data);
    assert.ok(Math.abs((await target.parameters())[0].value - 0.5) < 1e-6);
    await assert.rejects(source.loadPreset("Loud"), (e: QuorvalError) => e.error === "Preset not found.");
    await assert.rejects(target.importPreset(Uint8Array.of(1, 2, 3)),
      (e: QuorvalError) => e.error === "The preset is not a .vstpreset file.");
  });

  it("isolates inserts unless asked not to", async () => {
    const hostPid = Number(env.QUORVAL_TEST_HOST_PID);
    // Workers of earlier tests may still be ending: only new ones count.
    const before = workerPids(hostPid);
    await host.track("iso").insert(0, "QV Gain");
    const isolated = [...workerPids(hostPid)].filter((p) => !before.has(p));
    assert.equal(isolated.length, 1);
    await host.track("iso").insert(1, "QV Gain", { isolation: null });
    assert.deepEqual([...workerPids(hostPid)].filter((p) => !before.has(p) && !isolated.includes(p)), []);
  });

  it("keeps blocks in order", async () => {
    const track = host.track("blocks");
    await (await track.insert(0, "QV Offset")).set("Offset", 0.5);
    for (const [frames, block] of [[1000, 300], [4096, 4096], [5000, 4096], [7, 1]]) {
      const left = Float32Array.from({ length: frames }, (_, i) => i / frames);
      const right = left.map((x) => -x);
      const out = await track.process([left, right], rate, { block });
      assert.deepEqual(out.map((c) => c.length), [frames, frames]);
      [left, right].forEach((input, c) => input.forEach((x, i) => assert.ok(Math.abs(out[c][i] - (x + 0.5)) < 1e-6, `channel ${c} frame ${i}`)));
      assert.deepEqual(out.faults, []);
    }
    for (const block of [0, 4097, 1.5]) await assert.rejects(track.process([new Float32Array(1)], rate, { block }), RangeError);
    // Up to 16 channels, each back in its place through an empty chain.
    const wide = Array.from({ length: 16 }, (_, c) => Float32Array.of(c + 0.25, -c - 0.5));
    const back = await host.track("wide").process(wide, rate);
    assert.deepEqual(back.map((c) => [...c]), wide.map((c) => [...c]));
    await assert.rejects(track.process(Array.from({ length: 17 }, () => new Float32Array(1)), rate), RangeError);
  });

  it("gives ten seconds through Quorval Tune exactly as quorval render does, tail included", async () => {
    const frames = 10 * rate;
    const left = Float32Array.from({ length: frames }, (_, i) => 0.4 * Math.sin(2 * Math.PI * (452 * i / rate + 0.8 * Math.sin(2 * Math.PI * 5 * i / rate))));
    const right = Float32Array.from({ length: frames }, (_, i) => 0.3 * Math.sin(2 * Math.PI * 297 * i / rate));
    await host.track("render-cli").insert(0, "Quorval Tune");
    const ours = host.track("render-ts");
    await ours.insert(0, "Quorval Tune");
    const folder = mkdtempSync(join(tmpdir(), "quorval-render-"));
    let theirs: Float32Array[];
    try {
      writeFloatWav(join(folder, "in.wav"), [left, right]);
      execFileSync(env.QUORVAL_TEST_CLI as string, ["render", "render-cli", join(folder, "in.wav"), join(folder, "out.wav")], { stdio: "ignore" });
      theirs = readFloatWav(join(folder, "out.wav"));
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
    const out = await ours.process([left, right], rate, { tail: true });
    assert.equal(out[0].length, frames + Math.ceil(0.08 * rate));
    assert.deepEqual(out.map((c) => c.length), theirs.map((c) => c.length));
    for (let c = 0; c < 2; ++c) {
      assert.ok(Buffer.from(out[c].buffer).toString("base64") === Buffer.from(theirs[c].buffer).toString("base64"), `channel ${c} differs from quorval render's`);
    }
    assert.ok(out[0].some((x, i) => i < frames && x !== left[i]), "Quorval Tune changed nothing");
  });

  it("chooses among the formats of one name", async () => {
    const track = host.track("formats");
    const chosen = [];
    for (const [slot, format] of [[0, undefined], [1, "LV2"], [2, "VST3"]] as const) {
      const made = await track.insert(slot, "Quorval Tune", { format });
      assert.equal(made.name, "Quorval Tune");
      chosen.push(made.plugin?.format);
    }
    assert.deepEqual(chosen, ["VST3", "LV2", "VST3"]);
    assert.deepEqual((await track.inserts()).map((e) => e.name), ["Quorval Tune", "Quorval Tune", "Quorval Tune"]);
    await assert.rejects(track.insert(3, "QV Gain", { format: "LV2" }), (e: unknown) => {
      assert.deepEqual((e as { candidates: Plugin[] }).candidates.map((c) => c.format), ["VST3"]);
      assert.ok((e as Error).message.includes(`(VST3, ${join(env.QUORVAL_TEST_HOME as string, ".vst3", "QV Gain.vst3")})`), (e as Error).message);
      return true;
    });
  });

  it("sets parameters by their shown values", async () => {
    // Needs a host whose insert.parameter.set takes "text".
    const track = host.track("shown");
    const offset = await track.insert(0, "QV Offset");
    await offset.set("Offset", 0.25);
    assert.equal(await offset.set("Mode", "subtract "), 1);
    assert.deepEqual(plain(await track.process(Float32Array.of(1), rate)), [[0.75]]);
    assert.equal(await offset.set("Invert", "On"), 1);
    assert.deepEqual(plain(await track.process(Float32Array.of(1), rate)), [[-0.75]]);
    const shown = new Map((await offset.parameters()).map((p) => [p.name, p.display]));
    assert.deepEqual([shown.get("Mode"), shown.get("Invert")], ["Subtract", "On"]);
    await rejectsWith(offset.set("Mode", "Sideways"), 'The plug-in does not take "Sideways" as a value of Mode.');
    assert.deepEqual(plain(await track.process(Float32Array.of(1), rate)), [[-0.75]]); // nothing changed
  });

  it("plays an instrument with MIDI across blocks", async () => {
    const track = host.track("keys");
    assert.equal((await (await track.insert(0, "QV Sine Synth")).info()).acceptsMidi, true);
    const [on, off] = [700, 1500];
    const seen: number[][] = [];
    const out = await track.process(null, rate, {
      block: 512, frames: 2000, channels: 1, onProgress: (done, total) => seen.push([done, total]),
      midi: [{ frame: off, data: [128, 69, 0] }, { frame: on, data: [144, 69, 127] }],
    });
    assert.deepEqual(seen, [[512, 2000], [1024, 2000], [1536, 2000], [2000, 2000]]);
    const samples = [...out[0]];
    assert.equal(samples.length, 2000);
    assert.deepEqual([...new Set([...samples.slice(0, on), ...samples.slice(off)])], [0]);
    const error = Math.max(...samples.slice(on, off).map((x, i) => Math.abs(x - Math.sin((2 * Math.PI * 440 * i) / rate))));
    assert.ok(error < 1e-3, `the note is off by ${error}`);
    assert.deepEqual(out.midi, []);
    await assert.rejects(track.process(null, rate, { frames: 100, midi: [{ frame: 100, data: [144, 60, 1] }] }), RangeError);
  });

  it("keeps an instrument's release", async () => {
    const track = host.track("release");
    assert.equal((await (await track.insert(0, "QV Sine Synth")).info()).tailSeconds, 0);
    const played = [{ frame: 0, data: [144, 69, 100] }, { frame: 1000, data: [128, 69, 0] }];
    const held = played.slice(0, 1);
    const [silence, limit] = [Math.ceil(0.1 * rate), 30 * rate];
    const cases: [typeof played | undefined, boolean | number, number][] = [
      // events, tail, frames out: a chain without a tail renders on until 0.1 s of silence
      [played, true, 2000 + silence],
      [held, true, 2000 + limit], // a note that never ends: 30 s more, no longer
      [played, false, 2000],
      [played, 0.5, 2000 + rate / 2],
      [undefined, true, 2000], // no MIDI, no waiting for silence
    ];
    for (const [midi, tail, frames] of cases) {
      const seen: number[][] = [];
      const out = await track.process(null, rate, { block: 4096, frames: 2000, channels: 1, midi, tail, onProgress: (done, total) => seen.push([done, total]) });
      assert.equal(out[0].length, frames, `${midi === held ? "held" : midi?.length} ${tail}`);
      assert.deepEqual(seen[seen.length - 1], [frames, frames]);
      if (midi === held) assert.ok(Math.max(...out[0].slice(-100).map(Math.abs)) > 0.5, "the held note stopped");
      else if (midi && tail === true) assert.equal(Math.max(...out[0].slice(1000).map(Math.abs)), 0);
    }
  });

  it("gives back the MIDI the chain wrote", async () => {
    const track = host.track("arp");
    await track.insert(0, "QV Transpose");
    const out = await track.process([new Float32Array(1100).fill(0.25)], rate, {
      block: 512,
      midi: [{ frame: 10, data: [144, 60, 100] }, { frame: 600, data: [128, 60, 0] }, { frame: 1030, data: [144, 64, 90] }],
    });
    assert.deepEqual(out.midi, [{ frame: 10, data: [144, 72, 100] }, { frame: 600, data: [128, 72, 0] }, { frame: 1030, data: [144, 76, 90] }]);
    assert.equal(out[0][1099], 0.25);
  });

  it("gives every block its song position", async () => {
    const track = host.track("tempo");
    await track.insert(0, "QV Tempo Probe");
    const frames = 16000;
    const out = (await track.process([new Float32Array(frames)], rate, {
      block: 4096,
      transport: { bpm: 90, timeSignature: [3, 4], positionSamples: 4800, ppqPosition: 2.8, barStartPpq: 0 },
    }))[0];
    for (let start = 0; start < frames; start += 4096) {
      const ppq = 2.8 + ((start / rate) * 90) / 60; // crosses a bar line at 3
      const [marker, bpm, gotPpq, playing, numerator, denominator, position, bar] = out.slice(start, start + 8);
      assert.deepEqual([marker, bpm, playing, numerator, denominator, position], [1, 90, 1, 3, 4, 4800 + start]);
      assert.ok(Math.abs(gotPpq - ppq) < 1e-4, `ppq ${gotPpq} for ${ppq}`);
      assert.equal(bar, Math.floor(ppq / 3) * 3);
    }
    assert.equal((await track.process([new Float32Array(8)], rate))[0][0], -1); // no transport, no play head
  });

  it("renders a file", async () => {
    const track = host.track("render");
    await (await track.insert(0, "QV Offset")).set("Offset", 0.5);
    const source = Float32Array.from({ length: 10000 }, (_, i) => 0.25 * Math.sin(i / 10));
    const folder = mkdtempSync(join(tmpdir(), "quorval-render-"));
    try {
      const given = join(folder, "in.wav");
      const rendered = join(folder, "out.wav");
      writeFileSync(given, writeWav([source, source], 44100, "int24"));
      for (const [tail, frames] of [[true, 10000], [0.5, 10000 + 22050], [false, 10000]] as const) {
        const seen: number[][] = [];
        await renderFile(track, given, rendered, { tail, onProgress: (done, total) => seen.push([done, total]) });
        const { channels, sampleRate } = readWav(readFileSync(rendered));
        assert.deepEqual([sampleRate, channels.map((c) => c.length)], [44100, [frames, frames]]);
        assert.deepEqual(seen[seen.length - 1], [frames, frames]);
        assert.equal(seen.length, Math.ceil(frames / 4096));
        assert.ok(source.every((x, i) => Math.abs(channels[1][i] - (x + 0.5)) < 2 ** -20));
        assert.deepEqual([...new Set(channels[1].slice(10000))], frames > 10000 ? [0.5] : []);
      }
      await track.insert(1, "Quorval Tune");
      const out = await renderFile(track, given, rendered);
      assert.equal(out[0].length, 10000 + Math.ceil((await track.tailSeconds()) * 44100));
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
    await assert.rejects(track.process([Float32Array.of(0)], rate, { tail: -1 }), RangeError);
  });

  it("renders without the chain's latency and takes parameter changes", async () => {
    const track = host.track("latency");
    await track.insert(0, "QV Delay"); // a pure delay of 100 frames that reports it
    const source = Float32Array.from({ length: 3000 }, (_, i) => (i % 50) / 50);
    const folder = mkdtempSync(join(tmpdir(), "quorval-latency-"));
    try {
      const given = join(folder, "in.wav");
      const rendered = join(folder, "out.wav");
      writeFileSync(given, writeWav([source], rate, "float32"));
      for (const [keepLatency, shift] of [[false, 0], [true, 100]] as const) {
        const out = await renderFile(track, given, rendered, { tail: false, block: 512, keepLatency });
        const expected = [...new Float32Array(shift), ...source.slice(0, 3000 - shift)];
        assert.deepEqual([...out[0]], expected);
        assert.deepEqual([...readWav(readFileSync(rendered)).channels[0]], expected);
      }
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }

    const gain = host.track("automated");
    await gain.insert(0, "QV Gain"); // out = in x 2 x Gain, taken once per processing call
    const parameters = [
      { slot: 0, parameter: "Gain", frame: 700, value: 0.25 },
      { slot: 0, parameter: 0, frame: 300, value: 1 },
    ];
    const out = await gain.process([new Float32Array(1024).fill(0.5)], rate, { block: 512, parameters });
    assert.deepEqual([...out[0]], [...Array(300).fill(0.5), ...Array(400).fill(1), ...Array(324).fill(0.25)]);
    await rejectsWith(
      gain.process([new Float32Array(16)], rate, { parameters: [{ slot: 0, parameter: "Nope", frame: 0, value: 1 }] }),
      'Invalid parameter change 0: the insert in slot 0 has no parameter "Nope".',
    );
  });

  it("reports faults of isolated inserts", async () => {
    const track = host.track("faults");
    const gain = await track.insert(0, "QV Gain");
    const crasher = await track.insert(1, "QV Crasher");
    await gain.set("Gain", 1);
    await crasher.set("Crash", 1);
    const text = "The plug-in stopped: QV Crasher crashed.";
    const warnings = collectWarnings();
    const called: unknown[] = [];
    const out = await track.process([new Float32Array(2000).fill(0.25)], rate, { onFault: (f) => called.push(f) });
    await settle();
    warnings.stop();
    assert.deepEqual(out.faults, [{ slot: 1, error: text, frame: 0 }]);
    assert.deepEqual(called, out.faults);
    assert.deepEqual(track.faults, out.faults);
    assert.deepEqual(warnings.names, ["QuorvalFaultWarning"]);
    assert.equal(warnings.messages[0], `track faults slot 1 from frame 0: ${text}`);
    assert.deepEqual([...new Set(out[0])], [0.5]); // the gain ran, the stopped slot passed it on
    assert.equal((await crasher.info()).stopped, text);
    await rejectsWith(crasher.parameters(), text);
    assert.equal(await crasher.remove(), true);
    assert.deepEqual((await track.process([Float32Array.of(0.25)], rate)).faults, []);
  });

  it("sends several tracks in one request", async () => {
    await (await host.track("many-a").insert(0, "QV Offset", { isolation: null })).set("Offset", 0.5);
    await (await host.track("many-b").insert(0, "QV Gain", { isolation: null })).set("Gain", 1.0);
    const out = await host.processTracks(
      [
        ["many-b", Float32Array.of(0.25, -0.5)],
        ["many-a", [Float32Array.of(0, 1), Float32Array.of(1, 0)]],
        ["many-empty", Float32Array.of(0.125, 0.25)],
      ],
      rate,
    );
    assert.deepEqual([...out.keys()], ["many-b", "many-a", "many-empty"]);
    assert.deepEqual(plain(out.get("many-b")!), [[0.5, -1]]);
    assert.deepEqual(plain(out.get("many-a")!), [[0.5, 1.5], [1.5, 0.5]]);
    assert.deepEqual(plain(out.get("many-empty")!), [[0.125, 0.25]]);
    await host.track("many-thrower").insert(0, "QV Thrower", { isolation: null });
    await assert.rejects(
      host.processTracks([["many-a", Float32Array.of(0)], ["many-thrower", Float32Array.of(0)]], rate),
      (e: unknown) => e instanceof QuorvalError && (e as QuorvalError & { track?: string }).track === "many-thrower" &&
        e.error === "The command failed: fixture failure.",
    );
    await assert.rejects(host.processTracks([["many-a", Float32Array.of(0)], ["many-b", Float32Array.of(0, 0)]], rate), RangeError);
    // A side-chain hears its source's output; QV Side-chain puts it out.
    await host.track("many-duck").insert(2, "QV Side-chain", { isolation: null });
    const ducked = await host.processTracks(
      [["many-duck", [new Float32Array(2), new Float32Array(2)]], ["many-b", Float32Array.of(0.25, -0.5)]],
      rate,
      new Map([["many-duck", { slot: 2, fromTrack: "many-b" }]]),
    );
    assert.deepEqual(plain(ducked.get("many-duck")!), [[0.5, -1], [0.5, -1]]);
    await rejectsWith(
      host.processTracks([["many-duck", Float32Array.of(0)]], rate, new Map([["many-duck", { slot: 2, fromTrack: "kick" }]])),
      'Track "many-duck" takes its side-chain from "kick", which is not in this request.',
    );
  });

  it("rejects a plug-in's exception with the host's text", async () => {
    const track = host.track("thrower");
    await track.insert(0, "QV Thrower", { isolation: null });
    await rejectsWith(track.process([new Float32Array(16)], rate), "The command failed: fixture failure.");
  });

  it("warns about bundles a scan left out", async () => {
    const bundle = join(env.QUORVAL_TEST_HOME as string, ".vst3", "QV Crash At Load.vst3");
    cpSync(join(env.QUORVAL_FAULTY_FIXTURE_VST3_DIR as string, "QV Crash At Load.vst3"), bundle, { recursive: true, verbatimSymlinks: true });
    const warnings = collectWarnings();
    let found: Catalogue;
    try {
      found = await host.scan();
      await settle();
    } finally {
      warnings.stop();
      rmSync(bundle, { recursive: true, force: true });
    }
    assert.deepEqual(found.failed, [{ file: bundle, error: "The scanner crashed while loading this module." }]);
    assert.deepEqual(warnings.names, ["QuorvalScanWarning"]);
    assert.equal(found.length, catalogue.length);
    assert.deepEqual((await host.scan()).failed, []);
  });
});

streamSessionTests(live);
