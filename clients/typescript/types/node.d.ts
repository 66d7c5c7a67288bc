// The few Node.js APIs this package and its tests use, declared here so that
// it builds with Debian's tsc alone (no @types/node download). Signatures are
// narrowed to the forms used.

interface Buffer extends Uint8Array {
  toString(encoding?: "utf8" | "utf16le" | "base64" | "latin1", start?: number, end?: number): string;
  indexOf(value: string | number, byteOffset?: number): number;
  subarray(start?: number, end?: number): Buffer;
  swap16(): Buffer;
  write(text: string, offset: number, encoding: "latin1"): number;
}

declare var Buffer: {
  from(data: string, encoding: "utf8" | "base64" | "latin1" | "hex"): Buffer;
  from(data: ArrayBuffer | Uint8Array, byteOffset?: number, length?: number): Buffer;
  concat(chunks: readonly Uint8Array[]): Buffer;
  alloc(size: number): Buffer;
  byteLength(text: string, encoding?: "utf8"): number;
};

declare var process: {
  env: Record<string, string | undefined>;
  platform: string;
  emitWarning(warning: string, type?: string): void;
  on(event: "warning", listener: (warning: Error & { name: string }) => void): void;
  off(event: "warning", listener: (warning: Error & { name: string }) => void): void;
};

declare module "node:net" {
  export interface Socket {
    write(data: string | Uint8Array): boolean;
    end(): void;
    destroy(error?: Error): void;
    setTimeout(ms: number, callback?: () => void): void;
    on(event: "data", listener: (chunk: Buffer) => void): this;
    on(event: "end" | "close" | "connect", listener: () => void): this;
    on(event: "error", listener: (error: Error & { code?: string }) => void): this;
  }
  export function createConnection(options: { host: string; port: number }): Socket;
}

declare module "node:fs" {
  export function readFileSync(path: string): Buffer;
  export function readFileSync(path: string, encoding: "utf8"): string;
  export function writeFileSync(path: string, data: string | Uint8Array): void;
  export function existsSync(path: string): boolean;
  export function statSync(path: string): { isFile(): boolean };
  export function mkdtempSync(prefix: string): string;
  export function mkdirSync(path: string, options?: { recursive?: boolean }): void;
  export function cpSync(from: string, to: string, options: { recursive: boolean; verbatimSymlinks?: boolean }): void;
  export function rmSync(path: string, options: { recursive: boolean; force?: boolean }): void;
  export function readdirSync(path: string): string[];
  export function readlinkSync(path: string): string;
}

declare module "node:path" {
  interface PathFunctions {
    join(...parts: string[]): string;
    isAbsolute(path: string): boolean;
    basename(path: string): string;
  }
  export const posix: PathFunctions;
  export const win32: PathFunctions;
  export function join(...parts: string[]): string;
  export function basename(path: string): string;
  export function dirname(path: string): string;
}

declare module "node:os" {
  export function homedir(): string;
  export function tmpdir(): string;
}

declare module "node:module" {
  export function createRequire(url: string): (id: string) => unknown;
}

declare module "node:url" {
  export function fileURLToPath(url: string): string;
}

declare module "node:child_process" {
  export function execFileSync(file: string, args: string[], options?: { env?: Record<string, string | undefined>; stdio?: "ignore" | "pipe" | "inherit" }): Buffer;
}

declare module "node:test" {
  type Body = () => void | Promise<void>;
  export function test(name: string, body: Body): Promise<void>;
  export function describe(name: string, body: () => void): void;
  export function describe(name: string, options: { skip?: boolean | string }, body: () => void): void;
  export function it(name: string, body: Body): void;
  export function before(body: Body): void;
  export function after(body: Body): void;
  export function afterEach(body: Body): void;
}

declare module "node:assert/strict" {
  const assert: {
    (value: unknown, message?: string): asserts value;
    ok(value: unknown, message?: string): asserts value;
    equal<T>(actual: unknown, expected: T, message?: string): asserts actual is T;
    notEqual(actual: unknown, expected: unknown, message?: string): void;
    deepEqual<T>(actual: unknown, expected: T, message?: string): asserts actual is T;
    notDeepEqual(actual: unknown, expected: unknown, message?: string): void;
    throws(block: () => unknown, expected?: unknown, message?: string): void;
    rejects(block: Promise<unknown> | (() => Promise<unknown>), expected?: unknown, message?: string): Promise<void>;
  };
  export default assert;
}

interface ImportMeta {
  url: string;
}

declare function setTimeout(callback: () => void, ms: number): unknown;
