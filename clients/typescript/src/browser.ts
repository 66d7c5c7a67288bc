// The client in a web page: the stream session over the browser's own
// WebSocket, imported as an ES module without a bundler. Nothing on this path
// uses Node's modules. The page's origin must be listed in the host's
// QUORVAL_NATIVE_HOST_ORIGINS; a page cannot set the Authorization header on
// a WebSocket, so the token goes in a subprotocol (never in the URL).
//
//   import { connect } from "./quorval/browser.js";
//   const stream = await connect(token);
//   await stream.send("host.hello");
import { QuorvalError } from "./errors.js";
import { Stream } from "./stream.js";
import type { WebSocketLike } from "./stream.js";

export { Stream, maxStreamBlockFrames } from "./stream.js";
export type { BlockOptions, ProcessedBlock, StreamProcessOptions, StreamedAudio, WebSocketLike } from "./stream.js";
export { decodeAudioMessage, encodeAudioMessage } from "./audioframe.js";
export type { AudioReply, AudioRequest, BlockFault } from "./audioframe.js";
export { choosePlugin, describePlugin } from "./catalogue.js";
export { QuorvalError } from "./errors.js";
export type { MidiEvent, Transport } from "./timeline.js";
export * from "./protocol.js";

export const streamProtocol = "quorval.v1";

/** The subprotocols that carry the token: the host answers the first. */
export function streamProtocols(token: string): string[] {
  return [streamProtocol, `quorval.token.${token}`];
}

export interface ConnectOptions {
  /** "127.0.0.1" (default) or "localhost": the host takes pages only under these names. */
  host?: string;
  port?: number;
  /** Milliseconds the session may go without a reply while requests wait (default 60000). */
  timeout?: number;
}

type BrowserWebSocket = new (url: string, protocols: string[]) => WebSocketLike & { onopen: (() => void) | null };

/**
 * Opens a stream session from a page. A refusal (unlisted origin, wrong
 * token) cannot be told apart from an absent host: a browser hides the
 * upgrade's answer from the page.
 */
export function connect(token: string, options: ConnectOptions = {}): Promise<Stream> {
  const Socket = (globalThis as { WebSocket?: BrowserWebSocket }).WebSocket;
  if (!Socket) return Promise.reject(new QuorvalError("this JavaScript has no WebSocket"));
  if (!token) return Promise.reject(new QuorvalError("no access token"));
  const address = `${options.host ?? "127.0.0.1"}:${options.port ?? 32145}`;
  return new Promise((resolve, reject) => {
    const socket = new Socket(`ws://${address}/v1/stream`, streamProtocols(token));
    socket.onopen = () => {
      if (socket.protocol !== streamProtocol) {
        socket.close(1000);
        reject(new QuorvalError(`the server on ${address} is not a Quorval Native Host (subprotocol "${socket.protocol}")`));
        return;
      }
      resolve(new Stream(socket, options.timeout));
    };
    socket.onerror = () =>
      reject(
        new QuorvalError(
          `Quorval Native Host on ${address} refused the stream session or is not running ` +
            "(is this page's origin in QUORVAL_NATIVE_HOST_ORIGINS, and is the token right?)",
        ),
      );
  });
}
