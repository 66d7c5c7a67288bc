/*
 * Builds the catalogue entry and error objects that several command families share, so that their
 * replies keep one shape.
 */
#include "ReplyShapes.h"

#include "PayloadReaders.h"

namespace bridge::commands
{
// The optional keys are omitted rather than sent as false or empty, so a reader must take a
// missing isInstrument as false.
juce::var makeDescriptionObject (const CatalogueEntry& entry)
{
    auto object = makeObject ({{"id", entry.id},
                               {"name", entry.name},
                               {"manufacturer", entry.manufacturer},
                               {"format", entry.format},
                               {"path", entry.path}});

    // Only when they say something, so other entries keep their shape.
    if (entry.isInstrument)
        object.getDynamicObject()->setProperty ("isInstrument", true);

    if (entry.category.isNotEmpty())
        object.getDynamicObject()->setProperty ("category", entry.category);

    return object;
}

juce::var makeErrorReply (const juce::String& text)
{
    return makeObject ({{"ok", false}, {"error", text}});
}
} // namespace bridge::commands
