#!/usr/bin/env python3
"""Writes the bridge's JSON Schemas (docs/protocol/*.schema.json) and its readable
page (docs/protocol.md) from the one table below.

    generate.py           write every file
    generate.py --check   write nothing; fail when a written file differs from
                          what the table gives (the tests run this)

The table is the host's behaviour as its sources and tests show it: every key
of every payload and reply, its type and range, the keys that may be left out
and the error texts the host writes word for word.
"""

import json
import struct
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DOCS = os.path.dirname(HERE)
DRAFT = "https://json-schema.org/draft/2020-12/schema"
ID_BASE = "https://quorval.invalid/protocol/"

PORT = 32145
SLOTS = 8
MAX_FRAMES = 4096
MAX_CHANNELS = 16
MAX_BATCH_TRACKS = 256
MAX_REQUEST_BYTES = 2 * 1024 * 1024
MAX_BATCH_REQUEST_BYTES = 16 * 1024 * 1024

# --- pieces shared by several commands ----------------------------------------

TRACK = {"type": "string", "minLength": 1,
         "description": "Any name the client gives a track; tracks exist through their inserts."}
SLOT = {"type": "integer", "minimum": 0, "maximum": SLOTS - 1,
        "description": "Insert slot on the track, 0 to 7; a track's chain runs in slot order."}
BASE64 = {"type": "string", "pattern": "^[A-Za-z0-9+/]*={0,2}$"}
# The framework's own base64 form: the byte count, a dot, then its alphabet.
STATE_TEXT = {"type": "string", "pattern": "^[0-9]+\\.[A-Za-z0-9.+]*$",
              "description": "The plug-in's state as the host encodes it: the byte count, a dot, "
                             "then the bytes in the host framework's base64 alphabet (not RFC 4648). "
                             "Clients keep it as an opaque text."}

STOPPED_PATTERN = "^The plug-in stopped: .+ (crashed|stopped responding)\\.$"
STOPPED_TEXT = {"type": "string", "pattern": STOPPED_PATTERN,
                "description": "Why an isolated insert stopped: \"The plug-in stopped: <name> crashed.\" "
                               "or \"The plug-in stopped: <name> stopped responding.\""}

MIDI_EVENT = {
    "type": "object",
    "properties": {
        "frame": {"type": "integer", "minimum": 0, "maximum": MAX_FRAMES - 1,
                  "description": "Sample offset inside the block, below samples."},
        "data": {"type": "array", "minItems": 1, "items": {"type": "integer", "minimum": 0, "maximum": 255},
                 "description": "The bytes of one whole MIDI message: a channel or system message, or "
                                "SysEx as one F0 ... F7 message."},
    },
    "required": ["frame", "data"],
    "additionalProperties": False,
}

PARAMETER_CHANGE = {
    "type": "object",
    "properties": {
        "slot": {"type": "integer", "minimum": 0, "maximum": 7, "description": "The insert's slot."},
        "parameter": {"anyOf": [{"type": "integer", "minimum": 0}, {"type": "string", "minLength": 1}],
                      "description": "An index, or a name (or a text of digits, an index) as "
                                     "insert.parameter.set takes it."},
        "frame": {"type": "integer", "minimum": 0, "maximum": MAX_FRAMES - 1,
                  "description": "Sample offset inside the block, below samples: the value holds from "
                                 "this frame on."},
        "value": {"type": "number", "minimum": 0, "maximum": 1, "description": "The normalised value."},
    },
    "required": ["slot", "parameter", "frame", "value"],
    "additionalProperties": False,
}

TRANSPORT_INFO = {
    "type": "object",
    "description": "Gives every plug-in of the chain a play head for this block. Each key is optional.",
    "properties": {
        "bpm": {"type": "number", "minimum": 1, "maximum": 999, "default": 120},
        "timeSignature": {"type": "array", "minItems": 2, "maxItems": 2,
                          "prefixItems": [{"type": "integer", "minimum": 1, "maximum": 64},
                                          {"enum": [1, 2, 4, 8, 16, 32, 64]}],
                          "default": [4, 4], "description": "[numerator, denominator]."},
        "playing": {"type": "boolean", "default": True},
        "positionSamples": {"type": "integer", "minimum": 0, "default": 0,
                            "description": "Where the block starts in the song, in samples."},
        "ppqPosition": {"type": "number",
                        "description": "Quarter notes from the song's start; worked out from positionSamples "
                                       "and bpm when left out (send it when the tempo changes)."},
        "barStartPpq": {"type": "number",
                        "description": "Where the current bar starts, in quarter notes; worked out from "
                                       "ppqPosition and the time signature when left out."},
    },
    "additionalProperties": False,
}

PLUGIN = {
    "type": "object",
    "properties": {
        "id": {"type": "string", "minLength": 1,
               "description": "Catalogue id; insert.create takes it as pluginId."},
        "name": {"type": "string"},
        "manufacturer": {"type": "string"},
        "format": {"enum": ["VST3", "LV2"],
                   "description": "LV2 on Linux only; a client that wants VST3 only filters on it."},
        "path": {"type": "string",
                 "description": "VST3: the bundle the plug-in was found in. LV2: the plug-in's URI."},
        "isInstrument": {"const": True, "description": "Only for instruments (synths, samplers)."},
        "category": {"type": "string", "minLength": 1,
                     "description": "The module's own category text (\"Fx\", \"Instrument|Synth\"), only "
                                    "when it has one."},
    },
    "required": ["id", "name", "manufacturer", "format", "path"],
    "additionalProperties": False,
}

SCAN_FAILURE = {
    "type": "object",
    "properties": {
        "file": {"type": "string", "minLength": 1,
                 "description": "The bundle left out (VST3), or the LV2 folder whose plug-ins were left out."},
        "error": {"enum": ["The scanner crashed while loading this module.",
                           "The scanner stopped responding while loading this module.",
                           "The scanner could not be started."]},
    },
    "required": ["file", "error"],
    "additionalProperties": False,
}

BUS = {
    "type": "object",
    "properties": {
        "name": {"type": "string", "description": "The bus's name, as the plug-in gives it."},
        "direction": {"enum": ["input", "output"]},
        "channels": {"type": "integer", "minimum": 0, "description": "Channels as prepared; 0 for a bus that is off."},
        "kind": {"enum": ["main", "sidechain", "auxiliary"],
                 "description": "main: the first bus of its direction; past it an input is a side-chain, "
                                "an output auxiliary."},
    },
    "required": ["name", "direction", "channels", "kind"],
    "additionalProperties": False,
}

INSERT_ENTRY = {
    "type": "object",
    "properties": {
        "trackId": {"type": "string"},
        "slot": SLOT,
        "insertId": {"type": "string", "pattern": "^.*:[0-7]:.+$",
                     "description": "\"<trackId>:<slot>:<uuid>\", new with every insert.create."},
        "name": {"type": "string"},
        "manufacturer": {"type": "string"},
        "bypassed": {"type": "boolean"},
        "latencySamples": {"type": "integer", "minimum": 0,
                           "description": "As the plug-in reports it; 0 for a stopped insert."},
        "tailSeconds": {"type": "number", "minimum": -1,
                        "description": "As the plug-in reports it; -1 is an endless tail, 0 for a stopped insert."},
        "stopped": STOPPED_TEXT,
        "acceptsMidi": {"type": "boolean", "description": "The plug-in takes MIDI events."},
        "producesMidi": {"type": "boolean", "description": "The plug-in writes MIDI events."},
        "inputChannels": {"type": "integer", "minimum": 0,
                          "description": "Input channels of its buses as prepared; 0 for a stopped insert."},
        "outputChannels": {"type": "integer", "minimum": 0,
                           "description": "Output channels of its buses as prepared; 0 for a stopped insert."},
        "buses": {"type": "array", "minItems": 2, "items": BUS,
                  "description": "Only for a plug-in of more than one bus each way (side-chains, auxiliary "
                                 "outputs): every audio bus as prepared, inputs then outputs, each in bus "
                                 "order."},
    },
    "required": ["trackId", "slot", "insertId", "name", "manufacturer", "bypassed", "latencySamples",
                 "tailSeconds", "acceptsMidi", "producesMidi", "inputChannels", "outputChannels"],
    "additionalProperties": False,
}

PARAMETER = {
    "type": "object",
    "properties": {
        "index": {"type": "integer", "minimum": 0},
        "name": {"type": "string"},
        "value": {"type": "number", "minimum": 0, "maximum": 1, "description": "Normalised value."},
        "display": {"type": "string", "description": "The value as the plug-in shows it."},
        "defaultValue": {"type": "number", "minimum": 0, "maximum": 1},
        "steps": {"type": "integer", "description": "Number of steps; a large number for a continuous one."},
        "discrete": {"type": "boolean"},
        "boolean": {"type": "boolean"},
        "automatable": {"type": "boolean"},
        "label": {"type": "string", "minLength": 1,
                  "description": "The unit or label the plug-in gives the parameter (\"dB\", \"ms\", \"%\"); "
                                 "only when it gives one."},
    },
    "required": ["index", "name", "value", "display", "defaultValue", "steps", "discrete", "boolean",
                 "automatable"],
    "additionalProperties": False,
}

FAULT = {
    "type": "object",
    "properties": {"slot": SLOT, "error": STOPPED_TEXT},
    "required": ["slot", "error"],
    "additionalProperties": False,
}


