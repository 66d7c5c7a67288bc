// Choosing a plug-in by name or id, and what each block of a long process
// call carries (its MIDI events, its song position): no host needed.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { QuorvalError, choosePlugin } from "../src/index.js";
import type { Plugin, Transport } from "../src/index.js";
import { blockEvents, sortEvents, transportAt } from "../src/timeline.js";

const entry = (id: string, name: string, format: "VST3" | "LV2", path: string): Plugin => ({ id, name, manufacturer: "M", format, path });
const catalogue = [
  entry("LV2-https://quorval.org/plugins/tune", "Quorval Tune", "LV2", "https://quorval.org/plugins/tune"),
  entry("VST3-Quorval Tune-1", "Quorval Tune", "VST3", "/x/Quorval Tune.vst3"),
  entry("VST3-Twin-a", "QV Twin", "VST3", "/x/QV Twin A.vst3"),
  entry("VST3-Twin-b", "QV Twin", "VST3", "/x/QV Twin B.vst3"),
  entry("LV2-urn:echo", "Echo", "LV2", "urn:echo"),
  entry("LV2-urn:twin", "QV Twin", "LV2", "urn:twin"),
];

describe("choosing a plug-in", () => {
  it("prefers VST3, takes a format, and an id wins", () => {
    const cases: [string, string | undefined, string][] = [
      ["Quorval Tune", undefined, "VST3-Quorval Tune-1"],
      ["quorval tune", undefined, "VST3-Quorval Tune-1"],
      ["Quorval Tune", "LV2", "LV2-https://quorval.org/plugins/tune"],
      ["Quorval Tune", "lv2", "LV2-https://quorval.org/plugins/tune"],
      ["Echo", undefined, "LV2-urn:echo"],
      ["QV Twin", "LV2", "LV2-urn:twin"],
      ["LV2-https://quorval.org/plugins/tune", "VST3", "LV2-https://quorval.org/plugins/tune"],
    ];
    for (const [plugin, format, chosen] of cases) assert.equal(choosePlugin(catalogue, plugin, format).id, chosen, `${plugin} ${format}`);
  });

  it("lists the candidates when it cannot choose", () => {
    const twins = ["VST3-Twin-a (VST3, /x/QV Twin A.vst3)", "VST3-Twin-b (VST3, /x/QV Twin B.vst3)"];
    const cases: [string, string | undefined, string[]][] = [
      ["QV Twin", undefined, [...twins, "LV2-urn:twin (LV2, urn:twin)"]],
      ["QV Twin", "VST3", twins],
      ["Echo", "VST3", ["LV2-urn:echo (LV2, urn:echo)"]],
      ["No Such Thing", undefined, []],
    ];
    for (const [plugin, format, listed] of cases) {
      assert.throws(() => choosePlugin(catalogue, plugin, format), (e: unknown) => {
        assert.ok(e instanceof QuorvalError);
        const [first, ...rest] = e.message.split("\n");
        assert.ok(first.includes(`"${plugin}"`), first);
        assert.deepEqual(rest.map((line) => line.trim()), listed);
        assert.deepEqual((e as QuorvalError & { candidates: Plugin[] }).candidates.map((c) => c.id), listed.map((l) => l.split(" (")[0]));
        return true;
      });
    }
    assert.throws(() => choosePlugin(catalogue, "Echo", "AU"), RangeError);
  });
});

describe("blocks of a long process call", () => {
  it("hands each event to the block that holds it", () => {
    const events = sortEvents(
      [
        { frame: 1030, data: [128, 60, 0] },
        { frame: 0, data: [144, 60, 100] },
        { frame: 511, data: [144, 64, 90] },
        { frame: 512, data: [128, 64, 0] },
        { frame: 0, data: [176, 7, 100] },
      ],
      2000,
    );
    assert.deepEqual([0, 512, 1024, 1536].map((start) => blockEvents(events, start, 512)), [
      [{ frame: 0, data: [144, 60, 100] }, { frame: 0, data: [176, 7, 100] }, { frame: 511, data: [144, 64, 90] }],
      [{ frame: 0, data: [128, 64, 0] }],
      [{ frame: 6, data: [128, 60, 0] }],
      [],
    ]);
    for (const bad of [{ frame: 2000, data: [144, 1, 1] }, { frame: -1, data: [144, 1, 1] }, { frame: 1.5, data: [144, 1, 1] }, { frame: 0 }]) {
      assert.throws(() => sortEvents([bad as { frame: number; data: number[] }], 2000), RangeError, JSON.stringify(bad));
    }
  });

  it("moves the song on block by block", () => {
    const cases: [Transport, number, Transport][] = [
      [{ bpm: 120, positionSamples: 1000 }, 24000, { bpm: 120, positionSamples: 25000 }],
      [{}, 512, { positionSamples: 512 }],
      [{ bpm: 120, ppqPosition: 3, barStartPpq: 0 }, 24000, { bpm: 120, ppqPosition: 4, barStartPpq: 4, positionSamples: 24000 }],
      [{ bpm: 60, timeSignature: [3, 4], ppqPosition: 2.5, barStartPpq: 0 }, 48000,
        { bpm: 60, timeSignature: [3, 4], ppqPosition: 3.5, barStartPpq: 3, positionSamples: 48000 }],
      [{ bpm: 90, timeSignature: [6, 8], ppqPosition: 0, barStartPpq: 0 }, 4 * 48000,
        { bpm: 90, timeSignature: [6, 8], ppqPosition: 6, barStartPpq: 6, positionSamples: 4 * 48000 }],
      [{ playing: false, positionSamples: 700 }, 4096, { playing: false, positionSamples: 700 }],
    ];
    for (const [first, later, expected] of cases) {
      const got = transportAt(first, later, 48000)!;
      assert.deepEqual(Object.keys(got).sort(), Object.keys(expected).sort());
      for (const [key, value] of Object.entries(expected)) {
        const have = (got as Record<string, unknown>)[key];
        if (typeof value === "number") assert.ok(Math.abs((have as number) - value) < 1e-9, `${key}: ${have} for ${value}`);
        else assert.deepEqual(have, value);
      }
      assert.deepEqual(transportAt(first, 0, 48000), first);
    }
    assert.equal(transportAt(undefined, 512, 48000), undefined);
  });
});
