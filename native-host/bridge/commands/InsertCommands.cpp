#include "CommandFamilies.h"

#include "PayloadReaders.h"
#include "PluginHostEngine.h"

namespace bridge::commands
{
std::optional<juce::var> runInsertCommand (PluginHostEngine& engine, const juce::String& command,
                                           const juce::var& payload)
{
    const auto trackId = [&] { return readString (payload, "trackId"); };
    const auto slot = [&] { return readInt (payload, "slot", 0); };

    if (command == "insert.create")
        return engine.createInsert (trackId(), slot(), readString (payload, "pluginId"),
                                    readString (payload, "isolation"));

    if (command == "insert.remove")
        return engine.removeInsert (trackId(), slot());

    if (command == "insert.bypass")
    {
        const auto bypassed = readBool (payload, "bypassed", readBool (payload, "bypass", false));
        return engine.setInsertBypassed (trackId(), slot(), bypassed);
    }

    if (command == "insert.list")
        return engine.listInserts (payload.isObject() && payload.hasProperty ("trackId")
                                       ? std::optional<juce::String> (trackId())
                                       : std::nullopt);

    if (command == "insert.parameter.list")
        return engine.getInsertParameters (trackId(), slot());

    if (command == "insert.parameter.set")
        return engine.setInsertParameter (trackId(), slot(), readString (payload, "parameter"),
                                          readDouble (payload, "value", 0.0),
                                          readOptionalString (payload, "text"));

    if (command == "insert.state.save")
        return engine.saveInsertState (trackId(), slot());

    if (command == "insert.state.restore")
        return engine.restoreInsertState (trackId(), slot(), readString (payload, "state"));

    if (command == "insert.preset.list")
        return engine.listInsertPresets (trackId(), slot());

    if (command == "insert.preset.load")
        return engine.loadInsertPreset (trackId(), slot(), readString (payload, "presetId"));

    if (command == "insert.preset.export")
        return engine.exportInsertPreset (trackId(), slot());

    if (command == "insert.preset.import")
        return engine.importInsertPreset (trackId(), slot(), readString (payload, "preset"));

    if (command == "editor.open")
        return engine.openInsertEditor (trackId(), slot(), readBool (payload, "generic", false));

    return std::nullopt;
}
} // namespace bridge::commands