def const_error(text, when):
    return {"const": text, "description": when}


def pattern_error(pattern, example, when):
    return {"type": "string", "pattern": pattern, "description": when, "examples": [example]}


def free_error(when, example):
    return {"type": "string", "minLength": 1, "description": when, "examples": [example]}


E_NOT_FOUND = const_error("Insert not found.", "No insert in that slot of that track.")
E_STOPPED = pattern_error(STOPPED_PATTERN, "The plug-in stopped: QV Crasher crashed.",
                          "The insert is isolated and its worker crashed or missed its deadline; "
                          "every command on it but insert.remove and insert.create answers this.")
E_SHUTDOWN = const_error("The host is shutting down.", "The host is quitting.")
E_THREW = pattern_error("^The command failed(: .+)?\\.$", "The command failed: fixture failure.",
                        "The plug-in threw an exception (its text follows the colon when it has one).")
PLUGIN_ERRORS = [E_NOT_FOUND, E_STOPPED, E_SHUTDOWN, E_THREW]

TRACK_SLOT = {"trackId": TRACK, "slot": dict(SLOT, default=0)}

PRESET_ID = {"type": "string",
             "description": "\"program:<index>\" for one of the plug-in's programs, \"file:<path>\" for a "
                            ".vstpreset file, the path relative to the plug-in's preset folder with / between "
                            "folders (never absolute, never with . or .. components)."}
PRESET = {
    "type": "object",
    "properties": {
        "id": dict(PRESET_ID, minLength=1),
        "name": {"type": "string",
                 "description": "The program's name, or the file's name without .vstpreset."},
        "category": {"type": "string", "minLength": 1,
                     "description": "Only for a file in a subfolder: the subfolders' path."},
        "kind": {"enum": ["program", "file"]},
    },
    "required": ["id", "name", "kind"],
    "additionalProperties": False,
}
E_PRESET_NOT_FOUND = const_error("Preset not found.",
                                 "The id is no program of the plug-in and names no preset file of its folders "
                                 "(also for an id whose path would leave them).")
E_NOT_VST3 = const_error("Preset files need a VST3 plug-in.", "The insert's plug-in is an LV2.")
PRESET_FILE_ERRORS = [
    const_error("The preset is not a .vstpreset file.", "Too short, or it does not start with VST3."),
    const_error("The preset's class id is not valid.", "The header's class id is not 32 hex digits."),
    const_error("The preset's format version is not supported.", "The header's version is not 1."),
    const_error("The preset's chunk list is missing or damaged.", "The list is outside the file or cut short."),
    const_error("A chunk of the preset lies outside the file.", "A chunk's offset or size is out of bounds."),
    const_error("The preset holds no component state.", "The file has no Comp chunk."),
    const_error("The preset is for another plug-in.", "Its class id is another plug-in's."),
]


def obj(properties, required=(), **extra):
    schema = {"type": "object", "properties": properties, "required": list(required),
              "additionalProperties": False}
    schema.update(extra)
    if not schema["required"]:
        del schema["required"]
    return schema


OK = {"const": True}

# --- the commands ---------------------------------------------------------------
# Each: summary, payload schema, success reply schema (keys in the host's order),
# error texts, a curl payload and notes for the page.

