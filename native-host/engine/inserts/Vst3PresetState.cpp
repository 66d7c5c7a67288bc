/*
 * Converts between the saved state of a hosted VST3 instance and the component and controller
 * chunks of a preset. Both directions must use the same two tags. The class id is not in the
 * state, so toPreset takes it from its caller and toState leaves it out.
 */
#include "Vst3PresetState.h"

namespace vst3_preset_state
{
namespace
{
std::optional<vstpreset::Bytes> readPart (const juce::XmlElement& state, const char* tag)
{
    auto* part = state.getChildByName (tag);
    juce::MemoryBlock bytes;

    // A missing tag and undecodable text look alike to the caller: toPreset fails for the
    // component but merely leaves the controller empty.
    if (part == nullptr || !bytes.fromBase64Encoding (part->getAllSubText().trim()))
        return std::nullopt;

    const auto* data = static_cast<const std::uint8_t*> (bytes.getData());
    return vstpreset::Bytes (data, data + bytes.getSize());
}

void addPart (juce::XmlElement& state, const char* tag, const vstpreset::Bytes& bytes)
{
    const juce::MemoryBlock block (bytes.data(), bytes.size());
    // This is MemoryBlock's own base64 form, with the byte count in front, so it must be read back
    // with fromBase64Encoding.
    state.createNewChildElement (tag)->addTextElement (block.toBase64Encoding());
}
} // namespace

std::optional<vstpreset::Preset> toPreset (const juce::MemoryBlock& state, const std::string& classId)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int)state.getSize());

    if (xml == nullptr || !xml->hasTagName ("VST3PluginState"))
        return std::nullopt;

    auto component = readPart (*xml, "IComponent");

    if (!component.has_value())
        return std::nullopt;

    return vstpreset::Preset{classId, std::move (*component), readPart (*xml, "IEditController")};
}

juce::MemoryBlock toState (const vstpreset::Preset& preset)
{
    juce::XmlElement xml ("VST3PluginState");
    addPart (xml, "IComponent", preset.component);

    if (preset.controller.has_value())
        addPart (xml, "IEditController", *preset.controller);

    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (xml, state);
    return state;
}
} // namespace vst3_preset_state
