// The generated protocol types hold what the schemas say: this file compiles
// only while they do (each @ts-expect-error must meet an error), and its one
// run-time test checks the command list against the schemas on disk.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import type { AudioProcessSuccess, InsertListSuccess, Payloads, Replies } from "../src/index.js";
import { commandNames } from "../src/index.js";

export const typeChecks = (): unknown[] => {
  const create: Payloads["insert.create"] = { trackId: "t", slot: 0, pluginId: "id", isolation: "process" };
  // @ts-expect-error isolation takes "process" or "none" only
  const badIsolation: Payloads["insert.create"] = { trackId: "t", pluginId: "id", isolation: "thread" };
  // @ts-expect-error pluginId is required
  const noPlugin: Payloads["insert.create"] = { trackId: "t" };
  // @ts-expect-error no undocumented keys
  const extra: Payloads["insert.list"] = { trackId: "t", everything: true };
  // @ts-expect-error channels are a number
  const channels: Payloads["audio.process"] = { trackId: "t", audio: "", samples: 1, channels: "4" };
  const entry: InsertListSuccess["inserts"][number] = {
    trackId: "t", slot: 0, insertId: "t:0:x", name: "n", manufacturer: "m", bypassed: false,
    latencySamples: 0, tailSeconds: 0, stopped: "The plug-in stopped: n crashed.",
    acceptsMidi: false, producesMidi: false, inputChannels: 0, outputChannels: 0,
  };
  const played: Payloads["audio.process"] = {
    trackId: "t", samples: 64, midi: [{ frame: 0, data: [144, 60, 100] }],
    transport: { bpm: 90, timeSignature: [3, 4], positionSamples: 0 },
  };
  // @ts-expect-error a time signature is a pair
  const signature: Payloads["audio.process"] = { trackId: "t", samples: 64, transport: { timeSignature: [3] } };
  const faults: AudioProcessSuccess["faults"] = [{ slot: 1, error: "The plug-in stopped: n crashed." }];
  const removed: Replies["insert.remove"] = { ok: false, removed: false };
  const failed: Replies["insert.bypass"] = { ok: false, error: "Insert not found." };
  // @ts-expect-error a failure carries its error text
  const silent: Replies["insert.bypass"] = { ok: false };
  return [create, badIsolation, noPlugin, extra, channels, entry, played, signature, faults, removed, failed, silent];
};

test("one payload and one reply schema for every command the types know", () => {
  const schemas = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "..", "docs", "protocol");
  const request = JSON.parse(readFileSync(join(schemas, "request.schema.json"), "utf8"));
  assert.deepEqual([...commandNames], request.properties.command.enum);
  for (const command of commandNames) {
    for (const kind of ["payload", "reply"]) {
      assert.equal(JSON.parse(readFileSync(join(schemas, `${command}.${kind}.schema.json`), "utf8")).title, `${command} ${kind}`);
    }
  }
});