COMMANDS = [
    {
        "name": "host.hello",
        "summary": "Says the host is there, and what it runs with.",
        "payload": obj({}),
        "reply": obj({
            "ok": OK,
            "sampleRate": {"type": "number", "minimum": 0,
                           "description": "The audio device's rate; 44100 until a device was opened."},
            "blockSize": {"type": "integer", "minimum": 0,
                          "description": "The audio device's block size; 512 until a device was opened."},
            "pluginCount": {"type": "integer", "minimum": 0, "description": "Plug-ins in the catalogue."},
            "device": {"type": "string", "description": "The open output device, or \"none\"."},
            "connected": OK,
            "mode": {"const": "native"},
            "version": {"type": "string", "pattern": "^[0-9]+\\.[0-9]+\\.[0-9]+$"},
        }, ["ok", "sampleRate", "blockSize", "pluginCount", "device", "connected", "mode", "version"]),
        "errors": [],
        "example": None,
    },
    {
        "name": "transport.sync",
        "summary": "Answers at once; a cheap round trip.",
        "payload": obj({}),
        "reply": obj({"ok": OK, "synchronized": OK}, ["ok", "synchronized"]),
        "errors": [],
        "example": None,
    },
    {
        "name": "plugin.scan",
        "summary": "Searches /usr/lib/vst3, ~/.vst3 and /usr/local/lib/vst3 (on Windows: "
                   "C:\\Program Files\\Common Files\\VST3, %APPDATA%\\VST3, "
                   "%LOCALAPPDATA%\\Programs\\Common\\VST3) in a scanner process and answers "
                   "with the whole catalogue. Bundles unchanged since they were listed are not loaded again. "
                   "A plug-in that is gone leaves the catalogue: a VST3 whose bundle was deleted, or that a "
                   "changed bundle no longer holds, and an LV2 plug-in its folder no longer lists; inserts "
                   "already running from it keep running. "
                   "On Linux it also reads LV2 plug-ins, in the scanner too, from the folders LV2_PATH names "
                   "(colon-separated), else ~/.lv2, /usr/local/lib/lv2, /usr/lib/lv2 and "
                   "/usr/lib/x86_64-linux-gnu/lv2.",
        "payload": obj({}),
        "reply": obj({
            "ok": OK,
            "count": {"type": "integer", "minimum": 0, "description": "Plug-ins in the catalogue."},
            "plugins": {"type": "array", "items": PLUGIN},
            "failed": {"type": "array", "minItems": 1, "items": SCAN_FAILURE,
                       "description": "Only when bundles were left out: each crashed or hung the scanner "
                                      "(10 s), or the scanner could not run. The next scan tries them again."},
        }, ["ok", "count", "plugins"]),
        "errors": [],
        "example": None,
    },
    {
        "name": "plugin.list",
        "summary": "The catalogue as the last scan left it (empty before the first scan).",
        "payload": obj({}),
        "reply": obj({"ok": OK, "plugins": {"type": "array", "items": PLUGIN}}, ["ok", "plugins"]),
        "errors": [],
        "example": None,
    },
    {
        "name": "device.list",
        "summary": "The output devices of the current audio system.",
        "payload": obj({}),
        "reply": obj({"ok": OK, "devices": {"type": "array", "items": obj({
            "name": {"type": "string"},
            "direction": {"const": "output"},
        }, ["name", "direction"])}}, ["ok", "devices"]),
        "errors": [],
        "example": None,
    },
    {
        "name": "device.select",
        "summary": "Opens an output device by name; an empty name closes the device.",
        "payload": obj({
            "name": {"type": "string", "description": "A name from device.list."},
            "device": {"type": "string", "description": "Read when name is missing or empty."},
        }),
        "reply": obj({"ok": OK, "device": {"type": "string", "description": "The name asked for."}},
                     ["ok", "device"]),
        "errors": [
            pattern_error("^No such device: .*$", "No such device: Speakers",
                          "No audio system is available to look the name up in."),
            free_error("The audio system could not open the device; its own text.",
                       "<the audio system's text>"),
        ],
        "example": {"name": "Built-in Audio"},
    },
    {
        "name": "insert.create",
        "summary": "Loads a catalogue plug-in into a slot of a track, replacing what was there.",
        "payload": obj({
            "trackId": TRACK,
            "slot": dict(SLOT, default=0),
            "pluginId": {"type": "string", "minLength": 1, "description": "An id from plugin.list."},
            "isolation": {"enum": ["process", "none"], "default": "none",
                          "description": "\"process\" runs the plug-in in a worker process of its own, "
                                         "so a crash or hang costs that insert only."},
        }, ["trackId", "pluginId"]),
        "reply": obj({
            "ok": OK,
            "insertId": INSERT_ENTRY["properties"]["insertId"],
            "name": {"type": "string"},
            "manufacturer": {"type": "string"},
        }, ["ok", "insertId", "name", "manufacturer"]),
        "errors": [
            const_error("Invalid track or insert slot.", "Empty trackId, or slot outside 0 to 7."),
            pattern_error("^Unknown isolation \".*\": use \"process\" or \"none\"\\.$",
                          "Unknown isolation \"thread\": use \"process\" or \"none\".",
                          "isolation is neither \"process\" nor \"none\"."),
            const_error("Process isolation is not available on this platform.",
                        "\"process\" on a system without worker support."),
            const_error("The selected VST3 was not found. Scan plug-ins again.",
                        "pluginId is not (or no longer) in the catalogue, or its bundle was deleted since "
                        "the scan; for every id but those that start with \"LV2-\"."),
            const_error("The selected LV2 plug-in was not found. Scan plug-ins again.",
                        "The same for an id that starts with \"LV2-\"."),
            E_SHUTDOWN,
            E_STOPPED,
            E_THREW,
            free_error("The plug-in could not be loaded or its worker not started: \"The VST3 could not be "
                       "loaded.\", \"The plug-in worker could not be started.\" or the plug-in "
                       "format's own text.", "The VST3 could not be loaded."),
        ],
        "example": {"trackId": "vocal", "slot": 0, "pluginId": "<id from plugin.list>", "isolation": "process"},
    },
    {
        "name": "insert.remove",
        "summary": "Removes the insert in a slot. The only failure reply without an error text.",
        "payload": obj(TRACK_SLOT, ["trackId"]),
        "reply": obj({"ok": OK, "removed": OK}, ["ok", "removed"]),
        "errors": [E_SHUTDOWN],
        # An empty slot answers ok false without an error text.
        "other_failures": [obj({"ok": {"const": False}, "removed": {"const": False}}, ["ok", "removed"],
                               description="Nothing was in that slot.")],
        "example": {"trackId": "vocal", "slot": 0},
    },
    {
        "name": "insert.bypass",
        "summary": "Bypasses an insert (its slot passes audio unchanged) or brings it back.",
        "payload": obj(dict(TRACK_SLOT, **{
            "bypassed": {"type": "boolean", "default": False},
            "bypass": {"type": "boolean", "description": "Read when bypassed is missing."},
        }), ["trackId"]),
        "reply": obj({"ok": OK, "bypassed": {"type": "boolean"}}, ["ok", "bypassed"]),
        "errors": PLUGIN_ERRORS,
        "example": {"trackId": "vocal", "slot": 0, "bypassed": True},
    },
    {
        "name": "insert.list",
        "summary": "Every insert of one track, or of all tracks without trackId, in track then slot order; "
                   "a client that reconnects rebuilds its view from it.",
        "payload": obj({"trackId": dict(TRACK, description="Leave out for every track.")}),
        "reply": obj({"ok": OK, "inserts": {"type": "array", "items": INSERT_ENTRY}}, ["ok", "inserts"]),
        "errors": [E_SHUTDOWN],
        "example": {"trackId": "vocal"},
    },
    {
        "name": "insert.parameter.list",
        "summary": "The insert's parameters, in the plug-in's order.",
        "payload": obj(TRACK_SLOT, ["trackId"]),
        "reply": obj({"ok": OK, "parameters": {"type": "array", "items": PARAMETER}}, ["ok", "parameters"]),
        "errors": PLUGIN_ERRORS,
        "example": {"trackId": "vocal", "slot": 0},
    },
    {
        "name": "insert.parameter.set",
        "summary": "Sets one parameter, by index or by name (case does not matter), to a normalised value, "
                   "or to a value as the plug-in shows it (\"text\"). A text is first looked for among the "
                   "display texts of a stepped, discrete or boolean parameter's steps (case does not matter, "
                   "outer spaces neither); otherwise the plug-in converts it, and the host takes the result "
                   "only when its display is the text or begins with the same number to the display's "
                   "precision (\"-18 dB\" for \"-18.0 dB\"), so a text the plug-in did not understand "
                   "sets nothing.",
        "payload": obj(dict(TRACK_SLOT, **{
            "parameter": {"anyOf": [{"type": "string", "minLength": 1}, {"type": "integer", "minimum": 0}],
                          "description": "The index (a number, or a text of digits) or the name."},
            "value": {"type": "number", "minimum": 0, "maximum": 1, "default": 0,
                      "description": "Normalised; the host clamps a value outside 0 to 1. Required unless "
                                     "text is given, and then not read."},
            "text": {"type": "string",
                     "description": "The value as the plug-in shows it (\"-18 dB\", \"A\", \"Minor\", "
                                    "\"On\"); value is then ignored."},
        }), ["trackId", "parameter"], anyOf=[{"required": ["value"]}, {"required": ["text"]}]),
        "reply": obj({
            "ok": OK,
            "parameter": {"type": "string", "description": "The parameter as it was asked for, as a text."},
            "value": {"type": "number", "description": "Without text: the value as it was asked for (before "
                                                       "clamping). With text: the normalised value set."},
            "display": {"type": "string", "description": "Only with text: the plug-in's text for the value "
                                                         "set."},
        }, ["ok", "parameter", "value"]),
        "errors": [const_error("Plug-in parameter not found.", "No parameter with that index or name."),
                   pattern_error("^The plug-in does not take \".*\" as a value of .*\\.$",
                                 "The plug-in does not take \"loud\" as a value of Gain.",
                                 "text is none of the parameter's steps and the plug-in's own conversion "
                                 "did not understand it (or the value is outside its range); nothing "
                                 "changed.")]
                  + PLUGIN_ERRORS,
        "example": {"trackId": "vocal", "slot": 0, "parameter": "Retune Speed", "text": "20 ms"},
    },
    {
        "name": "insert.state.save",
        "summary": "The plug-in's whole state, with every parameter change set before it.",
        "payload": obj(TRACK_SLOT, ["trackId"]),
        "reply": obj({"ok": OK, "state": STATE_TEXT}, ["ok", "state"]),
        "errors": PLUGIN_ERRORS,
        "example": {"trackId": "vocal", "slot": 0},
    },
    {
        "name": "insert.state.restore",
        "summary": "Gives the plug-in a state saved before.",
        "payload": obj(dict(TRACK_SLOT, state=STATE_TEXT), ["trackId", "state"]),
        "reply": obj({"ok": OK}, ["ok"]),
        "errors": [const_error("Invalid plug-in state.", "state is not in the host's state encoding.")]
                  + PLUGIN_ERRORS,
        "example": {"trackId": "vocal", "slot": 0, "state": "<state from insert.state.save>"},
    },
    {
        "name": "insert.preset.list",
        "summary": "The plug-in's presets: its own programs (VST3 program lists, LV2 presets) and, for a VST3, "
                   "the .vstpreset files in its preset folders (`ROOT/Vendor/Plugin/`, subfolders as "
                   "categories; the roots on Linux are ~/.vst3/presets, /usr/share/vst3/presets and "
                   "/usr/local/share/vst3/presets, on Windows Documents\\VST3 Presets, %APPDATA%\\VST3 Presets "
                   "and %PROGRAMDATA%\\VST3 Presets). Programs first, in the plug-in's order, then files by path.",
        "payload": obj(TRACK_SLOT, ["trackId"]),
        "reply": obj({"ok": OK, "presets": {"type": "array", "items": PRESET}}, ["ok", "presets"]),
        "errors": PLUGIN_ERRORS,
        "example": {"trackId": "vocal", "slot": 0},
    },
    {
        "name": "insert.preset.load",
        "summary": "Sets the plug-in to one of its presets, by the id insert.preset.list gave. Afterwards "
                   "insert.parameter.list and insert.state.save show it.",
        "payload": obj(dict(TRACK_SLOT, presetId=PRESET_ID), ["trackId", "presetId"]),
        "reply": obj({"ok": OK, "presetId": {"type": "string", "description": "As it was asked for."},
                      "name": {"type": "string", "description": "The preset's name."}},
                     ["ok", "presetId", "name"]),
        "errors": [E_PRESET_NOT_FOUND,
                   const_error("The preset file is too large.", "The file is over 16 MiB."),
                   const_error("The preset file could not be read.", "The file is there but cannot be read.")]
                  + PRESET_FILE_ERRORS + PLUGIN_ERRORS,
        "example": {"trackId": "vocal", "slot": 0, "presetId": "program:2"},
    },
    {
        "name": "insert.preset.export",
        "summary": "The plug-in's state as the content of a .vstpreset file (VST3 only), with every parameter "
                   "change set before it.",
        "payload": obj(TRACK_SLOT, ["trackId"]),
        "reply": obj({"ok": OK, "preset": dict(BASE64, description="The file's bytes in standard base64.")},
                     ["ok", "preset"]),
        "errors": [E_NOT_VST3,
                   const_error("The plug-in gave no state to export.", "The plug-in saved no component state.")]
                  + PLUGIN_ERRORS,
        "example": {"trackId": "vocal", "slot": 0},
    },
    {
        "name": "insert.preset.import",
        "summary": "Gives the plug-in a .vstpreset file's content (VST3 only): one exported from another insert "
                   "of the same plug-in, or a file a user has. A refused file changes nothing.",
        "payload": obj(dict(TRACK_SLOT, preset=dict(BASE64, minLength=1,
                                                    description="The file's bytes in standard base64.")),
                       ["trackId", "preset"]),
        "reply": obj({"ok": OK}, ["ok"]),
        "errors": [E_NOT_VST3, const_error("The preset is not base64 text.", "preset is empty or not base64.")]
                  + PRESET_FILE_ERRORS + PLUGIN_ERRORS,
        "example": {"trackId": "vocal", "slot": 0, "preset": "<preset from insert.preset.export>"},
    },
    {
        "name": "editor.open",
        "summary": "Shows the plug-in's own window (or brings it back), after the reply; with generic, a "
                   "window of sliders and value texts for the plug-in's parameters, for any plug-in.",
        "payload": obj(dict(TRACK_SLOT, generic={
            "type": "boolean", "default": False,
            "description": "Show the host's window of the plug-in's parameters instead of the plug-in's own.",
        }), ["trackId"]),
        "reply": obj({"ok": OK, "opened": OK, "editor": {
            "enum": ["vendor", "generic"],
            "description": "\"generic\" when generic was asked for, otherwise \"vendor\".",
        }}, ["ok", "opened", "editor"]),
        "errors": [
            const_error("No display is available to show the plug-in window.",
                        "The host runs without a display."),
            const_error("This plug-in does not provide its own custom window.",
                        "The plug-in has no editor (and generic was not asked for)."),
        ] + PLUGIN_ERRORS,
        "example": {"trackId": "vocal", "slot": 0},
    },
    {
        "name": "audio.process",
        "summary": "Sends one block of audio through the track's chain (slot 0 first; bypassed and stopped "
                   "inserts pass it unchanged) and answers with the result. A track without inserts gives "
                   "the block back as it came. MIDI events travel with the block: slot 0 gets the client's, "
                   "a plug-in that writes MIDI hands its output to the next slot in place of what it got, "
                   "any other passes on what it got.",
        "payload": obj({
            "trackId": TRACK,
            "audio": dict(BASE64, description="channels x samples 32-bit IEEE floats, little-endian, "
                                              "interleaved (frame by frame), in standard base64. Left out, "
                                              "the block starts as silence (an instrument needs no input)."),
            "channels": {"type": "integer", "minimum": 1, "maximum": MAX_CHANNELS, "default": 2,
                         "description": "Channels of the block: what the track takes and gives, 1 to %d. "
                                        "How they meet each plug-in's buses is the host's channel rule "
                                        "(docs/host.md, Channels)." % MAX_CHANNELS},
            "samples": {"type": "integer", "minimum": 1, "maximum": MAX_FRAMES,
                        "description": "Frames in the block."},
            "sampleRate": {"type": "number", "default": 44100,
                           "anyOf": [{"maximum": 0}, {"minimum": 1000, "maximum": 768000}],
                           "description": "The block's rate, 1000 to 768000; 0 or less takes the audio "
                                          "device's. A rate new to an insert prepares it again."},
            "midi": {"type": "array", "maxItems": 4096, "items": MIDI_EVENT,
                     "description": "Events for the block, in any order (sorted by frame; equal frames keep "
                                    "their order); at most 4096 events and 65536 bytes."},
            "transport": TRANSPORT_INFO,
            "parameters": {"type": "array", "maxItems": 4096, "items": PARAMETER_CHANGE,
                           "description": "Parameter changes inside the block, in any order (sorted by frame; "
                                          "equal frames keep their order, the last wins); at most 4096. Each "
                                          "takes effect on its frame in what the plug-in puts out: the host "
                                          "splits the slot's processing at each change's frame (the events "
                                          "and play head split with it), so plug-ins that take a value once "
                                          "per processing call get it there too. The values stay after the "
                                          "block (insert.parameter.list shows the last); a bypassed insert "
                                          "takes the last value of each parameter."},
        }, ["trackId", "samples"]),
        "reply": obj({
            "ok": OK,
            "audio": dict(BASE64, description="The processed block, in the form it was sent."),
            "channels": {"type": "integer", "minimum": 1, "maximum": MAX_CHANNELS},
            "samples": {"type": "integer", "minimum": 1, "maximum": MAX_FRAMES},
            "midi": {"type": "array", "minItems": 1, "items": MIDI_EVENT,
                     "description": "Only when a plug-in of the chain writes MIDI and the last such plug-in "
                                    "wrote events: those events as they leave the chain. A chain that writes "
                                    "no MIDI does not echo the client's events."},
            "faults": {"type": "array", "minItems": 1, "items": FAULT,
                       "description": "Only when stopped inserts are on the track: one entry per stopped "
                                      "slot, which passed the block through unchanged."},
        }, ["ok", "audio", "channels", "samples"]),
        "errors": [
            const_error("Invalid realtime audio block.",
                        "Empty trackId, channels outside 1 to 16, samples outside 1 to 4096, or sampleRate "
                        "outside 1000 to 768000 (and above 0)."),
            const_error("Invalid realtime PCM base64.", "audio is not base64."),
            pattern_error("^Invalid MIDI( event [0-9]+)?: .+\\.$",
                          "Invalid MIDI event 2: \"frame\" must be a whole number from 0 to 511.",
                          "midi is not an array, has more than 4096 events or 65536 bytes, or an event "
                          "(named by its index) has a frame outside the block, data that is not whole "
                          "numbers 0 to 255, no status byte, a length its status byte does not take, or "
                          "SysEx without its closing F7."),
            pattern_error("^Invalid transport: .+\\.$",
                          "Invalid transport: \"bpm\" must be a number from 1 to 999.",
                          "transport is not an object, or bpm is outside 1 to 999, the time signature is "
                          "not [1-64, a power of two up to 64], playing is not a boolean, positionSamples "
                          "is not a whole number of 0 or more, or ppqPosition/barStartPpq are not finite."),
            pattern_error("^Invalid parameter change(s| [0-9]+): .+\\.$",
                          "Invalid parameter change 1: the insert in slot 0 has no parameter \"Cutof\".",
                          "parameters is not an array or has more than 4096 changes, or a change (named by its "
                          "index in the request) is not an object, has a slot outside 0 to 7 or one that "
                          "holds no insert, a parameter the insert does not have, a frame outside the "
                          "block or a value outside 0 to 1. Checked before anything runs."),
            pattern_error("^Invalid realtime PCM payload \\(received [0-9]+ bytes, expected [0-9]+\\)\\.$",
                          "Invalid realtime PCM payload (received 4092 bytes, expected 4096).",
                          "audio does not hold channels x samples x 4 bytes."),
            E_SHUTDOWN,
            E_THREW,
        ],
        "example": {"trackId": "vocal", "sampleRate": 48000, "channels": 1, "samples": 2,
                    "audio": "AAAAAAAAAAA="},
    },
]


