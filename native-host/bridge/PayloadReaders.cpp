#include "PayloadReaders.h"

#include "BridgeRequest.h"

#include <cmath>
#include <limits>

namespace
{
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
    auto* object = new juce::DynamicObject();

    for (const auto& [name, value] : properties)
        object->setProperty (name, value);

    return juce::var (object);
}
