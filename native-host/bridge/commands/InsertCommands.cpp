/*
 * Runs the insert.* commands and editor.open against the engine and writes their replies. Each
 * branch of runInsertCommand reads its arguments from the payload, calls one engine method and
 * gives the outcome to replyOf. That template either turns the error into text through
 * insertErrorText or passes the value to the writer for that command's reply shape. The writers
 * therefore see successful outcomes only, and error wording stays in a single place. No state is
 * held here between commands.
 */
#include "CommandFamilies.h"

#include "InsertErrorText.h"
#include "PayloadReaders.h"
#include "PluginHostEngine.h"
#include "ReplyShapes.h"

namespace bridge::commands
{
// Some statuses have a fixed text, others build on the error's fields, so whoever creates an
// InsertError must fill detail, name or format where its case reads them. The switch has no
// default, which lets a compiler warn when a new status has no case; the return after it covers a
// value outside the enumerators.
juce::String insertErrorText (const InsertError& error)
{
    switch (error.status)
    {
    case InsertStatus::invalidTrackOrSlot:
        return "Invalid track or insert slot.";
    case InsertStatus::unknownIsolation:
        // Here detail is the isolation word the client sent, quoted back beside the two accepted
        // ones.
        return "Unknown isolation \"" + error.detail + "\": use \"process\" or \"none\".";
    case InsertStatus::isolationUnavailable:
        return "Process isolation is not available on this platform.";
    // Every format other than exactly "LV2", an empty one included, gets the VST3 wording.
    case InsertStatus::pluginNotInCatalogue:
        // Clients of old match the VST3 text.
        return error.format == "LV2" ? "The selected LV2 plug-in was not found. Scan plug-ins again."
                                     : "The selected VST3 was not found. Scan plug-ins again.";
    case InsertStatus::pluginRefused:
        // The reason supplied with the refusal is preferred; the fixed sentence only fills in when
        // there is none.
        return error.detail.isNotEmpty() ? error.detail : juce::String ("The VST3 could not be loaded.");
    case InsertStatus::shuttingDown:
        return "The host is shutting down.";
    case InsertStatus::insertNotFound:
        return "Insert not found.";
    // The detail is the whole message in this case, with no fallback, so it must not be left empty
    // by the code that reports a stopped insert.
    case InsertStatus::stopped:
        return error.detail;
    case InsertStatus::parameterNotFound:
        return "Plug-in parameter not found.";
    case InsertStatus::valueNotTaken:
        // With detail "loud" and name "Gain" this reads: The plug-in does not take "loud" as a
        // value of Gain.
        return "The plug-in does not take \"" + error.detail + "\" as a value of " + error.name + ".";
    case InsertStatus::invalidState:
        return "Invalid plug-in state.";
    case InsertStatus::presetNotFound:
        return "Preset not found.";
    case InsertStatus::presetFileTooLarge:
        return "The preset file is too large.";
    case InsertStatus::presetFileUnreadable:
        return "The preset file could not be read.";
    case InsertStatus::presetRefused:
        return error.detail;
    case InsertStatus::presetNeedsVst3:
        // The same words a plug-in's own refusal of a preset file uses.
        return "Preset files need a VST3 plug-in.";
    case InsertStatus::presetNotBase64:
        return "The preset is not base64 text.";
    case InsertStatus::noDisplay:
        return "No display is available to show the plug-in window.";
    case InsertStatus::noCustomEditor:
        return "This plug-in does not provide its own custom window.";
    }

    return "Insert not found.";
}

namespace
{
// One function per reply shape, keys in the protocol's order.
juce::var createdReply (const CreatedInsert& created)
{
    return makeObject ({{"ok", true},
                        {"insertId", created.insertId},
                        {"name", created.name},
                        {"manufacturer", created.manufacturer}});
}

juce::var removedReply (const RemovedInsert& removed)
{
    // "ok" follows the result, so an outcome that succeeded without removing anything answers
    // false for both keys and has no "error" text. Clients can't count on "error" being there
    // whenever "ok" is false.
    return makeObject ({{"ok", removed.removed}, {"removed", removed.removed}});
}

juce::var bypassedReply (const BypassedInsert& bypassed)
{
    return makeObject ({{"ok", true}, {"bypassed", bypassed.bypassed}});
}

juce::var listedInsertObject (const ListedInsert& insert)
{
    // JUCE objects keep their properties in the order they were set. The object is built in stages
    // so that the optional "stopped" key lands between tailSeconds and acceptsMidi; moving a
    // setProperty call changes the order in the JSON.
    auto entry = makeObject ({{"trackId", insert.trackId},
                              {"slot", insert.slot},
                              {"insertId", insert.insertId},
                              {"name", insert.name},
                              {"manufacturer", insert.manufacturer},
                              {"bypassed", insert.bypassed},
                              {"latencySamples", insert.latencySamples},
                              {"tailSeconds", insert.tailSeconds}});
    auto* object = entry.getDynamicObject();

    // Only a stopped insert carries the key: every command on it answers
    // with this text, and a client should see why before it sends one.
    if (insert.stoppedText.isNotEmpty())
        object->setProperty ("stopped", insert.stoppedText);

    object->setProperty ("acceptsMidi", insert.acceptsMidi);
    object->setProperty ("producesMidi", insert.producesMidi);
    object->setProperty ("inputChannels", insert.inputChannels);
    object->setProperty ("outputChannels", insert.outputChannels);

    // Only for a plug-in of more than a main bus each way.
    if (!insert.buses.empty())
    {
        juce::Array<juce::var> buses;

        // An index is used because a bus's kind is worked out from the whole list and its position
        // in it, not from the bus alone.
        for (size_t i = 0; i < insert.buses.size(); ++i)
        {
            const auto& bus = insert.buses[i];
            buses.add (makeObject ({{"name", bus.name},
                                    {"direction", bus.input ? "input" : "output"},
                                    {"channels", bus.channels},
                                    {"kind", bus_list::kindOf (insert.buses, i)}}));
        }

        // The array is attached after it is filled, since the var takes its own copy of the array.
        object->setProperty ("buses", buses);
    }

    return entry;
}

juce::var listReply (const std::vector<ListedInsert>& inserts)
{
    juce::Array<juce::var> list;

    for (const auto& insert : inserts)
        list.add (listedInsertObject (insert));

    return makeObject ({{"ok", true}, {"inserts", list}});
}

juce::var parameterObject (const ParameterInfo& parameter)
{
    // These keys are present for every parameter, including the ones whose value is false or 0;
    // only the label is optional.
    auto object = makeObject ({{"index", parameter.index},
                               {"name", parameter.name},
                               {"value", parameter.value},
                               {"display", parameter.display},
                               {"defaultValue", parameter.defaultValue},
                               {"steps", parameter.steps},
                               {"discrete", parameter.discrete},
                               {"boolean", parameter.boolean},
                               {"automatable", parameter.automatable}});

    // Only where there is one, so other entries keep their shape.
    if (parameter.label.isNotEmpty())
        object.getDynamicObject()->setProperty ("label", parameter.label);

    return object;
}

juce::var parametersReply (const std::vector<ParameterInfo>& parameters)
{
    juce::Array<juce::var> list;

    for (const auto& parameter : parameters)
        list.add (parameterObject (parameter));

    return makeObject ({{"ok", true}, {"parameters", list}});
}

juce::var parameterSetReply (const juce::String& parameter, const SetParameter& set)
{
    // "display" is left out when the outcome has none, rather than sent empty, so a client can
    // tell a missing text from a blank one. The parameter is repeated as the request wrote it,
    // while the value comes from the outcome and may differ from the number sent.
    if (set.display.has_value())
        return makeObject (
            {{"ok", true}, {"parameter", parameter}, {"value", set.value}, {"display", *set.display}});

    return makeObject ({{"ok", true}, {"parameter", parameter}, {"value", set.value}});
}

juce::var stateReply (const SavedState& saved)
{
    // MemoryBlock's own encoding puts the byte count and a dot before the data and uses its own
    // alphabet. It isn't standard base64, so this text can't be swapped with the one
    // insert.preset.export returns.
    return makeObject ({{"ok", true}, {"state", saved.state.toBase64Encoding()}});
}

// The argument is unnamed because it carries nothing to report; it is there so that replyOf can
// call this writer like the others.
juce::var doneReply (const InsertDone&)
{
    return makeObject ({{"ok", true}});
}

juce::var presetObject (const PresetEntry& preset)
{
    auto object = makeObject ({{"id", preset.id}, {"name", preset.name}});

    // Category is written for preset files only: a program with a category still goes out without
    // it. "kind" is set afterwards so that it stays the last key in both forms.
    if (preset.kind == PresetEntry::Kind::file && preset.category.isNotEmpty())
        object.getDynamicObject()->setProperty ("category", preset.category);

    object.getDynamicObject()->setProperty ("kind",
                                            preset.kind == PresetEntry::Kind::file ? "file" : "program");
    return object;
}

juce::var presetsReply (const std::vector<PresetEntry>& presets)
{
    juce::Array<juce::var> list;

    for (const auto& preset : presets)
        list.add (presetObject (preset));

    return makeObject ({{"ok", true}, {"presets", list}});
}

juce::var presetLoadedReply (const juce::String& presetId, const LoadedPreset& loaded)
{
    // The id is the one the client asked for, and the name is what the load reported.
    return makeObject ({{"ok", true}, {"presetId", presetId}, {"name", loaded.name}});
}

juce::var presetExportedReply (const ExportedPreset& exported)
{
    // Standard base64 of the file's bytes, which any ordinary decoder can read.
    return makeObject (
        {{"ok", true},
         {"preset", juce::Base64::toBase64 (exported.file.getData(), exported.file.getSize())}});
}

juce::var editorReply (const OpenedEditor& opened)
{
    // The word comes from the outcome, not from the request's "generic" flag, so it names the
    // window that was opened even if the engine chose differently.
    return makeObject ({{"ok", true}, {"opened", true}, {"editor", opened.generic ? "generic" : "vendor"}});
}

// The reply of an outcome: its value's shape, or the error object.
template <typename Value, typename Write>
juce::var replyOf (const InsertOutcome<Value>& outcome, Write&& write)
{
    // The error is handled first because value() may be read only from a successful outcome.
    if (!outcome.ok())
        return makeErrorReply (insertErrorText (outcome.error()));

    return write (outcome.value());
}
} // namespace

std::optional<juce::var> runInsertCommand (PluginHostEngine& engine, const juce::String& command,
                                           const juce::var& payload)
{
    // These two read the payload when called, so a command that needs no slot, such as
    // insert.list, never looks for one. A slot that isn't given falls back to 0.
    const auto trackId = [&] { return readString (payload, "trackId"); };
    const auto slot = [&] { return readInt (payload, "slot", 0); };

    if (command == "insert.create")
        return replyOf (engine.createInsert (trackId(), slot(), readString (payload, "pluginId"),
                                             readString (payload, "isolation")),
                        createdReply);

    if (command == "insert.remove")
        return replyOf (engine.removeInsert (trackId(), slot()), removedReply);

    if (command == "insert.bypass")
    {
        // The inner read supplies the fallback for the outer one: {"bypass": true} alone gives
        // true, "bypassed" wins when both are there, and neither gives false.
        const auto bypassed = readBool (payload, "bypassed", readBool (payload, "bypass", false));
        return replyOf (engine.setInsertBypassed (trackId(), slot(), bypassed), bypassedReply);
    }

    if (command == "insert.list")
        return replyOf (engine.listInserts (payload.isObject() && payload.hasProperty ("trackId")
                                                ? std::optional<juce::String> (trackId())
                                                : std::nullopt),
                        listReply);

    if (command == "insert.parameter.list")
        return replyOf (engine.getInsertParameters (trackId(), slot()), parametersReply);

    if (command == "insert.parameter.set")
    {
        // Kept in a local because the reply repeats it. The lambda captures it by reference, which
        // holds since replyOf calls the writer before returning.
        const auto parameter = readString (payload, "parameter");
        // Number and text are both handed over. The number falls back to 0.0 while the text stays
        // optional, so the engine can see whether a text was sent but not whether a value was.
        return replyOf (engine.setInsertParameter (trackId(), slot(), parameter,
                                                   readDouble (payload, "value", 0.0),
                                                   readOptionalString (payload, "text")),
                        [&] (const SetParameter& set) { return parameterSetReply (parameter, set); });
    }

    if (command == "insert.state.save")
        return replyOf (engine.saveInsertState (trackId(), slot()), stateReply);

    if (command == "insert.state.restore")
        return replyOf (engine.restoreInsertState (trackId(), slot(), readString (payload, "state")),
                        doneReply);

    if (command == "insert.preset.list")
        return replyOf (engine.listInsertPresets (trackId(), slot()), presetsReply);

    if (command == "insert.preset.load")
    {
        const auto presetId = readString (payload, "presetId");
        return replyOf (engine.loadInsertPreset (trackId(), slot(), presetId),
                        [&] (const LoadedPreset& loaded) { return presetLoadedReply (presetId, loaded); });
    }

    if (command == "insert.preset.export")
        return replyOf (engine.exportInsertPreset (trackId(), slot()), presetExportedReply);

    // The text goes to the engine as received; a preset that isn't base64 comes back as the
    // presetNotBase64 error.
    if (command == "insert.preset.import")
        return replyOf (engine.importInsertPreset (trackId(), slot(), readString (payload, "preset")),
                        doneReply);

    if (command == "editor.open")
        return replyOf (engine.openInsertEditor (trackId(), slot(), readBool (payload, "generic", false)),
                        editorReply);

    // No insert command matched, which the caller can tell from a command that ran and failed.
    return std::nullopt;
}
} // namespace bridge::commands