def failure_schema(errors):
    error = {"type": "string"}
    if errors:
        error = {"anyOf": errors}
    return obj({"ok": {"const": False}, "error": error}, ["ok", "error"])


def batch_command(single):
    """audio.processTracks: audio.process's payload per track, its reply per entry."""
    per_track = {k: v for k, v in single["payload"]["properties"].items() if k not in ("samples", "sampleRate")}
    per_track["audio"] = dict(per_track["audio"], description="As in audio.process; left out, the track's "
                                                              "block is silence.")
    per_track["sidechain"] = {
        "type": "object",
        "properties": {
            "slot": SLOT,
            "fromTrack": {"type": "string", "minLength": 1,
                          "description": "Another track of this request, whose output the slot hears."},
        },
        "required": ["slot", "fromTrack"],
        "additionalProperties": False,
        "description": "The insert in slot hears fromTrack's block of this request, as that track's chain put "
                       "it out (after its latency alignment), on its side-chain input bus: the host turns the "
                       "bus on for the source's width (else mono or stereo) when the plug-in has one and takes "
                       "it, and prepares the insert again when that width changes. A source runs before the "
                       "tracks it feeds, whatever the entries' order; a source whose own block fails feeds "
                       "silence. A block without this key runs the insert with its side-chain off, as "
                       "audio.process does. A slot without an insert, or a plug-in that has no side-chain bus "
                       "or takes none, fails the entry before any of its slots runs (a bypassed or stopped "
                       "insert hears nothing and fails nothing)."}
    entry_failure = failure_schema(single["errors"] + [
        pattern_error("^Invalid \"sidechain\": (slot [0-7] holds no insert|the plug-in in slot [0-7] takes no "
                      "side-chain input)\\.$",
                      "Invalid \"sidechain\": the plug-in in slot 2 takes no side-chain input.",
                      "The entry's sidechain slot holds no insert, or its plug-in has no side-chain bus or "
                      "refuses one; that track's block was not processed.")])
    entry_reply = json.loads(json.dumps(single["reply"]))
    entry_reply["properties"]["latencySamples"] = {
        "type": "integer", "minimum": 0,
        "description": "Only with compensateLatency: the track's chain latency as this block started (the sum "
                       "of what its running, unbypassed inserts report). The track's output was delayed by "
                       "the largest latencySamples of the request's entries minus its own, so every entry "
                       "comes out that largest latency behind its input."}
    return {
        "name": "audio.processTracks",
        "summary": "Sends one block of each of several tracks through their chains in one request and "
                   "answers with every track's result, in the request's order. The tracks run in parallel "
                   "(one thread per core); each track's chain runs as audio.process runs it, so every "
                   "entry is exactly what audio.process would have answered for that track alone (a track "
                   "that fails its own check or whose plug-in throws fails only its entry). The host reads "
                   "up to %d bytes (16 MiB) of this request, header included, enough for %d stereo tracks "
                   "of %d frames; audio.process and every other command keep the %d-byte (2 MiB) limit."
                   % (MAX_BATCH_REQUEST_BYTES, MAX_BATCH_TRACKS, MAX_FRAMES, MAX_REQUEST_BYTES),
        "payload": obj({
            "sampleRate": single["payload"]["properties"]["sampleRate"],
            "samples": dict(single["payload"]["properties"]["samples"],
                            description="Frames in every track's block."),
            "compensateLatency": {
                "type": "boolean", "default": False,
                "description": "Delay every track's output so that all come out aligned with the track of the "
                               "largest chain latency; each entry then carries latencySamples. The delays "
                               "carry over from request to request per track id; one that changes (an insert "
                               "bypassed, added or removed, or a plug-in's own latency moving) starts again "
                               "from silence, a jump in the audio the entries' latencySamples show."},
            "tracks": {"type": "array", "maxItems": MAX_BATCH_TRACKS,
                       "items": obj(per_track, ["trackId"]),
                       "description": "One block per track, at most %d, each track named once; an entry "
                                      "takes audio.process's per-track keys." % MAX_BATCH_TRACKS},
        }, ["samples", "tracks"]),
        "reply": obj({
            "ok": OK,
            "tracks": {"type": "array", "maxItems": MAX_BATCH_TRACKS,
                       "items": {"oneOf": [entry_reply, entry_failure]},
                       "description": "One entry per track of the request, in its order: audio.process's "
                                      "reply for that track, success or failure."},
        }, ["ok", "tracks"]),
        "errors": [
            const_error("audio.processTracks needs \"tracks\": an array of track objects.",
                        "tracks is missing, not an array, or holds something other than objects."),
            const_error("audio.processTracks needs \"samples\": the frames of every track's block, 1 to %d."
                        % MAX_FRAMES, "samples is missing, not a number, or outside 1 to %d." % MAX_FRAMES),
            const_error("Invalid \"sampleRate\": use 1000 to 768000 Hz, or 0 for the device's rate.",
                        "sampleRate is not a number, or above 0 and outside 1000 to 768000."),
            const_error("Invalid \"compensateLatency\": use true or false.",
                        "compensateLatency is there but not a boolean."),
            const_error("Too many tracks: audio.processTracks takes at most %d." % MAX_BATCH_TRACKS,
                        "More than %d tracks; nothing was processed." % MAX_BATCH_TRACKS),
            pattern_error("^Track \".*\" appears more than once: a track takes one block per request\\.$",
                          "Track \"vocal\" appears more than once: a track takes one block per request.",
                          "Two entries name the same track; nothing was processed."),
            pattern_error("^Invalid \"sidechain\" of track \".*\": use \\{\"slot\": 0 to 7, \"fromTrack\": another "
                          "track of this request\\}\\.$",
                          "Invalid \"sidechain\" of track \"vocal\": use {\"slot\": 0 to 7, \"fromTrack\": another "
                          "track of this request}.",
                          "An entry's sidechain is not an object with a slot of 0 to 7 and a non-empty fromTrack; "
                          "nothing was processed."),
            pattern_error("^Track \".*\" takes its side-chain from \".*\", which is not in this request\\.$",
                          "Track \"vocal\" takes its side-chain from \"kick\", which is not in this request.",
                          "A sidechain names a track no entry of the request has; nothing was processed."),
            pattern_error("^The side-chain of track \".*\" comes back to it: a track cannot feed itself, directly "
                          "or through others\\.$",
                          "The side-chain of track \"vocal\" comes back to it: a track cannot feed itself, "
                          "directly or through others.",
                          "Side-chains form a ring (the track named is the first of it in the request's order); "
                          "nothing was processed."),
        ],
        "example": {"sampleRate": 48000, "samples": 2, "tracks": [
            {"trackId": "vocal", "channels": 1, "audio": "AAAAAAAAAAA="},
            {"trackId": "bass", "channels": 1}]},
    }


