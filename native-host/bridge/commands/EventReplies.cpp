/*
 * Reads the payload of events.wait into an EventWait and writes a batch of host events back as the
 * JSON objects a client sees. readEventWait checks the keys in a fixed order and returns at the
 * first bad one, so its variant holds either a complete request or one error text. makeEventsReply
 * calls makeEventObject for each event and passes on the reader's origin, which decides whether an
 * event is marked as an echo. No state is kept between calls.
 */
#include "EventReplies.h"

#include <cmath>

namespace bridge::commands
{
namespace
{
using host_events::Kind;

// A whole number of 0 or more that a double holds exactly.
std::optional<std::uint64_t> readCount (const juce::var& value)
{
    // juce::var would convert the text "5" or true to a number, so the type is checked before the
    // conversion.
    if (!(value.isInt() || value.isInt64() || value.isDouble()))
        return std::nullopt;

    const auto number = (double)value;

    // The limit is 2^53, itself accepted. Negative, fractional, infinite and NaN values stop here,
    // which keeps the cast below within the range of the target type.
    if (!std::isfinite (number) || number < 0 || number != std::floor (number) || number > 9007199254740992.0)
        return std::nullopt;

    return (std::uint64_t)number;
}

void set (juce::DynamicObject& object, const char* key, const juce::var& value)
{
    object.setProperty (key, value);
}
} // namespace

std::variant<EventWait, juce::String> readEventWait (const juce::var& payload, std::uint64_t latest)
{
    EventWait wait;
    wait.filter.requester = host_events::bridgeOrigin;

    // Without an object the defaults stand: no cursor and a timeout of 0.
    if (!payload.isObject())
        return wait;

    if (payload.hasProperty ("cursor"))
    {
        const auto cursor = readCount (payload["cursor"]);

        if (!cursor.has_value())
            return juce::String ("Invalid \"cursor\": use a whole number of 0 or more.");

        // A cursor equal to latest is valid and means the reader has seen everything. With latest
        // at 12, 12 passes and 13 is refused.
        if (*cursor > latest)
            return "Invalid \"cursor\": the host's events end at " + juce::String ((juce::int64)latest) +
                   " (it started again since?).";

        wait.cursor = cursor;
    }

    if (payload.hasProperty ("timeoutMs"))
    {
        const auto timeout = readCount (payload["timeoutMs"]);

        // The limit is compared while the number is still 64 bits wide, so a huge value can't wrap
        // into the range when narrowed to int.
        if (!timeout.has_value() || *timeout > (std::uint64_t)maxEventWaitMs)
            return juce::String ("Invalid \"timeoutMs\": use a whole number from 0 to 30000.");

        wait.timeoutMs = (int)*timeout;
    }

    if (payload.hasProperty ("kinds"))
    {
        const auto* kinds = payload["kinds"].getArray();

        if (kinds == nullptr)
            return juce::String ("Invalid \"kinds\": use an array of event kinds.");

        // Naming kinds replaces the filter's default mask, so it is cleared before the names are
        // added.
        wait.filter.kinds = 0;

        for (const auto& name : *kinds)
        {
            const auto kind = name.isString() ? host_events::kindNamed (name.toString()) : std::nullopt;

            if (!kind.has_value())
                return "Unknown event kind: " + juce::JSON::toString (name, true) + ".";

            // Each kind owns the bit of its enum value: value 3 sets 8. A name given twice changes
            // nothing.
            wait.filter.kinds |= 1u << (unsigned)*kind;
        }
    }

    if (payload.hasProperty ("echo"))
    {
        if (!payload["echo"].isBool())
            return juce::String ("Invalid \"echo\": use true or false.");

        wait.filter.echo = (bool)payload["echo"];
    }

    return wait;
}

juce::var makeEventObject (const host_events::Event& event, host_events::Origin reader)
{
    auto* object = new juce::DynamicObject();
    // The var takes a counted reference at once, so the raw pointer stays valid for as long as
    // result lives.
    juce::var result (object);
    set (*object, "sequence", (juce::int64)event.sequence);
    set (*object, "kind", host_events::nameOf (event.kind));

    // A negative slot marks an event that belongs to no insert; it carries neither trackId nor
    // slot.
    if (event.slot >= 0)
    {
        set (*object, "trackId", event.trackId);
        set (*object, "slot", event.slot);
    }

    switch (event.kind)
    {
    case Kind::parameterChanged:
        set (*object, "index", event.parameterIndex);
        set (*object, "value", event.value);
        set (*object, "display", event.display);
        break;
    case Kind::gestureBegan:
    case Kind::gestureEnded:
        set (*object, "index", event.parameterIndex);
        break;
    case Kind::latencyChanged:
        set (*object, "latencySamples", event.latencySamples);
        break;
    case Kind::insertStopped:
        set (*object, "stopped", event.text);
        break;
    case Kind::scanProgress:
        set (*object, "bundle", event.text);
        set (*object, "done", event.done);
        set (*object, "total", event.total);
        break;
    // This kind reuses the progress fields: done holds the count and total the number of failures.
    case Kind::scanFinished:
        set (*object, "count", event.done);
        set (*object, "failed", event.total);
        break;
    case Kind::deviceChanged:
        set (*object, "device", event.text);
        break;
    case Kind::parametersChanged:
    case Kind::editorOpened:
    case Kind::editorClosed:
    case Kind::scanStarted:
        break;
    }

    // Only echoes say so: an event of the plug-in or the user keeps its shape.
    if (event.origin != 0 && event.origin == reader)
        set (*object, "own", true);

    return result;
}

juce::var makeEventsReply (const host_events::Batch& batch, host_events::Origin reader)
{
    juce::Array<juce::var> events;

    if (batch.lost > 0)
    {
        auto* marker = new juce::DynamicObject();
        marker->setProperty ("kind", "events.lost");
        // juce::var stores signed 64-bit integers, hence the casts of the unsigned counters here
        // and for the cursor.
        marker->setProperty ("count", (juce::int64)batch.lost);
        events.add (juce::var (marker));
    }

    for (const auto& event : batch.events)
        events.add (makeEventObject (event, reader));

    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("cursor", (juce::int64)batch.cursor);
    reply->setProperty ("events", events);
    return juce::var (reply);
}
} // namespace bridge::commands
