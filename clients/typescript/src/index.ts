// Client for Quorval Native Host's bridge (127.0.0.1:32145).
//
//   const host = new Host();                        // token from the environment or the token file
//   await host.scan();
//   const vocal = host.track("vocal");
//   const tune = await vocal.insert(0, "Quorval Tune"); // in a worker process of its own; VST3 where LV2 exists too
//   await tune.set("Retune Speed", 0.2);            // normalised; a string ("D", "Minor") is a shown value
//   const out = await vocal.process([left, right], 48000, { tail: true });
//
//   const stream = await host.stream();             // one connection, raw float32 blocks, pipelined
//   const tuned = await stream.process("vocal", [left, right], 48000, { block: 128 });
//
// WAV files and rendering them: "quorval/wav" and "quorval/render"; in a web
// page, "quorval/browser".
export { Host, Insert, Track, defaultPort, maxBlockFrames, parameterNotFound } from "./host.js";
export type {
  Catalogue, Device, Fault, HostOptions, InsertEntry, MidiEvent, Parameter, Plugin, Preset, PluginChoice, ProcessOptions, ProcessedAudio,
  ScanFailure, Transport,
} from "./host.js";
export { choosePlugin, describePlugin, pluginFormats, preferredFormat } from "./catalogue.js";
export type { PluginFormat } from "./catalogue.js";
export { QuorvalError } from "./errors.js";
export { Stream, maxStreamBlockFrames } from "./stream.js";
export type { BlockOptions, ProcessedBlock, StreamProcessOptions, StreamedAudio, WebSocketLike } from "./stream.js";
export { decodeAudioMessage, encodeAudioMessage } from "./audioframe.js";
export type { AudioReply, AudioRequest, BlockFault } from "./audioframe.js";
export { findToken, readTokenText, tokenFilePath } from "./token.js";
export * from "./protocol.js";
