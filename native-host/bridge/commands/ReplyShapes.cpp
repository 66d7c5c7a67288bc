#include "ReplyShapes.h"

#include "PayloadReaders.h"

namespace bridge::commands
{
juce::var makeErrorReply (const juce::String& text)
{
    return makeObject ({{"ok", false}, {"error", text}});
}
} // namespace bridge::commands
