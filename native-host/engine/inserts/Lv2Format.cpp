/*
 * Wraps JUCE's LV2 format, which getFormat() makes on the first call that needs it, and keeps a
 * list of the folders its world has read. createPluginInstance() compares that list with the
 * host's folders and loads only what is missing before it creates the instance. Most other methods
 * pass straight through.
 */
#include "Lv2Format.h"

#include "Lv2Folders.h"

#if JUCE_PLUGINHOST_LV2
Lv2Format::Lv2Format() = default;
Lv2Format::~Lv2Format() = default;

juce::LV2PluginFormat& Lv2Format::getFormat()
{
    if (format == nullptr)
    {
        format = std::make_unique<juce::LV2PluginFormat>();
        // Its constructor has read these already.
        const auto defaults = format->getDefaultLocationsToSearch();

        // Full path names are the form createPluginInstance() compares with.
        for (int i = 0; i < defaults.getNumPaths(); ++i)
            foldersRead.addIfNotAlreadyThere (defaults[i].getFullPathName());
    }

    return *format;
}

void Lv2Format::findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results,
                                     const juce::String& fileOrIdentifier)
{
    getFormat().findAllTypesForFile (results, fileOrIdentifier);
}

bool Lv2Format::fileMightContainThisPluginType (const juce::String& fileOrIdentifier)
{
    return getFormat().fileMightContainThisPluginType (fileOrIdentifier);
}

// Returns the identifier itself, so asking for a name does not create JUCE's format.
juce::String Lv2Format::getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier)
{
    return fileOrIdentifier;
}

bool Lv2Format::pluginNeedsRescanning (const juce::PluginDescription&)
{
    return true;
}

bool Lv2Format::doesPluginStillExist (const juce::PluginDescription& description)
{
    return getFormat().doesPluginStillExist (description);
}

juce::StringArray Lv2Format::searchPathsForPlugins (const juce::FileSearchPath& folders, bool recursive,
                                                    bool allowAsync)
{
    return getFormat().searchPathsForPlugins (folders, recursive, allowAsync);
}

juce::FileSearchPath Lv2Format::getDefaultLocationsToSearch()
{
    // FileSearchPath separates folders with semicolons, unlike the colons of LV2_PATH.
    return juce::FileSearchPath (lv2_folders::getFolders().joinIntoString (";"));
}

// Reports through the callback once, either with an instance or with null and an error text.
void Lv2Format::createPluginInstance (const juce::PluginDescription& description, double initialSampleRate,
                                      int initialBufferSize, PluginCreationCallback callback)
{
    auto& lv2 = getFormat();

    // The world reads each folder once: reading one again reloads every
    // plug-in in it under the instances that use them. Only a plug-in the
    // world has not seen (installed since) makes it read them all again.
    juce::StringArray unread;

    // Relative entries are skipped, as juce::File expects an absolute path. Going through File
    // also brings spellings such as a trailing slash to one form, so a folder already read is
    // recognised.
    for (const auto& folder : lv2_folders::getFolders())
        if (juce::File::isAbsolutePath (folder) &&
            !foldersRead.contains (juce::File (folder).getFullPathName()))
            unread.add (juce::File (folder).getFullPathName());

    // Replaces the list instead of adding to it, since the full list already includes the folders
    // found above.
    if (!lv2.doesPluginStillExist (description))
        unread = lv2_folders::getFolders();

    if (!unread.isEmpty())
    {
        lv2.searchPathsForPlugins (juce::FileSearchPath (unread.joinIntoString (";")), true, false);
        foldersRead.mergeArray (unread);
    }

    // Asked again because the read above may have found the plug-in.
    if (!lv2.doesPluginStillExist (description))
        return callback (nullptr, "The LV2 plug-in " + description.fileOrIdentifier +
                                      " is no longer installed. Scan plug-ins again.");

    // On the message thread JUCE creates LV2 instances at once.
    juce::String error;
    auto instance =
        lv2.createInstanceFromDescription (description, initialSampleRate, initialBufferSize, error);

    if (instance == nullptr && error.isNotEmpty())
        error = "The LV2 plug-in could not be loaded: " + error + ".";

    callback (std::move (instance), error);
}
#endif

namespace lv2_editors
{
// The format is tested too, because a '#' in another format's file path does no harm. An LV2
// plug-in "urn:example#mono" gives true, "urn:example:mono" false.
bool uiGetsWrongPluginUri (const juce::PluginDescription& description)
{
    return description.pluginFormatName == "LV2" && description.fileOrIdentifier.containsChar ('#');
}
} // namespace lv2_editors
