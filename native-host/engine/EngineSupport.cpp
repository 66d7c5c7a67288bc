/*
 * Builds the JSON-like reply objects the engine answers with. The other builders all go through
 * makeResult, so property order and ownership are settled in one place.
 */
#include "EngineSupport.h"

namespace engine_support
{
juce::var makeResult (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // The var takes a counted reference to this object, so nobody deletes it by hand.
    auto* object = new juce::DynamicObject();

    for (const auto& property : properties)
        object->setProperty (property.first, property.second);

    return juce::var (object);
}

juce::var makeError (const juce::String& text)
{
    // Callers tell failure from success by "ok"; the text is what a client can show.
    return makeResult ({{"ok", false}, {"error", text}});
}

juce::var makeDescriptionObject (const juce::PluginDescription& description)
{
    // Unlike a reply, this has no "ok": it describes one plug-in and is meant to sit inside a
    // larger answer.
    auto object = makeResult ({{"id", description.createIdentifierString()},
                               {"name", description.name},
                               {"manufacturer", description.manufacturerName},
                               {"format", description.pluginFormatName},
                               {"path", description.fileOrIdentifier}});

    // Only when they say something, so other entries keep their shape.
    if (description.isInstrument)
        object.getDynamicObject()->setProperty ("isInstrument", true);

    if (description.category.isNotEmpty())
        object.getDynamicObject()->setProperty ("category", description.category);

    return object;
}

juce::var makeScanFailureObject (const juce::String& file, const juce::String& error)
{
    return makeResult ({{"file", file}, {"error", error}});
}
} // namespace engine_support
