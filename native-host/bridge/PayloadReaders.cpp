#include "PayloadReaders.h"

#include "BridgeRequest.h"

#include <cmath>
#include <limits>

namespace
{
// The pointer leads into the payload's own storage, so use it only while the payload lives and is
// unchanged. A key whose value is null is still found, so the reader's default does not apply:
// {"channels": null} reads as 0, not 2.
const juce::var* findProperty (const juce::var& payload, const juce::Identifier& name)
{
    if (!payload.isObject())
        return nullptr;

    if (auto* object = payload.getDynamicObject())
        if (object->hasProperty (name))
            return object->getProperties().getVarPointer (name);

    return nullptr;
}

// juce::var converts a double to int with a plain cast, which is undefined
// for NaN and values outside the int range: clamp instead.
int toIntSafely (const juce::var& value)
{
    if (value.isDouble())
    {
        const auto d = (double)value;

        // NaN fails both comparisons below, so it needs its own test. Past them, 1e12 gives
        // 2147483647, while 48.9 falls through to the last cast and becomes 48.
        if (std::isnan (d))
            return 0;
        if (d >= (double)std::numeric_limits<int>::max())
            return std::numeric_limits<int>::max();
        if (d <= (double)std::numeric_limits<int>::min())
            return std::numeric_limits<int>::min();
    }
    else if (value.isInt64())
    {
        const auto i = (juce::int64)value;
        return (int)juce::jlimit ((juce::int64)std::numeric_limits<int>::min(),
                                  (juce::int64)std::numeric_limits<int>::max(), i);
    }

    if (value.isString())
        return bridge::parseIntLikeAtoi (value.toString().toStdString());

    return (int)value;
}
} // namespace

juce::String readString (const juce::var& payload, const juce::Identifier& name)
{
    if (!payload.isObject())
        return {};

    if (auto* value = findProperty (payload, name))
        return value->toString();

    return {};
}

std::optional<juce::String> readOptionalString (const juce::var& payload, const juce::Identifier& name)
{
    if (payload.isObject() && findProperty (payload, name) != nullptr)
        return readString (payload, name);

    return std::nullopt;
}

int readInt (const juce::var& payload, const juce::Identifier& name, int defaultValue)
{
    if (auto* value = findProperty (payload, name))
        return toIntSafely (*value);

    return defaultValue;
}

bool readBool (const juce::var& payload, const juce::Identifier& name, bool defaultValue)
{
    if (auto* value = findProperty (payload, name))
        return (bool)*value;

    return defaultValue;
}

double readDouble (const juce::var& payload, const juce::Identifier& name, double defaultValue)
{
    if (auto* value = findProperty (payload, name))
        return (double)*value;

    return defaultValue;
}

juce::var makeObject (std::initializer_list<std::pair<juce::Identifier, juce::var>> properties)
{
    // The var returned at the end takes the reference that keeps this object alive. If a name is
    // listed twice, the later value stays.
    auto* object = new juce::DynamicObject();

    for (const auto& [name, value] : properties)
        object->setProperty (name, value);

    return juce::var (object);
}

BlockRequest readBlockRequest (const juce::var& payload)
{
    BlockRequest request;
    request.trackId = readString (payload, "trackId");
    request.channels = readInt (payload, "channels", 2);
    request.samples = readInt (payload, "samples", 0);
    request.sampleRate = readDouble (payload, "sampleRate", 44100.0);

    if (findProperty (payload, "audio") != nullptr)
        request.audio = readString (payload, "audio");

    if (const auto* midi = findProperty (payload, "midi"))
        request.midi = *midi;

    if (const auto* transport = findProperty (payload, "transport"))
        request.transport = *transport;

    if (const auto* parameters = findProperty (payload, "parameters"))
        request.parameters = *parameters;

    return request;
}

BatchPayload readBatchPayload (const juce::var& payload)
{
    BatchPayload batch;
    const auto isNumber = [] (const juce::var* value)
    { return value != nullptr && (value->isInt() || value->isInt64() || value->isDouble()); };

    const auto* samples = findProperty (payload, "samples");
    const auto samplesRead = readInt (payload, "samples", 0);

    if (!isNumber (samples) || samplesRead < 1 || samplesRead > 4096)
    {
        batch.error = "audio.processTracks needs \"samples\": the frames of every track's block, 1 to 4096.";
        return batch;
    }

    // As in audio.process: absent is 44100, 0 or less the device's rate.
    const auto* rate = findProperty (payload, "sampleRate");
    const auto rateRead = readDouble (payload, "sampleRate", 44100.0);

    if ((rate != nullptr && !isNumber (rate)) ||
        (rateRead > 0.0 && (rateRead < 1000.0 || rateRead > 768000.0)))
    {
        batch.error = "Invalid \"sampleRate\": use 1000 to 768000 Hz, or 0 for the device's rate.";
        return batch;
    }

    if (const auto* compensate = findProperty (payload, "compensateLatency"))
    {
        if (!compensate->isBool())
        {
            batch.error = "Invalid \"compensateLatency\": use true or false.";
            return batch;
        }

        batch.compensateLatency = (bool)*compensate;
    }

    const auto* tracks = findProperty (payload, "tracks");
    const auto* list = tracks != nullptr ? tracks->getArray() : nullptr;
    bool allObjects = list != nullptr;

    if (list != nullptr)
        for (const auto& entry : *list)
            allObjects = allObjects && entry.getDynamicObject() != nullptr;

    if (!allObjects)
    {
        batch.error = "audio.processTracks needs \"tracks\": an array of track objects.";
        return batch;
    }

    for (const auto& entry : *list)
    {
        auto request = readBlockRequest (entry);
        request.samples = samplesRead;
        request.sampleRate = rateRead;

        // Only a batch holds the other tracks a side-chain comes from.
        if (const auto* sidechain = findProperty (entry, "sidechain"))
            request.sidechain = *sidechain;
        batch.tracks.push_back (std::move (request));
    }

    return batch;
}