COMMANDS.append(batch_command(COMMANDS[-1]))


# --- events ---------------------------------------------------------------------
# What happens in the host unasked. Every event has the next sequence number; a
# reader keeps the last one it has seen (its cursor). The host keeps the last
# EVENT_RING events.

EVENT_RING = 4096
MAX_EVENT_WAIT_MS = 30000
MAX_EVENTS_PER_READ = 512
MAX_LONG_POLLS = 4

EVENT_INSERT = {"trackId": dict(TRACK, description="The insert's track."),
                "slot": dict(SLOT, description="The insert's slot.")}
OWN = {"const": True, "description": "Only on an event the reader's own command caused (with \"echo\": "
                                     "true): a parameter it set, a window it opened."}
PARAMETER_INDEX = {"type": "integer", "minimum": 0, "description": "The parameter's index, as "
                                                                  "insert.parameter.list lists it."}

# name, summary, keys after sequence and kind (in the host's order), required keys
EVENT_KINDS = [
    ("parameter.changed",
     "A parameter moved: by the plug-in itself, its editor window, or (only with echo) the reader's own "
     "insert.parameter.set, preset, state or block parameter change.",
     dict(EVENT_INSERT, index=PARAMETER_INDEX,
          value={"type": "number", "minimum": 0, "maximum": 1, "description": "The normalised value."},
          display={"type": "string", "description": "The value as the plug-in shows it."},
          own=OWN),
     ["trackId", "slot", "index", "value", "display"]),
    ("parameter.gestureBegan",
     "The plug-in or its editor began a gesture on the parameter (a knob taken hold of); the changes that "
     "follow until parameter.gestureEnded belong to it. Only plug-ins that report gestures send these.",
     dict(EVENT_INSERT, index=PARAMETER_INDEX, own=OWN), ["trackId", "slot", "index"]),
    ("parameter.gestureEnded", "The gesture on the parameter ended (the knob let go).",
     dict(EVENT_INSERT, index=PARAMETER_INDEX, own=OWN), ["trackId", "slot", "index"]),
    ("insert.latencyChanged", "The plug-in reports another latency; insert.list shows it too.",
     dict(EVENT_INSERT, latencySamples={"type": "integer", "minimum": 0, "description": "The latency now."}),
     ["trackId", "slot", "latencySamples"]),
    ("insert.parametersChanged",
     "The plug-in says its parameters' names, ranges or values changed as a whole (a program change, a "
     "restart); read insert.parameter.list again.",
     dict(EVENT_INSERT, own=OWN), ["trackId", "slot"]),
    ("insert.stopped", "An isolated insert stopped: its worker crashed or stopped responding.",
     dict(EVENT_INSERT, stopped=STOPPED_TEXT), ["trackId", "slot", "stopped"]),
    ("editor.opened", "The insert's editor window appeared (editor.open shows it; with echo only for the "
                      "client that opened it).",
     dict(EVENT_INSERT, own=OWN), ["trackId", "slot"]),
    ("editor.closed", "The user closed the insert's editor window (it is hidden; editor.open shows it again).",
     dict(EVENT_INSERT), ["trackId", "slot"]),
    ("scan.started", "A scan began (plugin.scan, or the status window's button).", {}, []),
    ("scan.progress", "A scan finished one VST3 bundle.",
     {"bundle": {"type": "string", "description": "The bundle's path."},
      "done": {"type": "integer", "minimum": 1, "description": "Bundles done so far in this folder pass."},
      "total": {"type": "integer", "minimum": 1, "description": "Bundles this pass scans."}},
     ["bundle", "done", "total"]),
    ("scan.finished", "A scan ended.",
     {"count": {"type": "integer", "minimum": 0, "description": "Plug-ins in the catalogue now."},
      "failed": {"type": "integer", "minimum": 0, "description": "Bundles that crashed or hung the scanner."}},
     ["count", "failed"]),
    ("device.changed", "device.select opened another output device.",
     {"device": {"type": "string", "description": "The device's name."}}, ["device"]),
]

EVENT_KIND_NAMES = [k[0] for k in EVENT_KINDS]


def event_schema(name, summary, keys, required):
    properties = {"sequence": {"type": "integer", "minimum": 1, "description": "The event's number."},
                  "kind": {"const": name}}
    properties.update(keys)
    return obj(properties, ["sequence", "kind"] + required, description=summary)


LOST_MARKER = obj({
    "kind": {"const": "events.lost"},
    "count": {"type": "integer", "minimum": 1, "description": "How many events were lost."},
}, ["kind", "count"], description="First in the list when events after the cursor are no longer kept (the "
                                  "host keeps the last %d): that many were lost before the first one listed."
                                  % EVENT_RING)

EVENT = {"oneOf": [event_schema(*kind) for kind in EVENT_KINDS] + [LOST_MARKER]}

EVENTS_WAIT = {
    "name": "events.wait",
    "summary": "Answers with the events after a cursor, waiting up to timeoutMs for the first one (a long "
               "poll): as soon as one is there, or when the time is up with none. It holds no other request "
               "(it waits for no track), and a host that quits answers at once. Take the answer's cursor to "
               "the next call to miss nothing; without a cursor only events from now on count. The host "
               "keeps the last %d events; a reader further behind gets an events.lost marker first. At most "
               "%d events come in one answer (the cursor then says where the next call goes on), and at most "
               "%d events.wait requests wait at once." % (EVENT_RING, MAX_EVENTS_PER_READ, MAX_LONG_POLLS),
    "payload": obj({
        "cursor": {"type": "integer", "minimum": 0,
                   "description": "The sequence number of the last event seen (0: from the oldest kept). "
                                  "Left out: from now on."},
        "timeoutMs": {"type": "integer", "minimum": 0, "maximum": MAX_EVENT_WAIT_MS, "default": 0,
                      "description": "How long to wait for an event; 0 answers at once."},
        "kinds": {"type": "array", "items": {"enum": EVENT_KIND_NAMES},
                  "description": "Only these kinds (see Event kinds below); left out: every kind."},
        "echo": {"type": "boolean", "default": False,
                 "description": "Also the changes the bridge's own commands made (every HTTP client counts "
                                "as one client); they carry \"own\": true."},
    }),
    "reply": obj({
        "ok": OK,
        "cursor": {"type": "integer", "minimum": 0,
                   "description": "The last event looked at, listed or not: the next call's cursor."},
        "events": {"type": "array", "items": EVENT, "maxItems": MAX_EVENTS_PER_READ + 1,
                   "description": "The events after the cursor that the kinds and echo let through, oldest "
                                  "first; empty when the time passed."},
    }, ["ok", "cursor", "events"]),
    "errors": [
        const_error("Invalid \"cursor\": use a whole number of 0 or more.", "cursor is not a whole number of 0 "
                                                                            "or more."),
        pattern_error("^Invalid \"cursor\": the host's events end at [0-9]+ \\(it started again since\\?\\)\\.$",
                      "Invalid \"cursor\": the host's events end at 12 (it started again since?).",
                      "cursor is beyond the newest event: it comes from an earlier run of the host. Start "
                      "again from 0."),
        const_error("Invalid \"timeoutMs\": use a whole number from 0 to %d." % MAX_EVENT_WAIT_MS,
                    "timeoutMs is not a whole number from 0 to %d." % MAX_EVENT_WAIT_MS),
        const_error("Invalid \"kinds\": use an array of event kinds.", "kinds is not an array."),
        pattern_error("^Unknown event kind: .+\\.$", "Unknown event kind: \"parameter.moved\".",
                      "An entry of kinds is no event kind (shown as JSON)."),
        const_error("Invalid \"echo\": use true or false.", "echo is not a boolean."),
        const_error("Too many clients wait for events: at most %d events.wait requests wait at once."
                    % MAX_LONG_POLLS, "%d others wait already (each holds one of the host's request threads); "
                                      "nothing was read." % MAX_LONG_POLLS),
        E_SHUTDOWN,
    ],
    "example": {"cursor": 0, "timeoutMs": 10000, "kinds": ["parameter.changed", "insert.stopped"]},
    "page_extra": "events",
}

