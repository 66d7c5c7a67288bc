#pragma once

#include "VstPresetFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

/*  JUCE's hosted VST3 instance saves and restores its component and
    controller states together, as a <VST3PluginState> element holding each
    one's bytes in base64 under <IComponent> and <IEditController>, in the
    binary XML form of juce::AudioProcessor::copyXmlToBinary. These turn that
    state into the chunks of a .vstpreset file and back, so a preset goes
    through the instance's own setStateInformation, which also brings JUCE's
    view of the parameters up to date.
*/
namespace vst3_preset_state
{
// The chunks of a state the instance saved; nullopt when it is not in that
// form or holds no component state.
std::optional<vstpreset::Preset> toPreset (const juce::MemoryBlock& state, const std::string& classId);

// The state that setStateInformation takes for the file's chunks.
juce::MemoryBlock toState (const vstpreset::Preset& preset);

// Sentences for the errors every side of a preset command shares.
inline constexpr const char* notVst3Text = "Preset files need a VST3 plug-in.";
inline constexpr const char* otherPluginText = "The preset is for another plug-in.";
} // namespace vst3_preset_state
