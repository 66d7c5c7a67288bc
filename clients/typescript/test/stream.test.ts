// The stream session: the binary block message against the reference's
// worked example, then the session against the real host that
// tests/clients/hostenv.py starts (ws from NODE_PATH).
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { after, afterEach, before, describe, it } from "node:test";

import { connect } from "../src/browser.js";
import { Host, QuorvalError, decodeAudioMessage, encodeAudioMessage } from "../src/index.js";
import type { CommandName, MidiEvent, Stream, Transport } from "../src/index.js";

const live = process.env.QUORVAL_TEST_TOKEN !== undefined;
const rate = 48000;

const hex = (text: string) => new Uint8Array(text.split(/\s+/).filter(Boolean).map((byte) => parseInt(byte, 16)));

// Request 7 on track "vox", mono, two frames (1.0, -0.5) at 48 kHz.
const workedExample = hex(`
  51 56 41 42 01 00 28 00 07 00 00 00 01 00 03 00
  02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
  00 00 00 00 00 70 e7 40 76 6f 78 00 00 00 80 3f
  00 00 00 bf`);

function plain(audio: readonly Float32Array[]): number[][] {
  return audio.map((channel) => [...channel]);
}

function rejectsWithText(promise: Promise<unknown>, error: string): Promise<void> {
  return assert.rejects(promise, (e: unknown) => {
    assert.ok(e instanceof QuorvalError, String(e));
    assert.equal(e.error, error);
    return true;
  });
}

describe("binary block messages", () => {
  it("writes and reads the reference's worked example", () => {
    const message = encodeAudioMessage({
      requestId: 7,
      trackId: "vox",
      channels: 1,
      frames: 2,
      sampleRate: 48000,
      audio: [new Float32Array([1, -0.5])],
    });
    assert.deepEqual([...message], [...workedExample]);
    const read = decodeAudioMessage(workedExample);
    assert.deepEqual(
      { ...read, samples: [...read.samples] },
      { requestId: 7, trackId: "vox", channels: 1, frames: 2, sampleRate: 48000, samples: [1, -0.5] },
    );
  });

  it("carries MIDI, transport and faults in their sections, samples after the padding", () => {
    const midi: MidiEvent[] = [{ frame: 1, data: [0x90, 60, 100] }];
    const transport: Transport = { bpm: 133, playing: true };
    const message = encodeAudioMessage({
      requestId: 0xffffffff,
      trackId: "dü",
      channels: 2,
      frames: 3,
      sampleRate: 44100,
      audio: [new Float32Array([1, 2, 3]), new Float32Array([4, 5, 6])],
      midi,
      transport,
    });
    const view = new DataView(message.buffer);
    const midiText = JSON.stringify(midi);
    const transportText = JSON.stringify(transport);
    assert.deepEqual([view.getUint16(14, true), view.getUint32(20, true), view.getUint32(24, true)], [3, midiText.length, transportText.length]);
    const sections = new TextDecoder().decode(message.subarray(40, 43 + midiText.length + transportText.length));
    assert.equal(sections, "dü" + midiText + transportText);
    const pcmAt = Math.ceil((43 + midiText.length + transportText.length) / 4) * 4;
    assert.equal(message.length, pcmAt + 24);
    assert.deepEqual([...new Float32Array(message.buffer.slice(pcmAt))], [1, 4, 2, 5, 3, 6]); // interleaved

    // The host's reply puts faults where the request had its transport.
    const faults = [{ slot: 0, error: "stopped" }];
    const reply = encodeAudioMessage({
      requestId: 9,
      trackId: "dü",
      channels: 2,
      frames: 3,
      sampleRate: 44100,
      audio: [new Float32Array(3), new Float32Array(3)],
      midi,
      transport: faults as unknown as Transport,
    });
    const read = decodeAudioMessage(reply.buffer);
    assert.deepEqual([read.requestId, read.trackId, read.midi, read.faults], [9, "dü", midi, faults]);
  });

  it("sends silence as a flag and no samples", () => {
    const message = encodeAudioMessage({ requestId: 1, trackId: "t", channels: 2, frames: 4096, sampleRate: 0, audio: null });
    assert.deepEqual([message.length, new DataView(message.buffer).getUint32(28, true)], [44, 1]);
  });

  it("refuses a reply it cannot read", () => {
    const withLength = (at: number, value: number) => {
      const copy = workedExample.slice();
      new DataView(copy.buffer).setUint32(at, value, true);
      return copy;
    };
    const cases: Array<[string, Uint8Array, string]> = [
      ["short", workedExample.subarray(0, 39), 'no 40-byte "QVAB" header'],
      ["magic", Uint8Array.from([...hex("51 56 41 43"), ...workedExample.subarray(4)]), 'no 40-byte "QVAB" header'],
      ["version", Uint8Array.from([...workedExample.subarray(0, 4), 2, ...workedExample.subarray(5)]), "another version of the header"],
      ["frames", withLength(16, 3), "8 bytes of samples, 12 announced"],
      ["sections", withLength(20, 100), "its sections run past its end"],
      ["midi", withLength(20, 1), "its MIDI is not JSON"], // the padding byte
    ];
    for (const [name, message, why] of cases) {
      assert.throws(() => decodeAudioMessage(message), (e: unknown) => {
        assert.ok(e instanceof QuorvalError, name);
        assert.equal(e.error, `the host sent a binary message this client cannot read: ${why}`, name);
        return true;
      });
    }
  });
});

