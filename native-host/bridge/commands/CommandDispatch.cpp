#include "NativeBridgeServer.h"

#include "PayloadReaders.h"
#include "PluginHostEngine.h"

#include <optional>

// The command dispatcher: one row per bridge command, reading its payload and
// calling the engine. Replies go back unchanged.

namespace
{
const char* const hostVersion = "0.3.0";
} // namespace

juce::FileSearchPath NativeBridgeServer::getDefaultPluginFolders() const
{
    juce::FileSearchPath folders;
#if JUCE_WINDOWS
    folders.add (juce::File ("C:\\Program Files\\Common Files\\VST3"));
    folders.add (
        juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("VST3"));
    folders.add (juce::File::getSpecialLocation (juce::File::windowsLocalAppData)
                     .getChildFile ("Programs")
                     .getChildFile ("Common")
                     .getChildFile ("VST3"));
#else
    folders.add (juce::File ("/usr/lib/vst3"));
    folders.add (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3"));
    folders.add (juce::File ("/usr/local/lib/vst3"));
#endif
    return folders;
}

juce::var NativeBridgeServer::handleCommand (const juce::String& command, const juce::var& payload)
{
    const auto trackId = [&] { return readString (payload, "trackId"); };
    const auto slot = [&] { return readInt (payload, "slot", 0); };

    if (command == "host.hello")
    {
        auto reply = engine.getHostInfo();

        if (auto* object = reply.getDynamicObject())
        {
            object->setProperty ("connected", true);
            object->setProperty ("mode", "native");
            object->setProperty ("version", hostVersion);
        }

        return reply;
    }

    if (command == "device.list")
        return engine.getAudioDevices();

    if (command == "device.select")
    {
        auto name = readString (payload, "name");

        if (name.isEmpty())
            name = readString (payload, "device");

        return engine.selectAudioDevice (name);
    }

    if (command == "plugin.scan")
    {
        juce::Array<juce::var> failed;
        const auto found = engine.scanPlugins (getDefaultPluginFolders(), &failed);
        auto reply =
            makeObject ({{"ok", true}, {"count", found.size()}, {"plugins", engine.getPluginList()}});

        // Only a scan that lost bundles says so; a clean reply keeps its shape.
        if (!failed.isEmpty())
            reply.getDynamicObject()->setProperty ("failed", failed);

        return reply;
    }

    if (command == "plugin.list")
        return makeObject ({{"ok", true}, {"plugins", engine.getPluginList()}});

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

    if (command == "audio.process")
        return engine.processAudioBlock (readBlockRequest (payload));

    if (command == "audio.processTracks")
    {
        const auto batch = readBatchPayload (payload);

        if (batch.error.isNotEmpty())
            return makeObject ({{"ok", false}, {"error", batch.error}});

        return engine.processAudioBlocks (batch.tracks, batch.compensateLatency);
    }

    if (command == "transport.sync")
        return makeObject ({{"ok", true}, {"synchronized", true}});

    return makeObject ({{"ok", false}, {"error", "Unsupported native-host command: " + command}});
}
