/*
 * Converts control messages to and from one-line JSON, and moves MIDI, play head and exception
 * text through the shared audio block. Doubles whose bits matter go through exactDouble before
 * encode and readExactDouble after decode. What writeMidi and writePosition put into the block,
 * readMidi and readPosition take out on the other side. readMidi and readBlockMessage bound what
 * they take, because the other process can still change that memory.
 */
#include "WorkerProtocol.h"

#include "JsonText.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace workerprotocol
{
bool spinUntilFinished (const AudioBlock& block, std::uint32_t sequence, int microseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds (microseconds);

    // Counting from 1 gives 32 looks at the mark before the first deadline check, even when
    // microseconds is 0.
    for (int round = 1;; ++round)
    {
        if (isFinished (block, sequence))
            return true;

        // Reading the clock costs more than a look at the mark.
        if (round % 32 == 0 && std::chrono::steady_clock::now() >= until)
            return false;

#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

int audioTimeoutMs (int samples, double sampleRate)
{
    // 512 samples at 48000 Hz last 10.67 ms; 20 times that is 213 ms, raised to 250. A rate of
    // zero or less also ends at 250.
    const auto blockMs = sampleRate > 0.0 ? 1000.0 * samples / sampleRate : 0.0;
    return (int)std::ceil (juce::jlimit (250.0, (double)audioTimeoutCapMs, 20.0 * blockMs));
}

juce::String crashedText (const juce::String& pluginName)
{
    return "The plug-in stopped: " + pluginName + " crashed.";
}

juce::String stoppedRespondingText (const juce::String& pluginName)
{
    return "The plug-in stopped: " + pluginName + " stopped responding.";
}

juce::var exactDouble (double value)
{
    // Copies the bits without converting the number: 1.0 becomes 3ff0000000000000.
    std::uint64_t bits = 0;
    std::memcpy (&bits, &value, sizeof (bits));
    return juce::String::toHexString ((juce::int64)bits);
}

double readExactDouble (const juce::var& value)
{
    const auto bits = (std::uint64_t)value.toString().getHexValue64();
    double result = 0.0;
    std::memcpy (&result, &bits, sizeof (result));
    return result;
}

std::string encode (const juce::var& message)
{
    return juce::JSON::toString (message, true).toStdString();
}

std::optional<juce::var> decode (const std::string& bytes)
{
    // The size is tested first because the casts to int after it rely on it.
    if (bytes.size() > (std::size_t)std::numeric_limits<int>::max() ||
        !juce::CharPointer_UTF8::isValidString (bytes.data(), (int)bytes.size()) ||
        json_text::jsonNestingDepth (bytes.data(), bytes.size()) > maxMessageNesting)
        return std::nullopt;

    auto parsed = juce::JSON::parse (juce::String::fromUTF8 (bytes.data(), (int)bytes.size()));

    // Text the parser cannot read comes back as a void var and is turned down here too.
    if (!parsed.isObject() || parsed.isArray())
        return std::nullopt;

    return parsed;
}

juce::String readBlockMessage (const AudioBlock& block)
{
    // One copy, then only the copy is looked at: the worker may be writing.
    char text[sizeof (block.message) + 1];
    std::memcpy (text, (const void*)block.message, sizeof (block.message));
    // The message may fill all 496 bytes without a NUL; this extra one ends strlen inside text.
    text[sizeof (block.message)] = 0;
    const auto length = std::strlen (text);

    if (!juce::CharPointer_UTF8::isValidString (text, (int)length))
        return {};

    return juce::String::fromUTF8 (text, (int)length);
}
void writeMidi (AudioBlock& block, const juce::MidiBuffer& midi)
{
    std::int32_t count = 0, used = 0;

    for (const auto metadata : midi)
    {
        // Stops at the first event that does not fit instead of skipping it, so the block holds an
        // unbroken beginning of the buffer. Two 3-byte events get offsets 0 and 3 and leave used
        // at 6.
        if (count == maxMidiEvents || metadata.numBytes <= 0 || metadata.numBytes > maxMidiBytes - used)
            break;

        std::memcpy (block.midiBytes + used, metadata.data, (size_t)metadata.numBytes);
        block.midiEvents[count] = {metadata.samplePosition, used, metadata.numBytes};
        used += metadata.numBytes;
        ++count;
    }

    block.midiCount = count;
}

void readMidi (const AudioBlock& block, int samples, juce::MidiBuffer& midi)
{
    midi.clear();
    const auto count = juce::jlimit (0, maxMidiEvents, (int)block.midiCount);
    const auto lastFrame = juce::jmax (0, samples - 1);

    for (int index = 0; index < count; ++index)
    {
        const auto event = block.midiEvents[index];

        // Testing offset first keeps the subtraction from overflowing. At offset 65530 a size of 6
        // still fits and 7 does not.
        if (event.offset < 0 || event.size <= 0 || event.size > maxMidiBytes - event.offset)
            continue;

        // The buffer reads at most size bytes from there, whatever they say.
        midi.addEvent (block.midiBytes + event.offset, event.size,
                       juce::jlimit (0, lastFrame, (int)event.frame));
    }
}

void writePosition (AudioBlock& block, juce::AudioPlayHead* playHead)
{
    // Clears the previous block's position, so the early return leaves present at 0.
    block.position = {};
    const auto info = playHead != nullptr ? playHead->getPosition() : juce::nullopt;

    if (!info.hasValue())
        return;

    // Values the play head does not give become 4/4, 120 bpm and zeros, which the reader cannot
    // tell from reported ones.
    const auto signature = info->getTimeSignature().orFallback (juce::AudioPlayHead::TimeSignature{});
    block.position.present = 1;
    block.position.playing = info->getIsPlaying() ? 1 : 0;
    block.position.numerator = signature.numerator;
    block.position.denominator = signature.denominator;
    block.position.bpm = info->getBpm().orFallback (120.0);
    block.position.timeInSamples = info->getTimeInSamples().orFallback (0);
    block.position.timeInSeconds = info->getTimeInSeconds().orFallback (0.0);
    block.position.ppqPosition = info->getPpqPosition().orFallback (0.0);
    block.position.barStartPpq = info->getPpqPositionOfLastBarStart().orFallback (0.0);
}

std::optional<block_transport::Transport> readPosition (const AudioBlock& block)
{
    const auto position = block.position;

    if (position.present == 0)
        return std::nullopt;

    block_transport::Transport transport;
    transport.bpm = position.bpm;
    transport.numerator = position.numerator;
    transport.denominator = position.denominator;
    transport.playing = position.playing != 0;
    transport.positionSamples = position.timeInSamples;
    transport.timeInSeconds = position.timeInSeconds;
    transport.ppqPosition = position.ppqPosition;
    transport.barStartPpq = position.barStartPpq;
    return transport;
}
} // namespace workerprotocol
