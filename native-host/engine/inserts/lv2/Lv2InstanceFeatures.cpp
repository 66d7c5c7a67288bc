/*
 * Fills the option and feature lists that makeInstance hands to the plug-in, so it has to run
 * before an instance is made. The entries point at members of the Lv2PluginInstance, and the
 * callbacks find it again through their handle, so the object must stay in place while a plug-in
 * holds them. The lists are appended to without being cleared, which allows for one call per
 * object.
 */
#include "Lv2InstanceParts.h"

#if JUCE_PLUGINHOST_LV2
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/parameters/parameters.h>

#include <cstdlib>
#include <cstring>

namespace
{
// strdup allocates with malloc, which is what the std::free in freePath needs; the caller owns the
// copy.
char* copyString (const juce::String& text)
{
    return strdup (text.toRawUTF8());
}
} // namespace

// Options, the worker's schedule, state paths and the feature lists an
// instance is made and saved with.
void Lv2PluginInstance::grantFeatures (int smallestAtomBuffer)
{
    auto& urids = lv2_features::UridMap::getInstance();
    const auto map = [&] (const char* uri) { return urids.map (uri); };

    // Options: read by the plug-in at instantiation and through the options
    // interface; the values live here.
    optionMaxBlock = maxBlock;
    // Never above the maximum: a maxBlock of 256 gives 256, one of 2048 gives 512.
    optionNominalBlock = juce::jmin (512, maxBlock);
    optionSequenceSize = smallestAtomBuffer > 0 ? smallestAtomBuffer : lv2_ports::defaultAtomBufferBytes;
    const auto option = [&] (const char* key, uint32_t size, LV2_URID type, const void* value) {
        options.push_back ({LV2_OPTIONS_INSTANCE, 0, map (key), size, type, value});
    };
    // Only the address is stored. makeInstance writes optionRate before it instantiates, so an
    // instance made again at another rate reads the new value from the same list.
    option (LV2_PARAMETERS__sampleRate, sizeof (float), atomFloat, &optionRate);
    option (LV2_BUF_SIZE__minBlockLength, sizeof (int32_t), atomInt, &optionMinBlock);
    option (LV2_BUF_SIZE__maxBlockLength, sizeof (int32_t), atomInt, &optionMaxBlock);
    option (LV2_BUF_SIZE__nominalBlockLength, sizeof (int32_t), atomInt, &optionNominalBlock);
    option (LV2_BUF_SIZE__sequenceSize, sizeof (int32_t), atomInt, &optionSequenceSize);
    // A zero key with a null value ends the array, since the plug-in is given no count.
    options.push_back ({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});

    workerSchedule.handle = this;
    workerSchedule.schedule_work = [] (LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data)
    { return static_cast<Lv2PluginInstance*> (handle)->scheduleWork (size, data); };

    // Files a plug-in makes for its state go into a folder of this instance.
    stateFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("quorval-lv2-" + juce::Uuid().toString());
    makePath.handle = this;
    makePath.path = [] (LV2_State_Make_Path_Handle handle, const char* path)
    {
        auto& self = *static_cast<Lv2PluginInstance*> (handle);
        const auto file = self.stateFolder.getChildFile (juce::String::fromUTF8 (path));
        // Only the folders above the file are made; the file itself is left to the plug-in.
        file.getParentDirectory().createDirectory();
        return copyString (file.getFullPathName());
    };
    mapPath.handle = this;
    mapPath.abstract_path = [] (LV2_State_Map_Path_Handle handle, const char* absolute)
    {
        auto& self = *static_cast<Lv2PluginInstance*> (handle);
        const juce::File file (juce::String::fromUTF8 (absolute));
        // A file a/b.wav below stateFolder is returned as a/b.wav, and absolute_path puts the
        // folder of the instance it is called on back in front. Paths elsewhere stay absolute both
        // ways.
        return copyString (file.isAChildOf (self.stateFolder) ? file.getRelativePathFrom (self.stateFolder)
                                                              : juce::String::fromUTF8 (absolute));
    };
    mapPath.absolute_path = [] (LV2_State_Map_Path_Handle handle, const char* abstract)
    {
        auto& self = *static_cast<Lv2PluginInstance*> (handle);
        const auto text = juce::String::fromUTF8 (abstract);
        return copyString (juce::File::isAbsolutePath (text)
                               ? text
                               : self.stateFolder.getChildFile (text).getFullPathName());
    };
    freePath.handle = this;
    freePath.free_path = [] (LV2_State_Free_Path_Handle, char* path) { std::free (path); };

    // options.data() is read only now, after the last push_back, because growing the vector could
    // move its array.
    featureStorage = {
        {LV2_URID__map, getUridMap()},
        {LV2_URID__unmap, getUridUnmap()},
        {LV2_OPTIONS__options, options.data()},
        {LV2_LOG__log, log.getFeature()},
        {LV2_BUF_SIZE__boundedBlockLength, nullptr},
        {LV2_CORE__isLive, nullptr},
        {LV2_CORE__hardRTCapable, nullptr},
        {LV2_CORE__inPlaceBroken, nullptr},
        {LV2_WORKER__schedule, &workerSchedule},
        {LV2_STATE__makePath, &makePath},
        {LV2_STATE__mapPath, &mapPath},
        {LV2_STATE__freePath, &freePath},
        {LV2_STATE__loadDefaultState, nullptr},
    };

    for (const auto& feature : featureStorage)
        features.push_back (&feature);

    features.push_back (nullptr);

    // lilv adds its own path features to a state's save and restore.
    for (size_t i = 0; i < 4; ++i)
        stateFeatures.push_back (&featureStorage[i]);

    // Entry 8 is the worker's schedule; the loop took entries 0 to 3 (map, unmap, options, log).
    // These are positions in featureStorage, so a reordering there must be followed here.
    stateFeatures.push_back (&featureStorage[8]);
    stateFeatures.push_back (nullptr);
}
#endif