describe("stream session against the host", { skip: live ? false : "needs the host from tests/clients/hostenv.py" }, () => {
  let host: Host;
  let stream: Stream;

  before(async () => {
    host = new Host();
    await host.scan();
    stream = await host.stream();
  });

  after(async () => {
    await stream.close();
  });

  afterEach(async () => {
    for (const entry of await host.inserts()) await host.track(entry.trackId).remove(entry.slot);
  });

  async function twins(name: string, plugin: string) {
    const byHttp = host.track(`ts-http-${name}`);
    const byStream = host.track(`ts-stream-${name}`);
    for (const track of [byHttp, byStream]) await track.insert(0, plugin, { isolation: null });
    return [byHttp, byStream] as const;
  }

  it("answers commands as POST does, errors with the same text and reply", async () => {
    assert.deepEqual(await stream.send("host.hello"), await host.hello());
    assert.deepEqual(await stream.send("plugin.list"), await host.send("plugin.list"));
    const refusals: Array<[CommandName, unknown]> = [
      ["insert.parameter.list", { trackId: "ts-stream-nothing", slot: 3 }],
      ["insert.create", { trackId: "ts-stream-nothing", slot: 0 }],
      ["nope" as CommandName, undefined],
    ];
    for (const [command, payload] of refusals) {
      const byHttp = await host.send(command, payload as never).catch((e: QuorvalError) => e);
      assert.ok(byHttp instanceof QuorvalError, command);
      await assert.rejects(stream.send(command, payload as never), (e: unknown) => {
        assert.ok(e instanceof QuorvalError, String(e));
        assert.deepEqual([e.error, e.message, e.reply, e.command], [byHttp.error, byHttp.message, byHttp.reply, command]);
        return true;
      });
    }
    // Many at once, none waited for: settled in the order sent.
    const settled: number[] = [];
    await Promise.all(Array.from({ length: 40 }, (_, i) => stream.send("transport.sync").then(() => settled.push(i))));
    assert.deepEqual(settled, [...Array(40).keys()]);
  });

  it("gives the samples audio.process gives", async () => {
    const frames = 3000; // not a whole number of blocks
    const tone = (channels: number) =>
      Array.from({ length: channels }, (_, c) => Float32Array.from({ length: frames }, (_, i) => Math.sin(0.01 * (i + 500 * c))));
    const notes: MidiEvent[] = [{ frame: 5, data: [0x90, 60, 100] }, { frame: 2900, data: [0x80, 60, 0] }];
    const song: Transport = { bpm: 133, playing: true, positionSamples: 4800, timeSignature: [7, 8], ppqPosition: 2, barStartPpq: 0 };
    const cases: Array<[string, string, number, MidiEvent[] | undefined, Transport | undefined]> = [
      ["mono", "QV Delay", 1, undefined, undefined],
      ["stereo", "QV Delay", 2, undefined, undefined],
      ["midi", "QV Transpose", 2, notes, undefined],
      ["transport", "QV Tempo Probe", 2, undefined, song],
    ];
    for (const [name, plugin, channels, midi, transport] of cases) {
      const [byHttp, byStream] = await twins(name, plugin);
      const audio = tone(channels);
      const expected = await byHttp.process(audio, rate, { block: 256, midi, transport });
      const got = await stream.process(byStream.id, audio, rate, { block: 256, ahead: 4, midi, transport });
      assert.deepEqual(plain(got), plain(expected), name);
      assert.deepEqual(got.midi, expected.midi, name);
      assert.deepEqual(got.faults, [], name);
    }
    // The fixtures did their part: a delayed signal, notes an octave up.
    const [, delayed] = await twins("check", "QV Delay");
    const out = await stream.process(delayed.id, tone(1), rate);
    assert.deepEqual([...out[0].subarray(0, 100)], Array(100).fill(0));
    assert.ok(out[0].some((v) => v !== 0));
    const [, transposed] = await twins("check-midi", "QV Transpose");
    const played = await stream.process(transposed.id, tone(2), rate, { block: 128, midi: notes });
    assert.deepEqual(played.midi, [{ frame: 5, data: [0x90, 72, 100] }, { frame: 2900, data: [0x80, 72, 0] }]);
  });

  it("keeps pipelined blocks of two tracks in order", async () => {
    const [httpA, streamA] = await twins("pipe-a", "QV Delay");
    const [httpB, streamB] = await twins("pipe-b", "QV Delay");
    const blocks = Array.from({ length: 24 }, (_, i) => ({
      track: i % 2 ? "b" : "a",
      audio: [0, 1].map((c) => Float32Array.from({ length: 128 }, (_, f) => Math.sin(0.02 * (f + 128 * i) + c) * (1 + (i % 5)))),
    }));
    // Every block sent before any reply has come.
    const settled: number[] = [];
    const replies = await Promise.all(
      blocks.map(({ track, audio }, i) =>
        stream.processBlock((track === "a" ? streamA : streamB).id, audio, rate).then((reply) => {
          settled.push(i);
          return reply;
        }),
      ),
    );
    assert.deepEqual(settled, [...blocks.keys()]);
    for (const [i, { track, audio }] of blocks.entries()) {
      const expected = await (track === "a" ? httpA : httpB).process(audio, rate, { block: 128 });
      assert.deepEqual(plain(replies[i]), plain(expected), `block ${i}`);
    }
  });

  it("rejects a refused block with the host's text and goes on", async () => {
    const audio = [new Float32Array(10)];
    const byHttp = await host.send("audio.process", { trackId: "", channels: 1, samples: 10, sampleRate: rate, audio: "AAAA" }).catch((e: QuorvalError) => e);
    assert.ok(byHttp instanceof QuorvalError);
    const refused = stream.processBlock("", audio, rate);
    const next = stream.send("transport.sync");
    await rejectsWithText(refused, byHttp.error);
    assert.equal((await next).synchronized, true);
    await assert.rejects(stream.processBlock("t", new Float32Array(5000), rate), RangeError);
    await assert.rejects(stream.process("", audio, rate, { block: 4, ahead: 3 }), (e: unknown) => e instanceof QuorvalError && e.error === byHttp.error);
    // The blocks sent after the refused one were answered before the rejection.
    assert.equal((await stream.send("transport.sync")).synchronized, true);
  });

  it("opens with the token in a subprotocol, as a page does, and says why a session is refused", async () => {
    const { WebSocket } = createRequire(import.meta.url)("ws") as { WebSocket: unknown };
    const global = globalThis as { WebSocket?: unknown };
    global.WebSocket = WebSocket;
    try {
      const page = await connect(host.token);
      assert.deepEqual(await page.send("transport.sync"), { ok: true, synchronized: true });
      await page.close();
      await rejectsWithText(page.send("transport.sync"), "the host closed the stream session (1000)");
      await assert.rejects(connect("x".repeat(32)), /refused the stream session or is not running/);
    } finally {
      delete global.WebSocket;
    }
    await assert.rejects(new Host({ token: "x".repeat(32) }).stream(), (e: unknown) => {
      assert.ok(e instanceof QuorvalError, String(e));
      assert.deepEqual([e.error, e.status], ["Quorval native-host authorization failed.", 401]);
      return true;
    });
  });

  it("rejects what is waiting when the host ends the session", async () => {
    const other = await host.stream();
    // A text message that is not UTF-8, sent past the client: the host closes the session.
    const socket = (other as unknown as { socket: { send(data: Uint8Array, options: { binary: boolean }): void } }).socket;
    socket.send(Uint8Array.from([0xff]), { binary: false });
    const waiting = other.send("transport.sync");
    await rejectsWithText(waiting, "the host closed the stream session (1007 A text message must be UTF-8.)");
    await rejectsWithText(other.send("transport.sync"), "the host closed the stream session (1007 A text message must be UTF-8.)");
    assert.equal((await stream.send("transport.sync")).synchronized, true); // the other session goes on
  });
});
