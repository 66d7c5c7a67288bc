// Opening a stream session under Node: the token goes in the upgrade's
// Authorization header, which the ws package can set (the WebSocket of
// browsers and of Node 22 cannot: browser.ts puts it in a subprotocol).
import { createRequire } from "node:module";

import { QuorvalError } from "./errors.js";
import { Stream } from "./stream.js";
import type { WebSocketLike } from "./stream.js";

/** The part of ws's WebSocket used here, beside the browser's interface. */
interface WsSocket extends WebSocketLike {
  onopen: (() => void) | null;
  once(event: "unexpected-response", listener: (request: { destroy(): void }, response: HttpResponse) => void): void;
}

interface HttpResponse {
  statusCode: number;
  on(event: "data", listener: (chunk: Uint8Array) => void): void;
  on(event: "end", listener: () => void): void;
}

type WsConstructor = new (url: string, protocols: string[], options: { headers: Record<string, string>; handshakeTimeout: number }) => WsSocket;

function findWs(): WsConstructor | undefined {
  try {
    // require() looks in NODE_PATH too, where Debian's node-ws is found.
    const ws = createRequire(import.meta.url)("ws") as { WebSocket?: WsConstructor };
    return ws.WebSocket;
  } catch {
    return undefined;
  }
}

/** A stream session with the host on 127.0.0.1:port. */
export function openStream(token: string, port: number, timeout: number): Promise<Stream> {
  const url = `ws://127.0.0.1:${port}/v1/stream`;
  const unreachable = (why: string) => new QuorvalError(`cannot reach Quorval Native Host on 127.0.0.1:${port}: ${why}`);
  const Ws = findWs();
  if (!Ws) {
    return Promise.reject(
      new QuorvalError(
        "a stream session under Node needs the ws package (npm install ws; Debian's node-ws with NODE_PATH=/usr/share/nodejs); " +
          'where Node has a WebSocket of its own, connect(token) from "quorval/browser" opens one without it',
      ),
    );
  }
  return new Promise((resolve, reject) => {
    let refused = false;
    const socket = new Ws(url, [], { headers: { Authorization: `Bearer ${token}` }, handshakeTimeout: timeout });
    socket.onopen = () => resolve(new Stream(socket, timeout));
    socket.onerror = (event) => {
      if (!refused) reject(unreachable(String((event as { error?: { code?: string } }).error?.code ?? (event as { message?: string }).message)));
    };
    // A refusal's body is the host's error object, as for POST.
    socket.once("unexpected-response", (request, response) => {
      refused = true;
      const chunks: Uint8Array[] = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () => {
        request.destroy();
        const status = response.statusCode;
        let error = `the host refused the stream session (HTTP ${status})`;
        try {
          const body = JSON.parse(new TextDecoder().decode(concat(chunks))) as { error?: unknown };
          if (typeof body.error === "string") error = body.error;
        } catch {
          // Not JSON: the status says enough.
        }
        reject(new QuorvalError(error, { status }));
      });
    });
  });
}

function concat(chunks: readonly Uint8Array[]): Uint8Array {
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}
