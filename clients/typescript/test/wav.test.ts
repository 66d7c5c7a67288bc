// quorval/wav: WAV files from and to Buffers, no host needed.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { readWav, writeWav } from "../src/wav.js";
import type { WavFormat } from "../src/wav.js";

const samples = [Float32Array.of(0, 0.5, -0.5, 0.25, -1, 0.999), Float32Array.of(0.125, -0.125, 1, -0.75, 0, 0.0625)];

function riff(chunks: [string, Uint8Array][]): Buffer {
  const parts: Uint8Array[] = [];
  for (const [kind, body] of chunks) {
    const head = Buffer.alloc(8);
    head.write(kind, 0, "latin1");
    new DataView(head.buffer, head.byteOffset).setUint32(4, body.length, true);
    parts.push(head, body, Buffer.alloc(body.length & 1));
  }
  const body = Buffer.concat(parts);
  const head = Buffer.alloc(12);
  head.write("RIFF", 0, "latin1");
  new DataView(head.buffer, head.byteOffset).setUint32(4, body.length + 4, true);
  head.write("WAVE", 8, "latin1");
  return Buffer.concat([head, body]);
}

function bytesOf(...fields: [number, 1 | 2 | 4][]): Uint8Array {
  const out = Buffer.alloc(fields.reduce((n, [, w]) => n + w, 0));
  const view = new DataView(out.buffer, out.byteOffset);
  let at = 0;
  for (const [value, width] of fields) {
    if (width === 1) view.setUint8(at, value);
    else if (width === 2) view.setUint16(at, value, true);
    else view.setUint32(at, value, true);
    at += width;
  }
  return out;
}

describe("WAV files", () => {
  it("round-trips every format it writes", () => {
    const steps: [WavFormat, number][] = [["float32", 0], ["int16", 2 ** -15], ["int24", 2 ** -23], ["int32", 2 ** -31]];
    for (const [format, step] of steps) {
      for (const channels of [samples.slice(0, 1), samples]) {
        const { channels: got, sampleRate } = readWav(writeWav(channels, 44100, format));
        assert.equal(sampleRate, 44100);
        assert.equal(got.length, channels.length);
        got.forEach((channel, c) => {
          assert.equal(channel.length, 6);
          // 1.0 is one step above the largest integer sample
          channel.forEach((x, i) => assert.ok(Math.abs(x - channels[c][i]) <= Math.max(step, 1e-7), `${format} ${x} for ${channels[c][i]}`));
        });
        if (format === "float32") assert.deepEqual(got, channels);
      }
    }
    const loud = [Float32Array.of(1.5, -2, 0.5)];
    assert.deepEqual(readWav(writeWav(loud, 48000)).channels, loud);
    assert.deepEqual([...readWav(writeWav(loud, 48000, "int16")).channels[0]], [32767 / 32768, -1, 0.5]);
  });

  it("reads files other programs write", () => {
    // 16-bit PCM, 8-bit (unsigned) PCM, 24-bit PCM, and extensible float after a LIST chunk
    const pcm = (bits: number, data: number[], width: 1 | 2 | 4) =>
      riff([["fmt ", bytesOf([1, 2], [2, 2], [22050, 4], [22050 * 2 * (bits / 8), 4], [2 * (bits / 8), 2], [bits, 2])], ["data", bytesOf(...data.map((d) => [d, width] as [number, 1 | 2 | 4]))]]);
    assert.deepEqual(plain(readWav(pcm(16, [0, 32767, 0x8000, 1], 2)).channels), [[0, -1], [32767 / 32768, 1 / 32768]]);
    assert.deepEqual(plain(readWav(pcm(8, [0, 255, 128, 64], 1)).channels), [[-1, 0], [127 / 128, -0.5]]);
    const int24 = riff([["fmt ", bytesOf([1, 2], [1, 2], [8000, 4], [24000, 4], [3, 2], [24, 2])], ["data", Uint8Array.of(0xff, 0xff, 0x7f, 0x00, 0x00, 0x80, 0xfe, 0xff, 0xff)]]);
    assert.deepEqual(plain(readWav(int24).channels), [[8388607 / 8388608, -1, -2 / 8388608]]);
    const floats = Buffer.alloc(16);
    [0.5, -0.25, 0.75, 1].forEach((x, i) => new DataView(floats.buffer, floats.byteOffset).setFloat32(4 * i, x, true));
    const extensibleFloat = Buffer.concat([bytesOf([0xfffe, 2], [2, 2], [96000, 4], [96000 * 8, 4], [8, 2], [32, 2], [22, 2], [32, 2], [3, 4], [3, 2]), Buffer.from("000000001000800000aa00389b71", "hex")]);
    const file = riff([["fmt ", extensibleFloat], ["LIST", Buffer.from("abc", "latin1")], ["data", floats]]);
    assert.deepEqual(readWav(file), { channels: [Float32Array.of(0.5, 0.75), Float32Array.of(-0.25, 1)], sampleRate: 96000 });
  });

  it("refuses what it cannot read or write", () => {
    assert.throws(() => readWav(Buffer.from("not audio at all", "latin1")), RangeError);
    const adpcm = riff([["fmt ", bytesOf([2, 2], [1, 2], [8000, 4], [4000, 4], [1, 2], [4, 2])], ["data", new Uint8Array(0)]]);
    assert.throws(() => readWav(adpcm), RangeError);
    assert.throws(() => readWav(riff([["fmt ", bytesOf([1, 2], [1, 2], [8000, 4], [16000, 4], [2, 2], [16, 2])]])), RangeError);
    assert.throws(() => writeWav(samples, 48000, "int8" as WavFormat), RangeError);
    assert.throws(() => writeWav([Float32Array.of(0), Float32Array.of(0, 0)], 48000), RangeError);
  });
});

function plain(channels: Float32Array[]): number[][] {
  return channels.map((c) => [...c]);
}
