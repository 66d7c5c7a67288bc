#include "CommandFamilies.h"

#include "PayloadReaders.h"
#include "PluginHostEngine.h"

namespace
{
const char* const hostVersion = "0.3.0";
} // namespace

namespace bridge::commands
{
std::optional<juce::var> runHostCommand (PluginHostEngine& engine, const juce::FileSearchPath& pluginFolders,
                                         const juce::String& command, const juce::var& payload)
{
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
        const auto found = engine.scanPlugins (pluginFolders, &failed);
        auto reply =
            makeObject ({{"ok", true}, {"count", found.size()}, {"plugins", engine.getPluginList()}});

        // Only a scan that lost bundles says so; a clean reply keeps its shape.
        if (!failed.isEmpty())
            reply.getDynamicObject()->setProperty ("failed", failed);

        return reply;
    }

    if (command == "plugin.list")
        return makeObject ({{"ok", true}, {"plugins", engine.getPluginList()}});

    if (command == "transport.sync")
        return makeObject ({{"ok", true}, {"synchronized", true}});

    return std::nullopt;
}
} // namespace bridge::commands
