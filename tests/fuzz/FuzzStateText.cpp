// Plug-in state text: the size guard must agree with the count JUCE reads
// from the same text, so an accepted text never makes JUCE allocate more
// than the guard allowed.
#include "FuzzCheck.h"
#include "StateText.h"

#include <juce_core/juce_core.h>

#include <string_view>

namespace fuzz
{
int stateText (const std::uint8_t* data, std::size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);

    // The text reaches the engine as a juce::String from a request body the
    // bridge has checked to be UTF-8; it ends at the first NUL.
    if (!juce::CharPointer_UTF8::isValidString (text.data(), (int)text.size()))
        return 0;

    const auto arrived = juce::String::fromUTF8 (text.data(), (int)text.size());
    const std::string_view view (arrived.toRawUTF8(), arrived.getNumBytesAsUTF8());

    const auto checked = statetext::checkStateText (view);

    if (!checked.has_value())
        return 0;

    const auto dot = view.find ('.');
    FUZZ_CHECK (dot != std::string_view::npos, "accepted text has a dot");

    // JUCE's own count: the text before the dot read as a 32-bit int.
    const auto juceCount =
        juce::String (juce::CharPointer_UTF8 (view.data()), juce::CharPointer_UTF8 (view.data() + dot))
            .getIntValue();
    FUZZ_CHECK ((std::uint64_t) (std::int64_t)juceCount == *checked, "guard and JUCE read the same count");

    const auto characters = (std::uint64_t) (view.size() - dot - 1);
    FUZZ_CHECK (*checked <= statetext::maxUnbackedSize || *checked <= characters * 6 / 8 + 1,
                "accepted size is bounded");

    juce::MemoryBlock block;
    FUZZ_CHECK (block.fromBase64Encoding (arrived), "JUCE reads an accepted text");
    FUZZ_CHECK (block.getSize() == *checked, "block has the checked size");

    // What JUCE writes always passes the guard and reads back the same. Large
    // blocks come from a short count the guard lets through unbacked, so they
    // are mostly zeros: re-encoding megabytes of them would only slow the
    // search.
    if (block.getSize() > 65536)
        return 0;

    const auto written = block.toBase64Encoding();
    const std::string_view writtenView (written.toRawUTF8(), written.getNumBytesAsUTF8());
    FUZZ_CHECK (statetext::checkStateText (writtenView) == block.getSize(), "JUCE's own text passes");
    juce::MemoryBlock back;
    FUZZ_CHECK (back.fromBase64Encoding (written) && back == block, "JUCE's text reads back");
    return 0;
}
} // namespace fuzz

QUORVAL_FUZZ_ENTRY (fuzz::stateText)
