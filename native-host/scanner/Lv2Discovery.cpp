/*
 * Lists the LV2 plug-ins of one folder through a lilv world made for that call, then has a JUCE
 * format, kept between calls, describe each listed URI.
 */
#include "Lv2Discovery.h"

#if JUCE_PLUGINHOST_LV2
#include <lilv/lilv.h>

juce::StringArray Lv2Discovery::listPluginUris (const juce::String& folder)
{
    juce::StringArray uris;
    auto* world = lilv_world_new();

    if (world == nullptr)
        return uris;

    auto* path = lilv_new_string (world, folder.toRawUTF8());
    // Must come before the load, which searches this path instead of lilv's default one.
    lilv_world_set_option (world, LILV_OPTION_LV2_PATH, path);
    lilv_node_free (path);
    lilv_world_load_all (world);

    const auto* plugins = lilv_world_get_all_plugins (world);

    LILV_FOREACH (plugins, i, plugins)
    uris.add (
        juce::String::fromUTF8 (lilv_node_as_uri (lilv_plugin_get_uri (lilv_plugins_get (plugins, i)))));

    // The plug-in list and its URI strings go with the world; uris holds copies.
    lilv_world_free (world);
    return uris;
}

void Lv2Discovery::describeFolder (const juce::String& folder,
                                   juce::OwnedArray<juce::PluginDescription>& found)
{
    const auto uris = listPluginUris (folder);

    if (uris.isEmpty())
        return;

    // Made on first use: its constructor reads JUCE's default folders.
    if (format == nullptr)
        format = std::make_unique<juce::LV2PluginFormat>();

    // Called to load the folder's bundles, which the look-ups by URI need; its result is dropped.
    format->searchPathsForPlugins (juce::FileSearchPath (folder), true, false);

    for (const auto& uri : uris)
        format->findAllTypesForFile (found, uri);
}
#endif
