#pragma once

#if JUCE_PLUGINHOST_LV2
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class Lv2World;

/*  The LV2 format as the host's and the workers' format managers hold it:
    instances are ours (Lv2PluginInstance.h), on the system's lilv. Its
    world is made when the first instance is created, not when the engine
    starts: reading a bundle with a dynamic manifest runs that plug-in's
    code. Scanning does not go through here (the scanner describes plug-ins
    with JUCE's format); the scanning calls a format manager may make are
    answered by JUCE's format, made on first use.

    Used on the message thread only (instance creation), like the rest of
    JUCE's plug-in formats.
*/
class Lv2PluginFormat final : public juce::AudioPluginFormat
{
public:
    Lv2PluginFormat();
    ~Lv2PluginFormat() override;

    static juce::String getFormatName() { return "LV2"; }
    juce::String getName() const override { return getFormatName(); }

    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results,
                              const juce::String& fileOrIdentifier) override;
    bool fileMightContainThisPluginType (const juce::String& fileOrIdentifier) override;
    juce::String getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier) override;
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return true; }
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

    Lv2World& getWorld();
    juce::LV2PluginFormat& getJuceFormat();

    std::shared_ptr<Lv2World> world;
    std::unique_ptr<juce::LV2PluginFormat> juceFormat;
};
#endif
