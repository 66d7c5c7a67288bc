// Client for Quorval Native Host's bridge (127.0.0.1:32145).
//
//   const host = new Host();                        // token from the environment or the token file
//   await host.scan();
//   const vocal = host.track("vocal");
//   const tune = await vocal.insert(0, "Quorval Tune"); // in a worker process of its own
//   await tune.set("Speed", 0.2);
//   const out = await vocal.process([left, right], 48000, { tail: true });
export { Host, Insert, Track, defaultPort, maxBlockFrames } from "./host.js";
export type { Catalogue, Device, Fault, HostOptions, InsertEntry, Parameter, Plugin, ProcessOptions, ProcessedAudio, ScanFailure } from "./host.js";
export { QuorvalError } from "./errors.js";
export { findToken, readTokenText, tokenFilePath } from "./token.js";
export * from "./protocol.js";
