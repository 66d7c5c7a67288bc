/*
 * Builds the engine's reply objects and error texts; an error goes through the same builder as a
 * result.
 */
#include "EngineSupport.h"

namespace engine_support
{
juce::var makeResult (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* object = new juce::DynamicObject();

    for (const auto& property : properties)
        object->setProperty (property.first, property.second);

    // The var holds a counted reference, so the object is freed when its last var goes.
    return juce::var (object);
}

juce::var makeError (const juce::String& text)
{
    return makeResult ({{"ok", false}, {"error", text}});
}

juce::String makePluginNotFoundText (const juce::String& pluginId)
{
    return pluginId.startsWith ("LV2-") ? "The selected LV2 plug-in was not found. Scan plug-ins again."
                                        : "The selected VST3 was not found. Scan plug-ins again.";
}
} // namespace engine_support
