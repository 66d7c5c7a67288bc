// The stream session driven by Node's ws library (Debian's node-ws, found
// through NODE_PATH=/usr/share/nodejs), against the host hostenv.py started
// with http://localhost:8000 among its origins.
"use strict";

const assert = require("node:assert/strict");
const { test } = require("node:test");
const { WebSocket } = require("ws");

const TOKEN = process.env.QUORVAL_TEST_TOKEN;
const BASE = "127.0.0.1:32145";
const URL = `ws://${BASE}/v1/stream`;

async function post(body) {
  const response = await fetch(`http://${BASE}/v1/command`, {
    method: "POST",
    headers: { Authorization: `Bearer ${TOKEN}`, "Content-Type": "application/json" },
    body: typeof body === "string" ? body : JSON.stringify(body),
  });
  return response.text();
}

function open(protocols, options) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(URL, protocols, options);
    ws.binaryType = "nodebuffer";
    ws.once("open", () => resolve(ws));
    ws.once("unexpected-response", (_, response) => reject(new Error(`status ${response.statusCode}`)));
    ws.once("error", reject);
  });
}

// Messages in the order they arrive.
function collector(ws) {
  const queue = [];
  const waiting = [];
  ws.on("message", (data, isBinary) => {
    const message = { data, isBinary };
    if (waiting.length) waiting.shift()(message);
    else queue.push(message);
  });
  return () => (queue.length ? Promise.resolve(queue.shift()) : new Promise((r) => waiting.push(r)));
}

function audioMessage(id, track, frames, channels, samples) {
  const trackBytes = Buffer.from(track, "utf8");
  const pcmOffset = Math.ceil((40 + trackBytes.length) / 4) * 4;
  const message = Buffer.alloc(pcmOffset + frames * channels * 4);
  message.write("QVAB", 0, "latin1");
  message.writeUInt16LE(1, 4);
  message.writeUInt16LE(40, 6);
  message.writeUInt32LE(id, 8);
  message.writeUInt16LE(channels, 12);
  message.writeUInt16LE(trackBytes.length, 14);
  message.writeUInt32LE(frames, 16);
  message.writeDoubleLE(48000, 32);
  trackBytes.copy(message, 40);
  samples.forEach((value, i) => message.writeFloatLE(value, pcmOffset + 4 * i));
  return message;
}

function pcmOf(message) {
  const trackBytes = message.readUInt16LE(14);
  const sections = trackBytes + message.readUInt32LE(20) + message.readUInt32LE(24);
  return { id: message.readUInt32LE(8), pcm: message.subarray(Math.ceil((40 + sections) / 4) * 4) };
}

test("text frames answer as POST does, the id first", async () => {
  const ws = await open([], { headers: { Authorization: `Bearer ${TOKEN}` } });
  const next = collector(ws);
  for (const body of ['{"command": "host.hello"}', '{"command": "nope"}', "[]", "{"]) {
    ws.send(body);
    const reply = await next();
    assert.equal(reply.isBinary, false);
    assert.equal(reply.data.toString(), await post(body));
  }
  ws.send(JSON.stringify({ id: "a1", command: "transport.sync" }));
  assert.deepEqual(Object.entries(JSON.parse((await next()).data)), [["id", "a1"], ["ok", true], ["synchronized", true]]);
  const pong = new Promise((resolve) => ws.once("pong", resolve));
  ws.ping("hi");
  assert.equal((await pong).toString(), "hi");
  ws.close(1000);
});

test("pipelined binary blocks match audio.process", async () => {
  const scan = JSON.parse(await post({ command: "plugin.scan" }));
  const delay = scan.plugins.find((p) => p.name === "QV Delay" && p.format === "VST3");
  for (const track of ["node-post", "node-ws"]) {
    const reply = JSON.parse(await post({ command: "insert.create", payload: { trackId: track, slot: 0, pluginId: delay.id } }));
    assert.equal(reply.ok, true);
  }
  const blocks = [0, 1, 2, 3, 4, 5].map((b) => Array.from({ length: 256 }, (_, i) => Math.sin((b * 256 + i) / 9)));
  const expected = [];
  for (const samples of blocks) {
    const audio = Buffer.alloc(samples.length * 4);
    samples.forEach((v, i) => audio.writeFloatLE(v, 4 * i));
    const reply = JSON.parse(await post({
      command: "audio.process",
      payload: { trackId: "node-post", channels: 2, samples: 128, sampleRate: 48000, audio: audio.toString("base64") },
    }));
    expected.push(Buffer.from(reply.audio, "base64"));
  }
  const ws = await open([], { headers: { Authorization: `Bearer ${TOKEN}` } });
  const next = collector(ws);
  blocks.forEach((samples, i) => ws.send(audioMessage(100 + i, "node-ws", 128, 2, samples)));
  for (let i = 0; i < blocks.length; ++i) {
    const reply = await next();
    assert.equal(reply.isBinary, true);
    const { id, pcm } = pcmOf(reply.data);
    assert.equal(id, 100 + i);
    assert.ok(pcm.equals(expected[i]), `block ${i}`);
  }
  ws.close(1000);
});

test("a page's session: token in the subprotocol, origin listed or not", async () => {
  const protocols = ["quorval.v1", `quorval.token.${TOKEN}`];
  const ws = await open(protocols, { origin: "http://localhost:8000" });
  assert.equal(ws.protocol, "quorval.v1");
  const next = collector(ws);
  ws.send('{"command": "transport.sync"}');
  assert.deepEqual(JSON.parse((await next()).data), { ok: true, synchronized: true });
  ws.close(1000);
  await assert.rejects(open(protocols, { origin: "http://localhost:8001" }), /status 403/);
  await assert.rejects(open(["quorval.v1", "quorval.token.wrong"], { origin: "http://localhost:8000" }), /status 401/);
});
