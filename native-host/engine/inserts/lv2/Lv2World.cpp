/*
 * Loads the installed LV2 bundles into one lilv world, finds plug-ins in it by URI and lists their
 * presets. The constructor reads the folders once and notes each bundle's path; a lookup that
 * misses scans them again and loads the bundles not yet noted. The URI nodes made at construction
 * serve as keys for queries such as the one in listPresets.
 */
#include "Lv2World.h"

#include "Lv2Folders.h"

#if JUCE_PLUGINHOST_LV2
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>
#include <lv2/worker/worker.h>

#include <algorithm>

namespace
{
// Looks one level deep for folders that hold a manifest.ttl. Relative entries are skipped because
// juce::File expects absolute paths.
juce::StringArray bundlesIn (const juce::StringArray& folders)
{
    juce::StringArray bundles;

    for (const auto& folder : folders)
    {
        if (!juce::File::isAbsolutePath (folder))
            continue;

        for (const auto& entry : juce::File (folder).findChildFiles (juce::File::findDirectories, false, "*",
                                                                     juce::File::FollowSymlinks::yes))
            if (entry.getChildFile ("manifest.ttl").existsAsFile())
                bundles.add (entry.getFullPathName());
    }

    return bundles;
}
} // namespace

Lv2World::Lv2World() : world (lilv_world_new())
{
    const auto folders = lv2_folders::getFolders();
    auto* path = lilv_new_string (world, folders.joinIntoString (":").toRawUTF8());
    // The path has to be set before lilv_world_load_all, which searches it. lilv copies the
    // option's value, so the node can be freed at once.
    lilv_world_set_option (world, LILV_OPTION_LV2_PATH, path);
    lilv_node_free (path);
    // Specifications and plug-in classes come with the folders.
    lilv_world_load_all (world);

    // Records what the load above covered, so that readNewBundles does not load the same bundles a
    // second time.
    for (const auto& bundle : bundlesIn (folders))
        bundlesRead.insert (bundle.toStdString());

    // Each node is kept in owned for the destructor to free; the fields of nodes are plain
    // pointers to the same objects.
    const auto uri = [this] (const char* text)
    {
        owned.push_back (lilv_new_uri (world, text));
        return owned.back();
    };

    nodes.audioPort = uri (LV2_CORE__AudioPort);
    nodes.cvPort = uri (LV2_CORE__CVPort);
    nodes.controlPort = uri (LV2_CORE__ControlPort);
    nodes.atomPort = uri (LV2_ATOM__AtomPort);
    nodes.inputPort = uri (LV2_CORE__InputPort);
    nodes.outputPort = uri (LV2_CORE__OutputPort);
    nodes.connectionOptional = uri (LV2_CORE__connectionOptional);
    nodes.toggled = uri (LV2_CORE__toggled);
    nodes.integer = uri (LV2_CORE__integer);
    nodes.enumeration = uri (LV2_CORE__enumeration);
    nodes.logarithmic = uri (LV2_PORT_PROPS__logarithmic);
    nodes.reportsLatency = uri (LV2_CORE__reportsLatency);
    nodes.latency = uri (LV2_CORE__latency);
    nodes.freeWheeling = uri (LV2_CORE__freeWheeling);
    nodes.enabled = uri (LV2_CORE_PREFIX "enabled");
    nodes.sampleRate = uri (LV2_CORE__sampleRate);
    nodes.midiEvent = uri (LV2_MIDI__MidiEvent);
    nodes.atomSupports = uri (LV2_ATOM__supports);
    nodes.minimumSize = uri (LV2_RESIZE_PORT__minimumSize);
    nodes.unitsUnit = uri (LV2_UNITS__unit);
    nodes.unitsSymbol = uri (LV2_UNITS__symbol);
    nodes.preset = uri (LV2_PRESETS__Preset);
    nodes.rdfsLabel = uri ("http://www.w3.org/2000/01/rdf-schema#label");
    nodes.workerInterface = uri (LV2_WORKER__interface);
    nodes.isSideChain = uri (LV2_CORE_PREFIX "isSideChain");
    nodes.portGroup = uri (LV2_PORT_GROUPS__group);
    nodes.sideChainOf = uri (LV2_PORT_GROUPS__sideChainOf);
    nodes.stateInterface = uri (LV2_STATE__interface);
}

Lv2World::~Lv2World()
{
    // The nodes were created from the world, so they are freed before it.
    for (auto* node : owned)
        lilv_node_free (node);

    lilv_world_free (world);
}

void Lv2World::readNewBundles()
{
    for (const auto& bundle : bundlesIn (lv2_folders::getFolders()))
    {
        // insert reports false for a path already in the set. The path alone decides, so a bundle
        // changed in place is not read again.
        if (!bundlesRead.insert (bundle.toStdString()).second)
            continue;

        // lilv expects a bundle URI to end in a slash, since names in the manifest resolve against
        // it: /lv2/a.lv2 is passed as /lv2/a.lv2/.
        auto* node = lilv_new_file_uri (world, nullptr, (bundle + "/").toRawUTF8());
        lilv_world_load_bundle (world, node);
        lilv_node_free (node);
    }
}

// The result belongs to the world and must not be freed or used after it. It is nullptr if the
// plug-in is still unknown after the second look.
const LilvPlugin* Lv2World::findPlugin (const juce::String& uri)
{
    auto* node = lilv_new_uri (world, uri.toRawUTF8());
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);

    if (plugin == nullptr)
    {
        // Going to disk just on a miss keeps known plug-ins quick to find, while one installed
        // since the start still turns up. Each unknown URI costs a folder scan.
        readNewBundles();
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
    }

    lilv_node_free (node);
    return plugin;
}

namespace lv2_presets
{
// Returns the presets that name this plug-in, sorted by name. Loading their files adds data to the
// shared world, which is why it is taken as non-const.
std::vector<Preset> listPresets (Lv2World& world, const LilvPlugin* plugin)
{
    std::vector<Preset> presets;
    auto* related = lilv_plugin_get_related (plugin, world.getNodes().preset);

    LILV_FOREACH (nodes, i, related)
    {
        const auto* node = lilv_nodes_get (related, i);
        // A preset's label lives in its own file.
        lilv_world_load_resource (world.get(), node);
        Preset preset;
        preset.uri = juce::String::fromUTF8 (lilv_node_as_uri (node));

        if (auto* label = lilv_world_get (world.get(), node, world.getNodes().rdfsLabel, nullptr))
        {
            preset.name = juce::String::fromUTF8 (lilv_node_as_string (label));
            lilv_node_free (label);
        }
        else
        {
            // Without a label the part after the last '#' serves as the name, so a URI ending in
            // #Warm gives Warm. A URI without '#' is used whole.
            preset.name = preset.uri.fromLastOccurrenceOf ("#", false, false);
        }

        presets.push_back (preset);
    }

    lilv_nodes_free (related);
    // Natural order compares digits as numbers, so Pad 2 comes before Pad 10.
    std::sort (presets.begin(), presets.end(),
               [] (const Preset& a, const Preset& b) { return a.name.compareNatural (b.name) < 0; });
    return presets;
}
} // namespace lv2_presets
#endif