COMMANDS.append(EVENTS_WAIT)

COMMAND_NAMES = [c["name"] for c in COMMANDS]

UNSUPPORTED = obj({
    "ok": {"const": False},
    "error": {"type": "string", "pattern": "^Unsupported native-host command: ",
              "description": "\"Unsupported native-host command: \" and the command as sent "
                             "(empty when it was missing)."},
}, ["ok", "error"])

TRANSPORT = [
    (404, "Use POST /v1/command.", "The request is not \"POST /v1/command\" with a complete header."),
    (401, "Quorval native-host authorization failed.",
     "No \"Authorization: Bearer <token>\" header with the host's token, or the host has no token."),
    (400, "Invalid JSON request.",
     "The body is empty, not JSON, not UTF-8, nested deeper than 256 levels, or a JSON value that is "
     "neither an object nor an array (an array is read as a request without a command). A request "
     "other than audio.processTracks is read up to 2 MiB only, so a longer one is cut and refused so."),
    (400, {"pattern": "^Invalid JSON request: the number .+ is out of range\\.$",
           "example": "Invalid JSON request: the number 1e999 is out of range."},
     "A number literal beyond the range of a double (such as 1e999), shown shortened to 40 "
     "characters; nothing was run."),
    (400, "The request is larger than audio.processTracks takes (%d bytes with its header)."
     % MAX_BATCH_REQUEST_BYTES,
     "An audio.processTracks request longer than its limit; nothing was processed."),
]


# --- the stream session ------------------------------------------------------------

STREAM_MAX_MESSAGE = MAX_BATCH_REQUEST_BYTES
STREAM_MAX_SESSIONS = 32
STREAM_MAX_IN_FLIGHT = 256
STREAM_MAX_PENDING_OUTPUT = 8 * 1024 * 1024

# The binary audio message's header: offset, size, type, field, meaning.
AUDIO_HEADER = [
    (0, 4, "char[4]", "magic", "`QVAB` (51 56 41 42)."),
    (4, 2, "u16", "version", "1."),
    (6, 2, "u16", "headerBytes", "40: the PCM's place follows from it and the three lengths."),
    (8, 4, "u32", "requestId", "Any number; the reply (binary, or the text error) carries it back."),
    (12, 2, "u16", "channels", "1 or 2, as audio.process's `channels`."),
    (14, 2, "u16", "trackIdBytes", "Bytes of the track id (UTF-8) that follows the header."),
    (16, 4, "u32", "frames", "Frames in the block, as audio.process's `samples` (1 to 4096)."),
    (20, 4, "u32", "midiBytes", "Request: bytes of audio.process's `midi` array as JSON, 0 for none. "
                               "Reply: the `midi` the chain wrote, 0 when the reply had none."),
    (24, 4, "u32", "transportBytes", "Request: bytes of audio.process's `transport` object as JSON, 0 for "
                                    "none. Reply: the `faults` array, 0 when the reply had none."),
    (28, 4, "u32", "flags", "Bit 0: no PCM follows, the block starts as silence (audio.process without "
                           "`audio`). Other bits 0."),
    (32, 8, "f64", "sampleRate", "As audio.process's `sampleRate` (0 or less: the device's)."),
]
AUDIO_HEADER_BYTES = 40

STREAM_AUDIO_ERRORS = [
    "Invalid audio frame: it must start with the 40-byte \"QVAB\" header.",
    "Invalid audio frame: version 1 with a 40-byte header is the one known.",
    "Invalid audio frame: unknown flags.",
    "Invalid audio frame: the track id and JSON lengths run past the message.",
    "Invalid audio frame: <received> bytes of PCM, expected <channels x frames x 4>.",
    "Invalid audio frame: the MIDI JSON is not valid.",
    "Invalid audio frame: the transport JSON is not valid.",
]

STREAM_CLOSE_CODES = [
    (1000, "The client closed (its own code is sent back); sent once every message before the close "
           "was answered."),
    (1001, "The host is quitting."),
    (1002, "A frame breaks RFC 6455: not masked, reserved bits set, an unknown opcode, a control frame "
           "fragmented or over 125 bytes, a continuation without a message, a new message inside "
           "another, a close frame of one byte or with a code a peer may not send, a length with its "
           "top bit set."),
    (1007, "A text message (all its fragments) or a close reason that is not UTF-8."),
    (1009, "A message (all its fragments) over %d bytes, known from the frame header alone."
           % STREAM_MAX_MESSAGE),
]

# Handshake refusals: status, error text, when. Bodies are error objects.
STREAM_HANDSHAKE = [
    (403, "A page must address the bridge as 127.0.0.1 or localhost.",
     "A request with `Origin` whose `Host` is not `127.0.0.1:%d` or `localhost:%d` (any request, "
     "not only the stream)." % (PORT, PORT)),
    (403, "This page's origin is not allowed to use the bridge.",
     "An upgrade with an `Origin` that is not listed."),
    (401, "Quorval native-host authorization failed.",
     "Neither `Authorization: Bearer <token>` nor the subprotocols `quorval.v1` and "
     "`quorval.token.<token>`."),
    (400, "GET /v1/stream opens a WebSocket session: send \"Upgrade: websocket\" over HTTP/1.1.",
     "Not HTTP/1.1, or no `Upgrade: websocket` and `Connection: Upgrade`."),
    (426, "WebSocket version 13 is the one spoken here.",
     "`Sec-WebSocket-Version` is not 13; the reply says `Sec-WebSocket-Version: 13`."),
    (400, "Invalid Sec-WebSocket-Key.", "The key is not base64 of 16 bytes."),
    (400, "The stream's subprotocol is \"quorval.v1\".",
     "Subprotocols were offered, `quorval.v1` not among them."),
    (503, "Too many stream sessions are open.", "%d sessions are open already." % STREAM_MAX_SESSIONS),
]


def audio_example():
    """Request 7, track "vox", mono, two frames (1.0, -0.5) at 48 kHz."""
    track = b"vox"
    head = struct.pack("<4sHHIHHIIIId", b"QVAB", 1, AUDIO_HEADER_BYTES, 7, 1, len(track), 2, 0, 0, 0, 48000.0)
    body = head + track
    body += b"\0" * (-len(body) % 4)
    return body + struct.pack("<2f", 1.0, -0.5)


# --- schemas --------------------------------------------------------------------

def schema_file(name, title, body):
    schema = {"$schema": DRAFT, "$id": ID_BASE + name, "title": title}
    schema.update(body)
    return name, schema


def build_schemas():
    files = []
    request = obj({
        "command": {"enum": COMMAND_NAMES},
        "payload": {"type": "object", "description": "The command's payload; may be left out when it "
                                                       "needs no key."},
    }, ["command"])
    files.append(schema_file("request.schema.json", "Request body of POST /v1/command", request))

    for command in COMMANDS:
        name = command["name"]
        files.append(schema_file(name + ".payload.schema.json", name + " payload",
                                 dict(command["payload"], description=command["summary"])))
        branches = [command["reply"]] + command.get("other_failures", [])
        if command["errors"]:
            branches.append(failure_schema(command["errors"]))
        reply = {"oneOf": branches} if len(branches) > 1 else branches[0]
        files.append(schema_file(name + ".reply.schema.json", name + " reply", reply))

    files.append(schema_file("stream-request.schema.json", "A text message of GET /v1/stream",
                             dict(request, properties=dict(request["properties"], id={
                                 "description": "Any JSON value; the reply has it as its first key."}))))
    files.append(schema_file("event.schema.json", "An event of the host, as events.wait lists it", EVENT))
    files.append(schema_file("unsupported-command.reply.schema.json",
                             "Reply to a command the host does not know (HTTP 200)", UNSUPPORTED))
    for status in sorted({row[0] for row in TRANSPORT}, reverse=True):
        rows = [(text, when) for code, text, when in TRANSPORT if code == status]
        if len(rows) == 1:
            error, description = {"const": rows[0][0]}, rows[0][1]
        else:
            error = {"anyOf": [pattern_error(text["pattern"], text["example"], when)
                               if isinstance(text, dict) else const_error(text, when)
                               for text, when in rows]}
            description = " Or: ".join(when for _, when in rows)
        files.append(schema_file("http-%d.reply.schema.json" % status, "HTTP %d reply" % status,
                                 dict(obj({"ok": {"const": False}, "error": error}, ["ok", "error"]),
                                      description=description)))
    for status in sorted({row[0] for row in STREAM_HANDSHAKE if row[0] not in (400, 401)}):
        rows = [(text, when) for code, text, when in STREAM_HANDSHAKE if code == status]
        error = {"enum": [text for text, _ in rows]}
        files.append(schema_file("http-%d.reply.schema.json" % status, "HTTP %d reply" % status,
                                 dict(obj({"ok": {"const": False}, "error": error}, ["ok", "error"]),
                                      description=" Or: ".join(when for _, when in rows))))
    return files


