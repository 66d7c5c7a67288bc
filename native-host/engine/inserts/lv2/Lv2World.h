#pragma once

#if JUCE_PLUGINHOST_LV2
#include <juce_core/juce_core.h>

#include <lilv/lilv.h>

#include <set>
#include <string>
#include <vector>

/*  The lilv world our LV2 instances are made from, with the nodes they
    look up. It reads the folders the host scans (Lv2Folders.h) when the
    first instance is made, and a bundle it has not seen (installed since)
    when asked for a plug-in it does not know; a bundle it has read is never
    read again, as that would reload the plug-ins of live instances.

    Used on the message thread (instance creation, state, presets); it
    lives as long as the last instance made from it.
*/
class Lv2World
{
public:
    Lv2World();
    ~Lv2World();

    LilvWorld* get() const { return world; }

    // The plug-in with this URI, reading new bundles once when unknown;
    // nullptr when it is not installed.
    const LilvPlugin* findPlugin (const juce::String& uri);

    struct Nodes
    {
        LilvNode *audioPort, *cvPort, *controlPort, *atomPort, *inputPort, *outputPort, *connectionOptional,
            *toggled, *integer, *enumeration, *logarithmic, *reportsLatency, *latency, *freeWheeling,
            *enabled, *sampleRate, *midiEvent, *atomSupports, *minimumSize, *unitsUnit, *unitsSymbol, *preset,
            *rdfsLabel, *workerInterface, *stateInterface, *isSideChain, *portGroup, *sideChainOf;
    };

    const Nodes& getNodes() const { return nodes; }

private:
    void readNewBundles();

    LilvWorld* world = nullptr;
    Nodes nodes{};
    std::vector<LilvNode*> owned;
    std::set<std::string> bundlesRead;

    JUCE_DECLARE_NON_COPYABLE (Lv2World)
};

namespace lv2_presets
{
struct Preset
{
    juce::String uri, name;
};

// The plug-in's presets (pset:Preset resources related to it), by name.
std::vector<Preset> listPresets (Lv2World& world, const LilvPlugin* plugin);
} // namespace lv2_presets
#endif
