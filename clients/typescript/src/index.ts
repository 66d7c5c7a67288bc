// Client for Quorval Native Host's bridge (127.0.0.1:32145).
//
//   const host = new Host();                        // token from the environment or the token file
//   await host.scan();
//   const vocal = host.track("vocal");
//   const tune = await vocal.insert(0, "Quorval Tune"); // in a worker process of its own; VST3 where LV2 exists too
//   await tune.set("Retune Speed", 0.2);            // normalised; a string ("D", "Minor") is a shown value
//   const out = await vocal.process([left, right], 48000, { tail: true });
//
// WAV files and rendering them: "quorval/wav" and "quorval/render".
export { Host, Insert, Track, defaultPort, maxBlockFrames, parameterNotFound } from "./host.js";
export type {
  Catalogue, Device, Fault, HostOptions, InsertEntry, MidiEvent, Parameter, Plugin, PluginChoice, ProcessOptions, ProcessedAudio,
  ScanFailure, Transport,
} from "./host.js";
export { choosePlugin, describePlugin, pluginFormats, preferredFormat } from "./catalogue.js";
export type { PluginFormat } from "./catalogue.js";
export { QuorvalError } from "./errors.js";
export { findToken, readTokenText, tokenFilePath } from "./token.js";
export * from "./protocol.js";