# --- the page -------------------------------------------------------------------

def type_text(schema):
    if "const" in schema:
        return "`%s`" % json.dumps(schema["const"])
    if "enum" in schema:
        return " or ".join("`%s`" % json.dumps(v) for v in schema["enum"])
    if "anyOf" in schema and "type" not in schema:
        return " or ".join(type_text(s) for s in schema["anyOf"])
    kind = schema.get("type", "any")
    if kind == "array":
        item = schema["items"]
        if "oneOf" in item:
            return "array of events"
        return "array of objects" if item.get("type") == "object" else "array of " + type_text(item)
    text = kind
    low, high = schema.get("minimum"), schema.get("maximum")
    if low is not None and high is not None:
        text += " %s to %s" % (low, high)
    elif low is not None:
        text += " ≥ %s" % low
    if kind == "string" and schema.get("minLength"):
        text += ", not empty"
    return text


def key_rows(schema, optional_word):
    rows = []
    required = set(schema.get("required", []))
    for key, sub in schema["properties"].items():
        note = sub.get("description", "")
        if "default" in sub:
            note = (note + " " if note else "") + "Default `%s`." % json.dumps(sub["default"])
        if "pattern" in sub and key in ("insertId", "version", "stopped", "error"):
            note = (note + " " if note else "") + "Pattern `%s`." % sub["pattern"]
        presence = "yes" if key in required else optional_word
        rows.append("| `%s` | %s | %s | %s |" % (key, type_text(sub), presence, note.replace("|", "\\|")))
    return rows


def nested_tables(schema, lines, optional_word="only when it applies"):
    for key, sub in schema["properties"].items():
        if sub.get("type") == "array" and sub["items"].get("type") == "object":
            lines.append("")
            lines.append("Each `%s` entry:" % key)
            lines.append("")
            lines.append("| key | type | %s | meaning |" % ("required" if optional_word == "no" else "always"))
            lines.append("|---|---|---|---|")
            lines.extend(key_rows(sub["items"], optional_word))


def curl(command, payload):
    body = {"command": command}
    if payload is not None:
        body["payload"] = payload
    text = json.dumps(body).replace("'", "'\\''")
    return ("curl -s -H \"Authorization: Bearer $TOKEN\" -d '%s' http://127.0.0.1:%d/v1/command"
            % (text, PORT))


