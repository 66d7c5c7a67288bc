/*
 * Shows the plug-in's presets to the host as numbered programs. The list is read on first use and
 * then kept, so indices stay steady, while getPresets reads it afresh. Choosing a program looks up
 * its URI and goes through loadPreset, which restores the state found there.
 */
#include "Lv2InstanceParts.h"

#if JUCE_PLUGINHOST_LV2
std::vector<lv2_presets::Preset> Lv2PluginInstance::getPresets() const
{
    return lv2_presets::listPresets (*world, plugin);
}

bool Lv2PluginInstance::loadPreset (const juce::String& presetUri)
{
    auto* node = lilv_new_uri (world->get(), presetUri.toRawUTF8());
    lilv_world_load_resource (world->get(), node);
    // The resource is loaded first because the state is built from what the world already holds.
    auto* state = lilv_state_new_from_world (world->get(), getUridMap(), node);
    lilv_node_free (node);

    if (state == nullptr)
        return false;

    restoreState (state);
    lilv_state_free (state);
    return true;
}

const std::vector<lv2_presets::Preset>& Lv2PluginInstance::getPrograms()
{
    if (!programs.has_value())
        programs = getPresets();

    return *programs;
}

int Lv2PluginInstance::getNumPrograms()
{
    // JUCE expects at least one program, so without presets there is one with an empty name.
    return juce::jmax (1, (int)getPrograms().size());
}

const juce::String Lv2PluginInstance::getProgramName (int index)
{
    const auto& presets = getPrograms();
    return juce::isPositiveAndBelow (index, (int)presets.size()) ? presets[(size_t)index].name
                                                                 : juce::String();
}

void Lv2PluginInstance::setCurrentProgram (int index)
{
    const auto& presets = getPrograms();

    if (juce::isPositiveAndBelow (index, (int)presets.size()) && loadPreset (presets[(size_t)index].uri))
        currentProgram = index;
}
#endif
