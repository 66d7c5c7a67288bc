import { existsSync, readFileSync, statSync } from "node:fs";
import { homedir } from "node:os";
import { posix, win32 } from "node:path";

export const tokenVariable = "QUORVAL_NATIVE_HOST_TOKEN";

type Environment = Record<string, string | undefined>;

/**
 * The token file the host reads, or undefined when there is no usable base
 * folder. Linux and others: $LOCALAPPDATA, else $XDG_DATA_HOME (when
 * absolute), else ~/.local/share; Windows: %LOCALAPPDATA%. Then
 * "Quorval Studios/native-host-token.txt".
 */
export function tokenFilePath(env: Environment = process.env, windows = process.platform === "win32"): string | undefined {
  const paths = windows ? win32 : posix;
  const local = env.LOCALAPPDATA ?? "";
  let base: string;
  if (windows) {
    base = local;
  } else if (local) {
    base = local;
  } else if (env.XDG_DATA_HOME && posix.isAbsolute(env.XDG_DATA_HOME)) {
    base = env.XDG_DATA_HOME;
  } else {
    base = posix.join(env.HOME || homedir(), ".local", "share");
  }
  // A relative base would depend on the working directory.
  if (!base || !paths.isAbsolute(base)) return undefined;
  return paths.join(base, "Quorval Studios", "native-host-token.txt");
}

/** The token in a file's bytes: UTF-8 (with or without BOM) or UTF-16 with BOM, trimmed. */
export function readTokenText(data: Uint8Array): string {
  const bytes = Buffer.from(data);
  let text: string;
  if (bytes[0] === 0xff && bytes[1] === 0xfe) {
    text = bytes.subarray(2).toString("utf16le");
  } else if (bytes[0] === 0xfe && bytes[1] === 0xff) {
    text = Buffer.from(bytes.subarray(2)).swap16().toString("utf16le");
  } else {
    text = bytes.toString("utf8");
  }
  return text.replace(/^\uFEFF/, "").trim();
}

/** The host's token as the host finds it, or undefined. */
export function findToken(env: Environment = process.env, windows = process.platform === "win32"): string | undefined {
  const fromEnvironment = (env[tokenVariable] ?? "").trim();
  if (fromEnvironment) return fromEnvironment;
  const file = tokenFilePath(env, windows);
  if (!file || !existsSync(file) || !statSync(file).isFile()) return undefined;
  return readTokenText(readFileSync(file)) || undefined;
}