def build_page():
    out = []
    add = out.append
    add("# Bridge protocol")
    add("")
    add("<!-- Written by docs/protocol/generate.py from the same table as the schemas in "
        "docs/protocol/; edit the table, not this page. -->")
    add("")
    add("Quorval Native Host answers one JSON command per HTTP request on `http://127.0.0.1:%d/v1/command`. "
        "Every payload and reply below has a JSON Schema (draft 2020-12) in `docs/protocol/`: "
        "`<command>.payload.schema.json`, `<command>.reply.schema.json` (success and failure), "
        "`request.schema.json` (the envelope), `unsupported-command.reply.schema.json` and "
        "`http-404/401/400.reply.schema.json`; the stream session (below) adds "
        "`stream-request.schema.json` and `http-403/426/503.reply.schema.json`. The tests send every command to the real host and check "
        "every request and reply against them." % PORT)
    add("")
    add("## Rules for clients")
    add("")
    add("- **Fixed address.** The host listens on `127.0.0.1` port `%d` only; nothing else on the "
        "machine may hold that port. It is not reachable from other machines." % PORT)
    add("- **One request per connection.** Open a connection, send one `POST /v1/command` with a "
        "`Content-Length` and the JSON body, read the reply to the end (the host sends "
        "`Connection: close` and closes). Requests run side by side on the host's request threads; "
        "those that name the same track (its `trackId`, or any `trackId` of an `audio.processTracks`) "
        "run one after the other in the order they arrived complete, as do `host.hello` and the "
        "`device.*` commands among themselves, and insert commands stay atomic; "
        "the host reads at most 2 MiB of a request (16 MiB of an `audio.processTracks` request).")
    add("- **The token.** Every request carries `Authorization: Bearer <token>`. The host reads the "
        "token once at start-up: the environment variable `QUORVAL_NATIVE_HOST_TOKEN` (trimmed) when it "
        "is not empty, else the file `Quorval Studios/native-host-token.txt` (trimmed) under "
        "`$LOCALAPPDATA` when set, else `$XDG_DATA_HOME` (when absolute), else `~/.local/share`; on "
        "Windows under `%LOCALAPPDATA%` (UTF-8, or UTF-16 with a byte-order mark). The host never "
        "writes the file. Without a token every request is refused with 401.")
    add("- **Replies only grow.** A reply's keys, types and texts never change meaning; a later host "
        "may add keys. The optional keys below (`failed`, `faults`, `stopped`, `label`, `display`) are "
        "left out when they have nothing to say, so a clean reply keeps its shape. Clients ignore keys they do not know; "
        "the schemas here reject them so that the tests notice every addition.")
    add("- **Success and failure.** With HTTP 200 every reply has `\"ok\"`: `true` with the keys of the "
        "command, or `false` with an `\"error\"` text for people (one exception: `insert.remove` on an "
        "empty slot). Fixed texts are listed word for word; a client may compare them.")
    add("- **Lenient reading.** The host reads a payload key it cannot use as its default (a missing "
        "`slot` is 0). Send the types listed here.")
    add("")
    add("## The envelope")
    add("")
    add("```http")
    add("POST /v1/command HTTP/1.1")
    add("Host: 127.0.0.1:%d" % PORT)
    add("Authorization: Bearer <token>")
    add("Content-Type: application/json")
    add("Content-Length: <bytes>")
    add("")
    add("{\"command\": \"<command>\", \"payload\": {...}}")
    add("```")
    add("")
    add("`payload` may be left out when the command needs none of its keys. The reply is "
        "`Content-Type: application/json; charset=utf-8` with `Cache-Control: no-store` and "
        "`Connection: close`.")
    add("")
    add("The token counts only on a header line of its own that starts `Authorization: Bearer ` (the "
        "name and `Bearer` in any letter case, one space after the colon and after `Bearer`); the same "
        "words inside another header's value carry nothing. A request with `Expect: 100-continue` whose "
        "header is on this route, carries the token and declares a length within the limit is answered "
        "with `HTTP/1.1 100 Continue` before its body is read; any other is answered once it is read.")
    add("")
    add("The body is read as JSON (RFC 8259): what follows the first value is ignored. A key given twice "
        "in one object keeps the place of its first appearance and the value of its last. Integers of up "
        "to 18 digits arrive exact; longer ones, and numbers with a fraction or an exponent, as the "
        "nearest double; a number beyond the range of a double is refused.")
    add("")
    add("| status | when | body |")
    add("|---|---|---|")
    add("| 200 | the request was judged; the command ran (or was not known) | the command's reply |")
    for status, text, when in TRANSPORT:
        shown = text["example"] if isinstance(text, dict) else text
        add("| %d | %s | `{\"ok\": false, \"error\": \"%s\"}` |" % (status, when.replace("|", "\\|"), shown))
    add("")
    add("A command the host does not know (or a body without `command`, such as a JSON array) answers "
        "with status 200 and `{\"ok\": false, \"error\": \"Unsupported native-host command: <command>\"}`.")
    add("")
    add("In the examples, `TOKEN` holds the token:")
    add("")
    add("```sh")
    add("TOKEN=$(cat ~/.local/share/\"Quorval Studios\"/native-host-token.txt)")
    add("```")
    add("")
    add("## Stream session")
    add("")
    add("`GET /v1/stream` on the same port opens a WebSocket session (RFC 6455, version 13) that stays "
        "open for any number of commands: no connection, HTTP header or base64 per block.")
    add("")
    add("- **Authorisation.** A program sends `Authorization: Bearer <token>` with the upgrade. A page, "
        "which cannot set that header on a WebSocket, offers two subprotocols, `quorval.v1` and "
        "`quorval.token.<token>` (`new WebSocket(url, [\"quorval.v1\", \"quorval.token.\" + token])`); "
        "the host answers `Sec-WebSocket-Protocol: quorval.v1`. The token is never taken from the URL "
        "(`/v1/stream?token=...` is another path: 404), which ends up in logs and histories.")
    add("- **Text messages** carry the commands of `POST /v1/command`, as JSON objects, with an optional "
        "`\"id\"` (any JSON value; schema `stream-request.schema.json`). The reply is a text message "
        "with the bytes `POST` would have answered: every command, the same keys, the same texts, "
        "and the bad-JSON answers (`Invalid JSON request.`) that `POST` gives with status 400. With an "
        "`id`, the reply has it as its first key and is otherwise the same.")
    add("- **Binary messages** carry one audio.process block without base64 (below); the reply is a "
        "binary message of the same form, or, when audio.process answers `\"ok\": false` or the message "
        "is malformed, a text message with the error object and `\"id\"`: the request id. A block's "
        "`parameters` travel only in a text message.")
    add("- **Order.** Replies leave in the order their messages arrived. A client may send many "
        "messages before reading (pipelining); each track's blocks are processed in the order they "
        "arrived, with those of other sessions and `POST` requests on the same track, while other "
        "tracks run side by side. A session with %d messages unanswered, or %d bytes of replies its "
        "client has not read, is not read further until it catches up; it holds nobody else."
        % (STREAM_MAX_IN_FLIGHT, STREAM_MAX_PENDING_OUTPUT))
    add("- **Frames.** Client frames must be masked; messages may be fragmented, with control frames "
        "between the fragments. A ping is answered with a pong carrying its data at once (ahead of "
        "replies not yet finished). A message may have at most %d bytes. At most %d sessions are open "
        "at once. A session has no idle limit." % (STREAM_MAX_MESSAGE, STREAM_MAX_SESSIONS))
    add("")
    add("Close codes the host sends:")
    add("")
    add("| code | when |")
    add("|---|---|")
    for code, when in STREAM_CLOSE_CODES:
        add("| %d | %s |" % (code, when))
    add("")
    add("A session closed for a fault costs that session only: replies still running for it are "
        "dropped, other sessions and HTTP clients go on.")
    add("")
    add("Upgrade refusals (HTTP status, then the connection closes; bodies are error objects, schemas "
        "`http-403/426/503.reply.schema.json`):")
    add("")
    add("| status | error | when |")
    add("|---|---|---|")
    for status, text, when in STREAM_HANDSHAKE:
        add("| %d | %s | %s |" % (status, text, when))
    add("")
    add("### Binary audio messages")
    add("")
    add("All numbers little-endian. After the %d-byte header: the track id (UTF-8, `trackIdBytes`), the "
        "MIDI JSON (`midiBytes`), the transport JSON (`transportBytes`), zero bytes up to a multiple of 4 "
        "from the message's start, then `channels` x `frames` 32-bit IEEE floats, interleaved frame by "
        "frame (none with flag bit 0). The message must end there. The reply has the request's "
        "`requestId`, track id, `sampleRate` and the processed block's `channels` and `frames`."
        % AUDIO_HEADER_BYTES)
    add("")
    add("| offset | size | type | field | meaning |")
    add("|---|---|---|---|---|")
    for offset, size, kind, field, meaning in AUDIO_HEADER:
        add("| %d | %d | %s | `%s` | %s |" % (offset, size, kind, field, meaning))
    add("")
    example = audio_example()
    add("Worked example: request 7 on track `vox`, mono, two frames (1.0, -0.5) at 48 kHz, %d bytes:"
        % len(example))
    add("")
    add("```")
    for at in range(0, len(example), 16):
        row = example[at:at + 16]
        add("%04x  %s" % (at, " ".join("%02x" % b for b in row)))
    add("```")
    add("")
    add("`51 56 41 42` magic, `01 00` version, `28 00` header bytes (40), `07 00 00 00` request id, "
        "`01 00` channels, `03 00` track id bytes, `02 00 00 00` frames, three zero lengths/flags, "
        "`00 00 00 00 00 70 e7 40` 48000.0, `76 6f 78` \"vox\", one zero byte of padding, then "
        "`00 00 80 3f` 1.0 and `00 00 00 bf` -0.5.")
    add("")
    add("Errors of a malformed binary message (text reply with `id` when the header got that far):")
    add("")
    for text in STREAM_AUDIO_ERRORS:
        add("- \"%s\"" % text)
    add("")
    add("```python")
    add("import asyncio, json, websockets")
    add("async def main(token):")
    add("    async with websockets.connect(\"ws://127.0.0.1:%d/v1/stream\"," % PORT)
    add("                                  extra_headers={\"Authorization\": \"Bearer \" + token}) as ws:")
    add("        await ws.send(json.dumps({\"id\": 1, \"command\": \"host.hello\"}))")
    add("        print(await ws.recv())")
    add("```")
    add("")
    add("## Browser access")
    add("")
    add("Off until the user lists the origins of the pages that may use the bridge: the environment "
        "variable `QUORVAL_NATIVE_HOST_ORIGINS` (say `https://app.example,http://localhost:8000`), or when "
        "it is unset a line `origins=...` in `native-host-settings.txt` beside the token file (read with "
        "the token file's rules: a regular file that no other user may write, in a folder no other user "
        "may write). Entries are separated by commas or spaces; only `http://` and `https://` origins "
        "(scheme, host, optional port) count, in any letter case; `null` (files, sandboxed frames) never "
        "counts, since any page can make its origin null. Read once at start-up.")
    add("")
    add("| request | answer |")
    add("|---|---|")
    add("| no `Origin` (a program) | as always: nothing changes |")
    add("| `Origin` with a `Host` other than `127.0.0.1:%d` or `localhost:%d` | 403 `A page must address "
        "the bridge as 127.0.0.1 or localhost.` (a name rebound to 127.0.0.1 by its DNS server cannot "
        "reach the bridge) |" % (PORT, PORT))
    add("| `OPTIONS /v1/command` from a listed origin | 204 with `Access-Control-Allow-Origin: <origin>`, "
        "`Access-Control-Allow-Methods: POST`, `Access-Control-Allow-Headers: authorization, "
        "content-type`, `Access-Control-Max-Age: 600`, `Vary: Origin`, and "
        "`Access-Control-Allow-Private-Network: true` when the preflight carries "
        "`Access-Control-Request-Private-Network: true` |")
    add("| any other request from a listed origin | as always, with `Access-Control-Allow-Origin: "
        "<origin>` and `Vary: Origin` after the status line |")
    add("| `GET /v1/stream` from a listed origin | the session, as above |")
    add("| a request from an unlisted origin | as always, no CORS header (a preflight: 404); an upgrade: "
        "403 `This page's origin is not allowed to use the bridge.` |")
    add("")
    add("A page still needs the token: listing an origin lets its requests through the browser, not "
        "past the token.")
    add("")
    add("## Commands")
    add("")
    for command in COMMANDS:
        add("- [`%s`](#%s)" % (command["name"], command["name"].replace(".", "")))
    for command in COMMANDS:
        add("")
        add("### %s" % command["name"])
        add("")
        add(command["summary"])
        add("")
        payload = command["payload"]
        if payload["properties"]:
            add("Payload:")
            add("")
            add("| key | type | required | meaning |")
            add("|---|---|---|---|")
            out.extend(key_rows(payload, "no"))
            nested_tables(payload, out, "no")
        else:
            add("Payload: none (any keys are ignored; the schema allows none).")
        add("")
        add("Reply:")
        add("")
        add("| key | type | always | meaning |")
        add("|---|---|---|---|")
        out.extend(key_rows(command["reply"], "only when it applies"))
        nested_tables(command["reply"], out)
        for other in command.get("other_failures", []):
            add("")
            add("Also: `%s` — %s" % (json.dumps({k: v["const"] for k, v in other["properties"].items()}),
                                     other["description"]))
        add("")
        if command["errors"]:
            add("Errors (`\"ok\": false`):")
            add("")
            for error in command["errors"]:
                if "const" in error:
                    add("- \"%s\" — %s" % (error["const"], error["description"]))
                elif "pattern" in error:
                    add("- \"%s\" (pattern `%s`) — %s" % (error["examples"][0], error["pattern"],
                                                          error["description"]))
                else:
                    add("- any other text — %s" % error["description"])
        else:
            add("Errors: none.")
        add("")
        add("```sh")
        add(curl(command["name"], command["example"]))
        add("```")
        if command.get("page_extra") == "events":
            out.extend(event_section())
    add("")
    return "\n".join(out)


def event_section():
    lines = ["", "#### Event kinds", "",
             "Every event has `sequence` (its number) and `kind`, then the keys of its kind, in this order. "
             "Events of an insert name it by `trackId` and `slot`. One schema for all: "
             "`event.schema.json`.", ""]
    for name, summary, keys, required in EVENT_KINDS:
        lines.append("- `%s` — %s" % (name, summary))
        if keys:
            lines.append("")
            lines.append("  | key | type | always | meaning |")
            lines.append("  |---|---|---|---|")
            lines.extend("  " + row for row in key_rows(obj(keys, required), "only when it applies"))
            lines.append("")
    lines.append("- `events.lost` — " + LOST_MARKER["description"] + " Its keys: `kind`, `count`.")
    return lines


def rendered():
    files = {}
    for name, schema in build_schemas():
        files[os.path.join(HERE, name)] = json.dumps(schema, indent=2, ensure_ascii=False) + "\n"
    files[os.path.join(DOCS, "protocol.md")] = build_page()
    return files


def main(argv):
    check = "--check" in argv
    stale = []
    files = rendered()
    for path, text in files.items():
        current = None
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                current = f.read()
        if current == text:
            continue
        if check:
            stale.append(path)
        else:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    # A schema file no longer in the table is stale too.
    known = set(files)
    for name in sorted(os.listdir(HERE)):
        path = os.path.join(HERE, name)
        if name.endswith(".schema.json") and path not in known:
            if check:
                stale.append(path)
            else:
                os.remove(path)
    if stale:
        print("out of date (run docs/protocol/generate.py):\n  " + "\n  ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
