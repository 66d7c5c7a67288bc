/*
 * Creates LV2 plug-in instances on a shared lilv world and passes scanning questions to JUCE's own
 * LV2 format. Both helpers are made on first use, so the format costs little until it is asked for
 * something. Creation looks the plug-in up, builds the instance and reports through the callback,
 * with either an instance or an error text.
 */
#include "Lv2PluginFormat.h"

#if JUCE_PLUGINHOST_LV2
#include "Lv2Folders.h"
#include "Lv2PluginInstance.h"
#include "Lv2World.h"

Lv2PluginFormat::Lv2PluginFormat() = default;
Lv2PluginFormat::~Lv2PluginFormat() = default;

Lv2World& Lv2PluginFormat::getWorld()
{
    // Shared ownership, because create() takes the pointer too and an instance may then outlive
    // this format.
    if (world == nullptr)
        world = std::make_shared<Lv2World>();

    return *world;
}

juce::LV2PluginFormat& Lv2PluginFormat::getJuceFormat()
{
    if (juceFormat == nullptr)
        juceFormat = std::make_unique<juce::LV2PluginFormat>();

    return *juceFormat;
}

void Lv2PluginFormat::findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results,
                                           const juce::String& fileOrIdentifier)
{
    getJuceFormat().findAllTypesForFile (results, fileOrIdentifier);
}

bool Lv2PluginFormat::fileMightContainThisPluginType (const juce::String& fileOrIdentifier)
{
    return getJuceFormat().fileMightContainThisPluginType (fileOrIdentifier);
}

juce::String Lv2PluginFormat::getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier)
{
    // No lookup is made: the identifier itself serves as the name.
    return fileOrIdentifier;
}

bool Lv2PluginFormat::doesPluginStillExist (const juce::PluginDescription& description)
{
    // Asks the lilv world, so this call too makes it if need be.
    return getWorld().findPlugin (description.fileOrIdentifier) != nullptr;
}

juce::StringArray Lv2PluginFormat::searchPathsForPlugins (const juce::FileSearchPath& folders, bool recursive,
                                                          bool allowAsync)
{
    return getJuceFormat().searchPathsForPlugins (folders, recursive, allowAsync);
}

juce::FileSearchPath Lv2PluginFormat::getDefaultLocationsToSearch()
{
    // FileSearchPath splits its text at semicolons.
    return juce::FileSearchPath (lv2_folders::getFolders().joinIntoString (";"));
}

void Lv2PluginFormat::createPluginInstance (const juce::PluginDescription& description,
                                            double initialSampleRate, int initialBufferSize,
                                            PluginCreationCallback callback)
{
    // getWorld() must run before world is passed to create() below, as it fills that pointer.
    const auto* plugin = getWorld().findPlugin (description.fileOrIdentifier);

    if (plugin == nullptr)
        return callback (nullptr, "The LV2 plug-in " + description.fileOrIdentifier +
                                      " is no longer installed. Scan plug-ins again.");

    juce::String error;
    auto instance =
        Lv2PluginInstance::create (world, plugin, description, initialSampleRate, initialBufferSize, error);

    if (instance == nullptr)
        return callback (nullptr, "The LV2 plug-in could not be loaded: " + error + ".");

    // An empty error text goes with success.
    callback (std::move (instance), {});
}
#endif
