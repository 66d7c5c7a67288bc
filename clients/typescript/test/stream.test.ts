// The stream session's binary block message, against the reference's worked
// example. The session against the host is in stream-session.ts.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { QuorvalError, decodeAudioMessage, encodeAudioMessage } from "../src/index.js";
import type { MidiEvent, Transport } from "../src/index.js";

const hex = (text: string) => new Uint8Array(text.split(/\s+/).filter(Boolean).map((byte) => parseInt(byte, 16)));

// Request 7 on track "vox", mono, two frames (1.0, -0.5) at 48 kHz.
const workedExample = hex(`
  51 56 41 42 01 00 28 00 07 00 00 00 01 00 03 00
  02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
  00 00 00 00 00 70 e7 40 76 6f 78 00 00 00 80 3f
  00 00 00 bf`);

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
