#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/*  The LV2 format as the host's and the workers' format managers hold it.

    JUCE's LV2 format reads its default folders when it is constructed, and
    reading a bundle with a dynamic manifest runs that plug-in's code. This
    wrapper therefore makes JUCE's format only when the first LV2 instance
    is created, not when the engine starts, and before each creation makes
    sure JUCE's lilv world has read the folders the host scans
    (Lv2Folders.h), LV2_PATH included, which JUCE alone would not.
    Scanning does not go through here: the scanner does it.

    Used on the message thread only (instance creation), like the rest of
    JUCE's plug-in formats.
*/
#if JUCE_PLUGINHOST_LV2
class Lv2Format final : public juce::AudioPluginFormat
{
public:
    Lv2Format();
    ~Lv2Format() override;

    juce::String getName() const override { return juce::LV2PluginFormat::getFormatName(); }

    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results,
                              const juce::String& fileOrIdentifier) override;
    bool fileMightContainThisPluginType (const juce::String& fileOrIdentifier) override;
    juce::String getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier) override;
    bool pluginNeedsRescanning (const juce::PluginDescription&) override;
    bool doesPluginStillExist (const juce::PluginDescription&) override;
    bool canScanForPlugins() const override { return true; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath& folders, bool recursive,
                                             bool allowAsync) override;
    juce::FileSearchPath getDefaultLocationsToSearch() override;
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override
    {
        return false;
    }

private:
    void createPluginInstance (const juce::PluginDescription&, double initialSampleRate,
                               int initialBufferSize, PluginCreationCallback) override;

    juce::LV2PluginFormat& getFormat();

    std::unique_ptr<juce::LV2PluginFormat> format;
    juce::StringArray foldersRead;
};
#endif

namespace lv2_editors
{
// JUCE 7.0.5 hands an LV2 UI its plug-in's URI through juce::URL, which
// takes everything from a '#' on as an anchor and leaves it out, so the UI
// of a plug-in whose URI has one is told another plug-in's URI: it declines
// to start and JUCE's editor is left without a view. Such plug-ins are
// answered as having no window of their own.
bool uiGetsWrongPluginUri (const juce::PluginDescription& description);
} // namespace lv2_editors
