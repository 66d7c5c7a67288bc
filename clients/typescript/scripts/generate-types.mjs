// Writes src/protocol.ts from the protocol's JSON Schemas (docs/protocol/):
// a payload, reply and success type per command, so that the client's code
// stops compiling when the protocol changes under it.
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const schemas = process.env.QUORVAL_PROTOCOL_SCHEMAS ?? join(here, "..", "..", "..", "docs", "protocol");
const load = (name) => JSON.parse(readFileSync(join(schemas, name), "utf8"));

function typeOf(schema, indent = "") {
  if ("const" in schema) return JSON.stringify(schema.const);
  if (schema.enum) return schema.enum.map((v) => JSON.stringify(v)).join(" | ");
  const branches = schema.oneOf ?? (schema.type ? null : schema.anyOf);
  if (branches) return branches.map((b) => typeOf(b, indent)).join(" | ");
  const types = Array.isArray(schema.type) ? schema.type : [schema.type];
  return types.map((type) => {
    switch (type) {
      case "string": return "string";
      case "number": case "integer": return "number";
      case "boolean": return "boolean";
      case "array":
        if (schema.prefixItems) return `[${schema.prefixItems.map((item) => typeOf(item, indent)).join(", ")}]`;
        return `Array<${typeOf(schema.items, indent)}>`;
      case "object": return objectOf(schema, indent);
      default: throw new Error(`no TypeScript type for ${JSON.stringify(schema)}`);
    }
  }).join(" | ");
}

function objectOf(schema, indent) {
  if (schema.additionalProperties !== false) throw new Error("every object is closed: " + JSON.stringify(schema));
  const required = new Set(schema.required ?? []);
  const inner = indent + "  ";
  const lines = Object.entries(schema.properties ?? {}).map(([key, sub]) => {
    const note = sub.description ? `${inner}/** ${sub.description.replace(/\*\//g, "* /")} */\n` : "";
    return `${note}${inner}readonly ${JSON.stringify(key)}${required.has(key) ? "" : "?"}: ${typeOf(sub, inner)};`;
  });
  return lines.length ? `{\n${lines.join("\n")}\n${indent}}` : "Record<string, never>";
}

const typeName = (command) => command.split(".").map((w) => w[0].toUpperCase() + w.slice(1)).join("");

const request = load("request.schema.json");
const commands = request.properties.command.enum;
const out = [
  "// Written by scripts/generate-types.mjs from docs/protocol/*.schema.json; do not edit.",
  "",
  `export const commandNames = ${JSON.stringify(commands)} as const;`,
  "export type CommandName = typeof commandNames[number];",
  "",
];

for (const command of commands) {
  const name = typeName(command);
  const payload = load(`${command}.payload.schema.json`);
  const reply = load(`${command}.reply.schema.json`);
  const branches = reply.oneOf ?? [reply];
  const success = branches.filter((b) => b.properties?.ok?.const === true);
  if (success.length !== 1) throw new Error(`${command}: one success reply expected`);
  out.push(`/** ${payload.description} */`);
  out.push(`export type ${name}Payload = ${typeOf({ ...payload, description: undefined })};`);
  out.push(`export type ${name}Success = ${typeOf(success[0])};`);
  out.push(`export type ${name}Reply = ${typeOf(reply)};`);
  out.push("");
}

for (const [kind, suffix] of [["Payloads", "Payload"], ["Successes", "Success"], ["Replies", "Reply"]]) {
  out.push(`export interface ${kind} {`);
  for (const command of commands) out.push(`  ${JSON.stringify(command)}: ${typeName(command)}${suffix};`);
  out.push("}");
  out.push("");
}

out.push(`export type UnsupportedCommandReply = ${typeOf(load("unsupported-command.reply.schema.json"))};`);
for (const status of [400, 401, 404]) {
  out.push(`export type Http${status}Reply = ${typeOf(load(`http-${status}.reply.schema.json`))};`);
}
out.push("");

writeFileSync(join(here, "..", "src", "protocol.ts"), out.join("\n"));
