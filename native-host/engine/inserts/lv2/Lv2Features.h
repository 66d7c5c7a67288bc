#pragma once

#if JUCE_PLUGINHOST_LV2
#include <juce_core/juce_core.h>

#include <lv2/log/log.h>
#include <lv2/urid/urid.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>

/*  The LV2 host features every instance gets, and the check of a plug-in's
    required features against them (pure).
*/
namespace lv2_features
{
// The features an instance is granted (URIs).
const juce::StringArray& grantedFeatures();

// Why a plug-in requiring these features cannot run here, or empty when
// every one is granted. Names each missing feature.
juce::String missingFeaturesError (const juce::StringArray& requiredFeatures);

// URIDs for every instance of the process: a state saved by one instance
// maps the same in the next. Thread safe (plug-ins map in run() too).
class UridMap
{
public:
    UridMap();

    LV2_URID map (const char* uri);
    const char* unmap (LV2_URID urid);

    LV2_URID_Map* getMapFeature() { return &mapFeature; }
    LV2_URID_Unmap* getUnmapFeature() { return &unmapFeature; }

    static UridMap& getInstance();

private:
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    // Stable addresses for unmap's answers.
    std::deque<std::string> uris;
    LV2_URID_Map mapFeature;
    LV2_URID_Unmap unmapFeature;
};

// An LV2 log that writes errors and warnings to stderr, prefixed with the
// plug-in's name; notes and traces are dropped.
struct Log
{
    explicit Log (const juce::String& pluginName);

    LV2_Log_Log* getFeature() { return &feature; }

    juce::String name;
    LV2_URID error = 0, warning = 0;
    LV2_Log_Log feature;
};
} // namespace lv2_features
#endif
