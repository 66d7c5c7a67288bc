/*
 * Reads the song position a client gives for one block, works out the fields it left out, and
 * moves a position on by a number of frames. parse starts from the defaults and replaces them key
 * by key; its order matters, as the quarter-note position depends on tempo and sample position,
 * and the bar start on that result and the time signature. advance takes a filled Transport and
 * returns a moved copy. The ppq values count quarter notes whatever the denominator is.
 */
#include "BlockTransport.h"

#include <cmath>
#include <optional>

namespace block_transport
{
namespace
{
std::optional<double> readNumber (const juce::var& value)
{
    if (!value.isInt() && !value.isInt64() && !value.isDouble())
        return std::nullopt;

    const auto number = (double)value;
    return std::isfinite (number) ? std::optional<double> (number) : std::nullopt;
}

// The bounds are doubles, so a limit beyond int's range can be given, and the value is known to be
// in range before it is cast.
std::optional<std::int64_t> readWhole (const juce::var& value, double low, double high)
{
    const auto number = readNumber (value);

    if (!number.has_value() || *number != std::floor (*number) || *number < low || *number > high)
        return std::nullopt;

    return (std::int64_t)*number;
}

bool isPowerOfTwo (std::int64_t value)
{
    // A power of two has a single bit set, which value - 1 clears: 8 & 7 is 0, but 6 & 5 is 4.
    // Zero would pass that test, hence the first one.
    return value > 0 && (value & (value - 1)) == 0;
}
} // namespace

// For 6/8 a bar is 4 * 6 / 8 = 3 quarters, so position 7.5 is 2.5 bars in and its bar starts at 6.
// floor also handles positions before zero: in 4/4, -1 lies in the bar starting at -4.
double barStartOf (double ppqPosition, int numerator, int denominator)
{
    const auto quartersPerBar = 4.0 * numerator / denominator;
    const auto bars = std::floor (ppqPosition / quartersPerBar + 1.0e-9);
    return bars * quartersPerBar;
}

Transport advance (const Transport& transport, int frames, double sampleRate)
{
    auto moved = transport;
    const auto seconds = (double)frames / sampleRate;
    moved.positionSamples += frames;
    moved.timeInSeconds += seconds;
    // At 120 bpm, 48000 frames at 48000 Hz are 1 second and so 2 quarters. The playing flag isn't
    // looked at: the position moves either way.
    moved.ppqPosition += seconds * transport.bpm / 60.0;

    const auto quartersPerBar = 4.0 * transport.numerator / transport.denominator;
    // Counts whole bars from the given bar start, not from zero: in 4/4 with a bar start of 1,
    // reaching 9.5 is 8.5 quarters on, so 2 bars, and the new start is 9.
    const auto bars = std::floor ((moved.ppqPosition - transport.barStartPpq) / quartersPerBar + 1.0e-9);

    // Zero or fewer bars leaves the start alone, so it isn't pulled back when it lies ahead of the
    // position.
    if (bars > 0.0)
        moved.barStartPpq += bars * quartersPerBar;

    return moved;
}

juce::String parse (const juce::var& value, double sampleRate, Transport& transport)
{
    if (!value.isObject() || value.isArray())
        return "Invalid transport: \"transport\" must be an object.";

    auto read = Transport{};
    const auto has = [&] (const char* key) { return value.hasProperty (key); };

    if (has ("bpm"))
    {
        const auto bpm = readNumber (value["bpm"]);

        if (!bpm.has_value() || *bpm < 1.0 || *bpm > 999.0)
            return "Invalid transport: \"bpm\" must be a number from 1 to 999.";

        read.bpm = *bpm;
    }

    if (has ("timeSignature"))
    {
        const auto* pair = value["timeSignature"].getArray();
        const auto fault = "Invalid transport: \"timeSignature\" must be [numerator, denominator], the "
                           "numerator from 1 to 64 and the denominator a power of two from 1 to 64.";

        if (pair == nullptr || pair->size() != 2)
            return fault;

        const auto numerator = readWhole (pair->getReference (0), 1, 64);
        const auto denominator = readWhole (pair->getReference (1), 1, 64);

        if (!numerator.has_value() || !denominator.has_value() || !isPowerOfTwo (*denominator))
            return fault;

        read.numerator = (int)*numerator;
        read.denominator = (int)*denominator;
    }

    if (has ("playing"))
    {
        if (!value["playing"].isBool())
            return "Invalid transport: \"playing\" must be true or false.";

        read.playing = (bool)value["playing"];
    }

    if (has ("positionSamples"))
    {
        // Whole numbers up to 2^53 survive JSON's doubles exactly.
        const auto position = readWhole (value["positionSamples"], 0.0, 9007199254740992.0);

        if (!position.has_value())
            return "Invalid transport: \"positionSamples\" must be a whole number of 0 or more.";

        read.positionSamples = *position;
    }

    // Must come after tempo and sample position are read: sample 96000 at 48000 Hz is 2 seconds,
    // which at 120 bpm is quarter 4.
    read.timeInSeconds = (double)read.positionSamples / sampleRate;
    read.ppqPosition = read.timeInSeconds * read.bpm / 60.0;

    if (has ("ppqPosition"))
    {
        const auto ppq = readNumber (value["ppqPosition"]);

        if (!ppq.has_value())
            return "Invalid transport: \"ppqPosition\" must be a finite number.";

        read.ppqPosition = *ppq;
    }

    // Worked out after the client's own ppqPosition has been taken, so the bar fits the position
    // in use; a barStartPpq from the client then replaces it.
    read.barStartPpq = barStartOf (read.ppqPosition, read.numerator, read.denominator);

    if (has ("barStartPpq"))
    {
        const auto barStart = readNumber (value["barStartPpq"]);

        if (!barStart.has_value())
            return "Invalid transport: \"barStartPpq\" must be a finite number.";

        read.barStartPpq = *barStart;
    }

    transport = read;
    return {};
}
} // namespace block_transport
