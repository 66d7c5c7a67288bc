#pragma once

#include "HostEvents.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <variant>

// events.wait's payload read and its events written (pure).
namespace bridge::commands
{
struct EventWait
{
    // What the reader has seen; none: only what comes from now on.
    std::optional<std::uint64_t> cursor;
    int timeoutMs = 0;
    host_events::Filter filter;
};

constexpr int maxEventWaitMs = 30000;

// The request, or the error text for the first key that is wrong. latest:
// the hub's newest event, which a cursor may not pass.
std::variant<EventWait, juce::String> readEventWait (const juce::var& payload, std::uint64_t latest);

// One event as the protocol shows it; own tells that the reader's own
// command caused it.
juce::var makeEventObject (const host_events::Event& event, host_events::Origin reader);

// {"ok": true, "cursor": n, "events": [...]}, a lost marker first when
// events were lost.
juce::var makeEventsReply (const host_events::Batch& batch, host_events::Origin reader);
} // namespace bridge::commands
