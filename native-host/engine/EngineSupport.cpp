#include "EngineSupport.h"

namespace engine_support
{
juce::var makeResult (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* object = new juce::DynamicObject();

    for (const auto& property : properties)
        object->setProperty (property.first, property.second);

    return juce::var (object);
}

juce::var makeError (const juce::String& text)
{
    return makeResult ({{"ok", false}, {"error", text}});
}
} // namespace engine_support
