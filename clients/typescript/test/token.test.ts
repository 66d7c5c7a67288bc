// Token lookup, as the host does it (no host needed).
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { findToken, readTokenText, tokenFilePath } from "../src/index.js";

test("the token file's place", () => {
  const cases: Array<[Record<string, string>, boolean, string | undefined]> = [
    [{ HOME: "/home/a" }, false, "/home/a/.local/share/Quorval Studios/native-host-token.txt"],
    [{ HOME: "/home/a", XDG_DATA_HOME: "/xdg" }, false, "/xdg/Quorval Studios/native-host-token.txt"],
    [{ HOME: "/home/a", XDG_DATA_HOME: "relative/xdg" }, false, "/home/a/.local/share/Quorval Studios/native-host-token.txt"],
    [{ HOME: "/home/a", XDG_DATA_HOME: "/xdg", LOCALAPPDATA: "/lad" }, false, "/lad/Quorval Studios/native-host-token.txt"],
    [{ LOCALAPPDATA: "relative" }, false, undefined],
    [{ LOCALAPPDATA: "C:\\Users\\a\\AppData\\Local", XDG_DATA_HOME: "/xdg" }, true, "C:\\Users\\a\\AppData\\Local\\Quorval Studios\\native-host-token.txt"],
    [{ HOME: "C:\\Users\\a" }, true, undefined],
  ];
  for (const [env, windows, expected] of cases) {
    assert.equal(tokenFilePath(env, windows), expected, JSON.stringify(env));
  }
});

test("token file encodings", () => {
  const utf16le = (text: string) => Uint8Array.from([0xff, 0xfe, ...[...text].flatMap((c) => [c.charCodeAt(0), 0])]);
  const utf16be = (text: string) => Uint8Array.from([0xfe, 0xff, ...[...text].flatMap((c) => [0, c.charCodeAt(0)])]);
  const cases: Array<[Uint8Array, string]> = [
    [Buffer.from("abc123\n", "utf8"), "abc123"],
    [Uint8Array.from([0xef, 0xbb, 0xbf, ...Buffer.from("  abc123 \r\n", "utf8")]), "abc123"],
    [utf16le("abc123\r\n"), "abc123"],
    [utf16be("abc123"), "abc123"],
    [Buffer.from(" \n", "utf8"), ""],
  ];
  for (const [data, expected] of cases) assert.equal(readTokenText(data), expected);
});

test("the environment first, then the file", () => {
  const base = mkdtempSync(join(tmpdir(), "quorval-token-"));
  try {
    mkdirSync(join(base, "Quorval Studios"));
    writeFileSync(join(base, "Quorval Studios", "native-host-token.txt"), "from-file\n");
    const cases: Array<[Record<string, string>, string | undefined]> = [
      [{ LOCALAPPDATA: base }, "from-file"],
      [{ LOCALAPPDATA: base, QUORVAL_NATIVE_HOST_TOKEN: " from-env \n" }, "from-env"],
      [{ LOCALAPPDATA: base, QUORVAL_NATIVE_HOST_TOKEN: "  " }, "from-file"],
      [{ LOCALAPPDATA: join(base, "elsewhere") }, undefined],
    ];
    for (const [env, expected] of cases) assert.equal(findToken(env, false), expected, JSON.stringify(env));
  } finally {
    rmSync(base, { recursive: true, force: true });
  }
});
