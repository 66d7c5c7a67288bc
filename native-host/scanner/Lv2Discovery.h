#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/*  LV2 discovery in the scanner. Reading LV2 plug-ins' Turtle files runs no
    plug-in code, except for bundles with a dynamic manifest, whose library
    lilv loads and calls: that is why it happens here and not in the host.
    Descriptions come from JUCE's LV2 format, exactly as the host's instances
    will describe themselves; which plug-ins belong to the folder comes from
    a lilv world of the folder's own, because JUCE's world always holds its
    default folders too.
*/
#if JUCE_PLUGINHOST_LV2
class Lv2Discovery
{
public:
    // Every plug-in whose bundle lies directly in the folder, in URI order.
    void describeFolder (const juce::String& folder, juce::OwnedArray<juce::PluginDescription>& found);

    // URIs of the plug-ins in the folder's bundles, in URI order.
    static juce::StringArray listPluginUris (const juce::String& folder);

private:
    std::unique_ptr<juce::LV2PluginFormat> format;
};
#endif
