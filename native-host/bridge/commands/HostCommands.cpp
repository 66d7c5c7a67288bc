/*
 * Answers the commands about the host itself: greeting, audio devices, plug-in catalogue and
 * transport sync. runHostCommand compares the command name, calls the engine where one is needed
 * and hands the result to the function that writes that reply's shape. An empty optional means the
 * command isn't one of this family, which differs from an error reply, where the command was
 * recognised but failed.
 */
#include "CommandFamilies.h"

#include "PayloadReaders.h"
#include "PluginHostEngine.h"
#include "ReplyShapes.h"

namespace
{
const char* const hostVersion = "0.3.0";

using namespace bridge::commands;

juce::var makeHelloReply (const HostInfo& info)
{
    // An empty device name is shown as "none", so the key always holds readable text.
    return makeObject ({{"ok", true},
                        {"sampleRate", info.sampleRate},
                        {"blockSize", info.blockSize},
                        {"pluginCount", info.pluginCount},
                        {"device", info.deviceName.isNotEmpty() ? info.deviceName : juce::String ("none")},
                        {"connected", true},
                        {"mode", "native"},
                        {"version", hostVersion}});
}

juce::var makeDeviceListReply (const DeviceList& list)
{
    juce::Array<juce::var> devices;

    for (const auto& name : list.outputs)
        devices.add (makeObject ({{"name", name}, {"direction", "output"}}));

    return makeObject ({{"ok", true}, {"devices", devices}});
}

juce::String textOf (const DeviceError& error)
{
    // Only notFound builds its own text from the name; a refusal leaves the switch and returns the
    // detail given with the error.
    switch (error.status)
    {
    case DeviceStatus::notFound:
        return "No such device: " + error.name;
    case DeviceStatus::refused:
        break;
    }

    return error.detail;
}

juce::var makeDeviceSelectReply (const DeviceSelection& selection)
{
    if (!selection)
        return makeErrorReply (textOf (selection.error()));

    return makeObject ({{"ok", true}, {"device", selection.value().name}});
}

juce::var makePluginArray (const std::vector<CatalogueEntry>& plugins)
{
    juce::Array<juce::var> array;

    for (const auto& entry : plugins)
        array.add (makeDescriptionObject (entry));

    return array;
}

juce::var makeScanReply (const ScanReport& report)
{
    // The count covers the plug-ins listed, not the bundles that failed: three plug-ins and one
    // failure give a count of 3 and a "failed" array of one.
    auto reply = makeObject (
        {{"ok", true}, {"count", (int)report.plugins.size()}, {"plugins", makePluginArray (report.plugins)}});

    // Only a scan that lost bundles says so; a clean reply keeps its shape.
    if (!report.failed.empty())
    {
        juce::Array<juce::var> failed;

        for (const auto& failure : report.failed)
            failed.add (makeObject ({{"file", failure.file}, {"error", failure.error}}));

        // The var refers to a shared object, so setting a property through the pointer changes the
        // reply returned below.
        reply.getDynamicObject()->setProperty ("failed", failed);
    }

    return reply;
}

juce::var makePluginListReply (const std::vector<CatalogueEntry>& plugins)
{
    return makeObject ({{"ok", true}, {"plugins", makePluginArray (plugins)}});
}
} // namespace

namespace bridge::commands
{
std::optional<juce::var> runHostCommand (PluginHostEngine& engine, const juce::FileSearchPath& pluginFolders,
                                         const juce::String& command, const juce::var& payload)
{
    if (command == "host.hello")
        return makeHelloReply (engine.getHostInfo());

    if (command == "device.list")
        return makeDeviceListReply (engine.getAudioDevices());

    if (command == "device.select")
    {
        // "name" wins over "device", which is read only when the first comes back empty. If both
        // are empty, the engine receives the empty name and its result decides the reply.
        auto name = readString (payload, "name");

        if (name.isEmpty())
            name = readString (payload, "device");

        return makeDeviceSelectReply (engine.selectAudioDevice (name));
    }

    if (command == "plugin.scan")
        return makeScanReply (engine.scanPlugins (pluginFolders));

    if (command == "plugin.list")
        return makePluginListReply (engine.getPluginList());

    if (command == "transport.sync")
        return makeObject ({{"ok", true}, {"synchronized", true}});

    // Reached only by a name that matched nothing above; the engine hasn't been called by then.
    return std::nullopt;
}
} // namespace bridge::commands
