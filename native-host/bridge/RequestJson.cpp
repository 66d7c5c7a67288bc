#include "RequestJson.h"

#include "NamePool.h"

// RapidJSON defines and then removes a macro of the framework's own name.
#pragma push_macro("TRANS")
#undef TRANS
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#pragma pop_macro("TRANS")

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace
{
// The framework offers no way to fill a property set without looking each
// name up first, which is what makes its parser quadratic. Its member is
// reached here through the one door the language leaves open to private
// members (an explicit instantiation), so names are appended as they come;
// a change of the member's name or type stops the build instead of
// misbehaving.
using NamedValues = juce::Array<juce::NamedValueSet::NamedValue>;
NamedValues juce::NamedValueSet::*namedValuesMember();

template <NamedValues juce::NamedValueSet::*member> struct NamedValuesAccess
{
    friend NamedValues juce::NamedValueSet::*namedValuesMember() { return member; }
};

template struct NamedValuesAccess<&juce::NamedValueSet::values>;

NamedValues& valuesOf (juce::NamedValueSet& set)
{
    return set.*namedValuesMember();
}

// The first of two passes over a body of many keys: their names, to be
// added to the framework's name pool all at once.
struct NameCollector : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, NameCollector>
{
    std::vector<std::string> names;

    bool RawNumber (const char*, rapidjson::SizeType, bool) { return true; }

    bool Key (const char* text, rapidjson::SizeType length, bool)
    {
        names.emplace_back (text, length);
        return true;
    }
};

class VarBuilder
{
public:
    using Ch = char;

    juce::var root;
    bool rootIsContainer = false;
    std::string outOfRange;

    bool Null() { return add ({}); }
    bool Bool (bool b) { return add (b); }
    bool Int (int) { return false; } // numbers arrive as text only
    bool Uint (unsigned) { return false; }
    bool Int64 (int64_t) { return false; }
    bool Uint64 (uint64_t) { return false; }
    bool Double (double) { return false; }

    bool RawNumber (const char* text, rapidjson::SizeType length, bool)
    {
        const bool negative = length > 0 && text[0] == '-';
        const std::string digits (text + (negative ? 1 : 0), text + length);
        const bool isInteger = digits.find_first_of (".eE") == std::string::npos;

        // Integers of up to 18 digits fit in 64 bits; the framework's parser
        // keeps them exact, and longer ones are read as decimals so that
        // their size survives.
        if (isInteger && digits.size() <= 18)
        {
            juce::int64 magnitude = 0;

            for (const auto c : digits)
                magnitude = magnitude * 10 + (c - '0');

            const auto value = negative ? -magnitude : magnitude;
            return add ((magnitude >> 31) != 0 ? juce::var (value) : juce::var ((int)value));
        }

        auto pointer = juce::CharPointer_UTF8 (digits.c_str());
        const auto magnitude = juce::CharacterFunctions::readDoubleValue (pointer);

        // A literal too large for a double would travel on as infinity,
        // which no reply can carry: it is refused instead.
        if (!std::isfinite (magnitude))
        {
            outOfRange.assign (text, juce::jmin ((size_t)length, (size_t)40));
            return false;
        }

        return add (negative ? -magnitude : magnitude);
    }

    bool String (const char* text, rapidjson::SizeType length, bool)
    {
        return add (makeString (text, length));
    }

    bool StartObject()
    {
        frames.emplace_back();
        frames.back().isObject = true;
        return true;
    }

    // The names of a body of many keys, made beforehand (see NamePool.h).
    std::vector<juce::Identifier> knownNames;

    void indexKnownNames()
    {
        for (const auto& name : knownNames)
            byText.emplace (
                std::string_view (name.getCharPointer().getAddress(), name.toString().getNumBytesAsUTF8()),
                name);
    }

    bool Key (const char* text, rapidjson::SizeType length, bool)
    {
        if (const auto known = byText.find (std::string_view (text, length)); known != byText.end())
        {
            frames.back().key = known->second;
            return true;
        }

        juce::Identifier name (makeString (text, length));

        if (!name.isValid())
            return false; // the framework's parser refuses an empty name too

        frames.back().key = std::move (name);
        return true;
    }

    bool EndObject (rapidjson::SizeType)
    {
        auto frame = std::move (frames.back());
        frames.pop_back();

        auto* object = new juce::DynamicObject();
        juce::var result (object);
        auto& values = valuesOf (object->getProperties());
        values.ensureStorageAllocated ((int)frame.members.size());

        for (auto& member : frame.members)
            values.add (std::move (member));

        return add (std::move (result));
    }

    bool StartArray()
    {
        frames.emplace_back();
        return true;
    }

    bool EndArray (rapidjson::SizeType)
    {
        auto frame = std::move (frames.back());
        frames.pop_back();
        return add (juce::var (std::move (frame.elements)));
    }

private:
    struct Frame
    {
        bool isObject = false;
        juce::Identifier key;
        juce::Array<juce::var> elements;
        std::vector<juce::NamedValueSet::NamedValue> members;
        // Where each name sits among the members; built once an object has
        // more than a handful, below which a scan is cheaper.
        std::unordered_map<const void*, size_t> places;
    };

    static juce::String makeString (const char* text, rapidjson::SizeType length)
    {
        return juce::String (juce::CharPointer_UTF8 (text), juce::CharPointer_UTF8 (text + length));
    }

    bool add (juce::var value)
    {
        if (frames.empty())
        {
            rootIsContainer = value.isObject() || value.isArray();
            root = std::move (value);
            return true;
        }

        auto& frame = frames.back();

        if (!frame.isObject)
        {
            frame.elements.add (std::move (value));
            return true;
        }

        constexpr size_t scanLimit = 8;
        // Names are pooled, so one name is one pointer.
        const void* name = frame.key.getCharPointer().getAddress();

        if (frame.members.size() < scanLimit)
        {
            for (auto& member : frame.members)
                if (member.name == frame.key)
                {
                    member.value = std::move (value);
                    return true;
                }
        }
        else
        {
            if (frame.places.empty())
                for (size_t i = 0; i < frame.members.size(); ++i)
                    frame.places.emplace (frame.members[i].name.getCharPointer().getAddress(), i);

            if (const auto found = frame.places.find (name); found != frame.places.end())
            {
                frame.members[found->second].value = std::move (value);
                return true;
            }

            frame.places.emplace (name, frame.members.size());
        }

        frame.members.emplace_back (frame.key, std::move (value));
        return true;
    }

    std::vector<Frame> frames;
    std::unordered_map<std::string_view, juce::Identifier> byText;
};
} // namespace

