// The example page's script: the TypeScript client's browser build, imported
// as it is (no bundler), over one stream session.
import { choosePlugin, connect } from "../typescript/dist/src/browser.js";

const rate = 48000;
const block = 128;
const $ = (id) => document.getElementById(id);
let stream = null;

function status(text, step, failed = false) {
  $("status").textContent = text;
  $("status").dataset.step = step;
  $("status").classList.toggle("error", failed);
}

// Every button reports its failure in the status line instead of the console.
function action(button, step, work) {
  $(button).addEventListener("click", async () => {
    $(button).disabled = true;
    try {
      await work();
    } catch (e) {
      status(e.error ?? String(e), step + "-failed", true);
    } finally {
      $(button).disabled = false;
    }
  });
}

/** A sine of `frequency` Hz, `seconds` long, at `level` dBFS, the same on both channels. */
export function tone(frequency, seconds, level) {
  const gain = 10 ** (level / 20);
  const samples = Float32Array.from({ length: Math.round(seconds * rate) }, (_, i) => gain * Math.sin((2 * Math.PI * frequency * i) / rate));
  return [samples, samples.slice()];
}

/** Peak and RMS over every channel, linear. */
export function levels(channels) {
  let peak = 0;
  let sum = 0;
  let count = 0;
  for (const channel of channels) {
    for (const v of channel) {
      peak = Math.max(peak, Math.abs(v));
      sum += v * v;
    }
    count += channel.length;
  }
  return { peak, rms: count ? Math.sqrt(sum / count) : 0 };
}

const dB = (v) => (v > 0 ? `${(20 * Math.log10(v)).toFixed(1)} dBFS` : "silence");

// 20 ms from the middle of the tone: the input in grey, what came back in blue.
function draw(input, output) {
  const canvas = $("drawing");
  const context = canvas.getContext("2d");
  const { width, height } = canvas;
  context.clearRect(0, 0, width, height);
  context.strokeStyle = "#ddd";
  context.beginPath();
  context.moveTo(0, height / 2);
  context.lineTo(width, height / 2);
  context.stroke();
  // Scaled so that the louder of the two fills 90% of the height.
  const scale = (0.45 * height) / Math.max(1e-6, levels([input, output]).peak);
  const span = Math.min(input.length, Math.round(0.02 * rate));
  const from = Math.max(0, Math.floor(input.length / 2 - span / 2));
  for (const [samples, colour] of [[input, "#999"], [output, "#1565c0"]]) {
    context.strokeStyle = colour;
    context.lineWidth = 2;
    context.beginPath();
    for (let x = 0; x < width; ++x) {
      const v = samples[from + Math.floor((x * span) / width)] ?? 0;
      const y = height / 2 - v * scale;
      if (x === 0) context.moveTo(x, y);
      else context.lineTo(x, y);
    }
    context.stroke();
  }
}

function showPlugins(plugins) {
  const select = $("plugins");
  select.replaceChildren(
    ...plugins.map((p) => {
      const option = new Option(`${p.name} (${p.format}, ${p.manufacturer})`, p.id);
      option.dataset.name = p.name;
      return option;
    }),
  );
  try {
    select.value = choosePlugin(plugins, "Quorval Tune").id;
  } catch {
    // Not installed: the first plug-in stays chosen.
  }
  select.disabled = $("scan").disabled = $("insert").disabled = false;
  return plugins.length;
}

action("connect", "connect", async () => {
  const previous = stream;
  stream = null;
  if (previous) await previous.close();
  status("Connecting…", "connecting");
  const session = await connect($("token").value.trim());
  stream = session;
  session.finished.then(() => {
    if (stream !== session) return; // replaced by a newer one
    for (const id of ["plugins", "scan", "insert", "tone"]) $(id).disabled = true;
    status("The session has ended: connect again.", "closed", true);
  });
  const hello = await stream.send("host.hello");
  const count = showPlugins((await stream.send("plugin.list")).plugins);
  status(`Connected to Quorval Native Host ${hello.version}: ${count} plug-ins${count ? "" : " (scan to find some)"}.`, "connected");
});

action("scan", "scan", async () => {
  status("Scanning…", "scanning");
  const scanned = await stream.send("plugin.scan");
  showPlugins(scanned.plugins);
  status(`Scanned: ${scanned.plugins.length} plug-ins, ${(scanned.failed ?? []).length} left out.`, "connected");
});

action("insert", "insert", async () => {
  const pluginId = $("plugins").value;
  const trackId = $("track").value.trim();
  const made = await stream.send("insert.create", { trackId, slot: 0, pluginId, isolation: "process" });
  $("tone").disabled = false;
  status(`${made.name} is on track "${trackId}", slot 0.`, "inserted");
});

action("tone", "tone", async () => {
  const input = tone(Number($("frequency").value), Number($("seconds").value), Number($("level").value));
  status("Processing…", "processing");
  const started = performance.now();
  const output = await stream.process($("track").value.trim(), input, rate, { block, ahead: 8 });
  const took = performance.now() - started;
  const before = levels(input);
  const after = levels(output);
  const result = $("result");
  result.textContent =
    `In: peak ${dB(before.peak)}, RMS ${dB(before.rms)}. Out: peak ${dB(after.peak)}, RMS ${dB(after.rms)}` +
    ` (${input[0].length} frames in ${Math.ceil(input[0].length / block)} blocks, ${took.toFixed(0)} ms)` +
    (output.faults.length ? `; stopped: ${output.faults.map((f) => f.error).join(", ")}` : "") + ".";
  Object.assign(result.dataset, { peak: after.peak, rms: after.rms });
  draw(input[0], output[0]);
  status("Done.", "done");
});

$("origin").textContent = location.origin;
$("connect").disabled = false;
status("Enter the host's token and connect.", "ready");
