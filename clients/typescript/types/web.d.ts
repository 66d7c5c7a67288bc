// The few web APIs the stream session uses, which browsers and Node (11 and
// later) both have, declared narrowly like node.d.ts so that the build needs
// neither the DOM library nor a download.

declare class TextEncoder {
  encode(text: string): Uint8Array;
}

declare class TextDecoder {
  constructor(label?: "utf-8", options?: { fatal?: boolean });
  decode(bytes: Uint8Array): string;
}

declare function clearTimeout(handle: unknown): void;
