// The stream session against the real host that tests/clients/hostenv.py
// starts (ws from NODE_PATH). host.test.ts runs it in its own process, after
// its own tests: test files run side by side, and both use every track.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { after, afterEach, before, describe, it } from "node:test";

import { connect } from "../src/browser.js";
import { Host, QuorvalError } from "../src/index.js";
import type { CommandName, MidiEvent, Stream, Transport } from "../src/index.js";

const rate = 48000;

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

export function streamSessionTests(live: boolean): void {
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
        // Replies still due when close() is called arrive first.
        const due = page.send("plugin.list");
        const closed = page.close();
        await rejectsWithText(page.send("transport.sync"), "the stream session is closing");
        await closed;
        assert.deepEqual(await due, await host.send("plugin.list"));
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
}
