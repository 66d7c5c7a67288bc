// Choosing a catalogue entry by id or by name.
import { QuorvalError } from "./errors.js";
import type { PluginListSuccess } from "./protocol.js";

type Entry = PluginListSuccess["plugins"][number];
export type PluginFormat = Entry["format"];

export const pluginFormats: readonly PluginFormat[] = ["VST3", "LV2"];
// Where a name has builds of several formats, VST3: the host offers it on every
// system, and JUCE 7.0.5's LV2 hosting loses parameter changes its VST3 hosting keeps.
export const preferredFormat: PluginFormat = "VST3";

export const describePlugin = (entry: Entry): string => `${entry.id} (${entry.format}, ${entry.path})`;

/**
 * The entry whose id is `plugin`, else the one whose name it is (case does
 * not matter), of `format` when given; VST3 when the name has one VST3 build
 * among others. Otherwise rejects with a QuorvalError that lists the
 * candidates as "id (format, path)", one per line (also in .candidates).
 */
export function choosePlugin<E extends Entry>(entries: readonly E[], plugin: string, format?: string): E {
  let wanted: PluginFormat | undefined;
  if (format !== undefined) {
    wanted = pluginFormats.find((f) => f === format.toUpperCase());
    if (!wanted) throw new RangeError(`format is ${pluginFormats.join(" or ")}, not "${format}"`);
  }
  const byId = entries.find((e) => e.id === plugin);
  if (byId) return byId;
  const named = entries.filter((e) => e.name.toLowerCase() === plugin.toLowerCase());
  const candidates = named.filter((e) => wanted === undefined || e.format === wanted);
  if (candidates.length > 1 && wanted === undefined) {
    const preferred = candidates.filter((e) => e.format === preferredFormat);
    if (preferred.length === 1) return preferred[0];
  }
  if (candidates.length === 1) return candidates[0];
  let text: string;
  let shown: E[];
  if (candidates.length) {
    text = `${candidates.length} plug-ins are named "${plugin}"; give an id${wanted ? "" : " or a format"}:`;
    shown = candidates;
  } else if (named.length) {
    text = `no ${wanted} plug-in named "${plugin}"; the catalogue has:`;
    shown = named;
  } else {
    text = `no plug-in named "${plugin}" in the catalogue (scan first?)`;
    shown = [];
  }
  throw Object.assign(new QuorvalError([text, ...shown.map(describePlugin)].join("\n  ")), { candidates: shown });
}