namespace bridge
{
// Up to this many names, adding them one at a time costs less than a
// second pass (a batch of 256 tracks has about 1,300 keys).
constexpr size_t manyNames = 4096;

RequestJson parseRequestJson (const char* data, size_t size)
{
    // Iterative (no recursion however deep the text), UTF-8 checked, numbers
    // handed over as text, and done at the end of the first value.
    constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag |
                               rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseStopWhenDoneFlag;
    RequestJson parsed;
    VarBuilder builder;

    // Every key has a colon after it; a body of few colons has too few names
    // for the pool's one-at-a-time insertion to matter.
    if (std::count (data, data + size, ':') > (std::ptrdiff_t)manyNames)
    {
        NameCollector collector;
        rapidjson::MemoryStream stream (data, size);
        rapidjson::Reader().Parse<flags> (stream, collector);
        parsed.addedManyNames = collector.names.size() > manyNames;
        builder.knownNames = namepool::addNames (std::move (collector.names));
        builder.indexKnownNames();
    }

    rapidjson::MemoryStream stream (data, size);
    rapidjson::Reader reader;
    const auto result = reader.Parse<flags> (stream, builder);

    if (result.Code() == rapidjson::kParseErrorNumberTooBig)
    {
        // The reader itself refuses the literals it sees are far too large.
        auto end = juce::jmin (result.Offset(), size);

        while (end < size && std::strchr ("+-.0123456789eE", data[end]) != nullptr && data[end] != 0)
            ++end;

        parsed.problem = RequestJson::Problem::numberOutOfRange;
        parsed.literal.assign (data + juce::jmin (result.Offset(), size),
                               juce::jmin (end - juce::jmin (result.Offset(), size), (size_t)40));
    }
    else if (!builder.outOfRange.empty())
    {
        parsed.problem = RequestJson::Problem::numberOutOfRange;
        parsed.literal = builder.outOfRange;
    }
    else if (!result.IsError() && builder.rootIsContainer)
    {
        parsed.problem = RequestJson::Problem::none;
        parsed.value = std::move (builder.root);
    }

    return parsed;
}

juce::String numberOutOfRangeText (const std::string& literal)
{
    return "Invalid JSON request: the number " +
           juce::String::fromUTF8 (literal.data(), (int)literal.size()) + " is out of range.";
}
} // namespace bridge
