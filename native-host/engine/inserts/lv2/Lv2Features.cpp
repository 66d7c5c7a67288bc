/*
 * Checks a plug-in's required features against one fixed list, and supplies the data behind some
 * of them: a URID map shared by the process, and a log. Both give the plug-in C function pointers
 * with their own address as the handle, which the callbacks cast back to reach the object. Log
 * gets its error and warning URIDs from the shared map when built, so a message's type can be
 * compared with them as a plain number.
 */
#include "Lv2Features.h"

#if JUCE_PLUGINHOST_LV2
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <cstdarg>
#include <cstdio>

namespace lv2_features
{
// Lv2PluginInstance::grantFeatures lists the same URIDs with their data. A URI added only here
// would let a plug-in pass the check without being given the feature.
const juce::StringArray& grantedFeatures()
{
    static const juce::StringArray granted{
        LV2_URID__map,
        LV2_URID__unmap,
        LV2_OPTIONS__options,
        LV2_BUF_SIZE__boundedBlockLength,
        LV2_CORE__isLive,
        LV2_CORE__hardRTCapable,
        // Inputs and outputs never share a buffer here.
        LV2_CORE__inPlaceBroken,
        LV2_WORKER__schedule,
        LV2_STATE__makePath,
        LV2_STATE__mapPath,
        LV2_STATE__freePath,
        LV2_STATE__loadDefaultState,
        LV2_LOG__log,
    };
    return granted;
}

juce::String missingFeaturesError (const juce::StringArray& requiredFeatures)
{
    juce::StringArray missing;

    for (const auto& feature : requiredFeatures)
        if (!grantedFeatures().contains (feature))
        {
            // Blocks come as long as the client makes them: no fixed or
            // power-of-two length can be promised.
            if (feature == LV2_BUF_SIZE__fixedBlockLength || feature == LV2_BUF_SIZE__powerOf2BlockLength)
                missing.add (feature + " (blocks here have the length the client sends)");
            else
                missing.add (feature);
        }

    return missing.isEmpty() ? juce::String()
                             : "plugin requires missing features: " + missing.joinIntoString (", ");
}

UridMap::UridMap()
{
    mapFeature.handle = this;
    mapFeature.map = [] (LV2_URID_Map_Handle handle, const char* uri)
    { return static_cast<UridMap*> (handle)->map (uri); };
    unmapFeature.handle = this;
    unmapFeature.unmap = [] (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    { return static_cast<UridMap*> (handle)->unmap (urid); };
}

LV2_URID UridMap::map (const char* uri)
{
    if (uri == nullptr)
        return 0;

    const std::lock_guard<std::mutex> guard (lock);
    const auto found = ids.find (uri);

    if (found != ids.end())
        return found->second;

    uris.emplace_back (uri);
    // Taken after the append, so ids start at 1 and 0 stays free for a null URI: the first URI
    // gets 1, and unmap reads it back from uris[0]. Entries are never removed or reordered, so an
    // id keeps its meaning.
    const auto id = (LV2_URID)uris.size();
    ids.emplace (uris.back(), id);
    return id;
}

const char* UridMap::unmap (LV2_URID urid)
{
    const std::lock_guard<std::mutex> guard (lock);
    return urid > 0 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

UridMap& UridMap::getInstance()
{
    static UridMap map;
    return map;
}

namespace
{
int logMessage (LV2_Log_Handle handle, LV2_URID type, const char* format, va_list arguments)
{
    auto& log = *static_cast<Log*> (handle);

    if (type != log.error && type != log.warning)
        return 0;

    std::fprintf (stderr, "[LV2 %s] ", log.name.toRawUTF8());
    return std::vfprintf (stderr, format, arguments);
}

int logPrintf (LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
{
    va_list arguments;
    va_start (arguments, format);
    const auto written = logMessage (handle, type, format, arguments);
    va_end (arguments);
    return written;
}
} // namespace

Log::Log (const juce::String& pluginName) : name (pluginName)
{
    error = UridMap::getInstance().map (LV2_LOG__Error);
    warning = UridMap::getInstance().map (LV2_LOG__Warning);
    // The feature holds this object's address, so a Log must stay where it was built while a
    // plug-in can still use it.
    feature.handle = this;
    feature.vprintf = logMessage;
    feature.printf = logPrintf;
}
} // namespace lv2_features
#endif
