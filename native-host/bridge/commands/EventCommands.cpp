#include "CommandFamilies.h"

#include "EventReplies.h"
#include "PluginHostEngine.h"
#include "ReplyShapes.h"

#include <juce_events/juce_events.h>

#include <atomic>

namespace
{
// A long poll holds one of the bridge's request threads while it waits; at
// most this many at once, so that the others always serve the rest.
constexpr int maxLongPolls = 4;
std::atomic<int> longPolls{0};

struct LongPoll
{
    LongPoll() : admitted (longPolls.fetch_add (1) < maxLongPolls) {}
    ~LongPoll() { longPolls.fetch_sub (1); }
    LongPoll (const LongPoll&) = delete;
    LongPoll& operator= (const LongPoll&) = delete;

    const bool admitted;
};

// A request thread told to stop, or a host that is quitting: a long poll
// ends at once.
bool hostIsStopping()
{
    if (auto* thread = juce::Thread::getCurrentThread())
        if (thread->threadShouldExit())
            return true;

    // A long poll needs no message thread: only a loop told to quit counts.
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    return messages != nullptr && messages->hasStopMessageBeenSent();
}
} // namespace

namespace bridge::commands
{
std::optional<juce::var> runEventCommand (PluginHostEngine& engine, const juce::String& command,
                                          const juce::var& payload)
{
    if (command != "events.wait")
        return std::nullopt;

    auto& hub = engine.getEvents();
    const auto latest = hub.latest();
    const auto read = readEventWait (payload, latest);

    if (const auto* error = std::get_if<juce::String> (&read))
        return makeErrorReply (*error);

    const auto& wait = std::get<EventWait> (read);
    std::optional<LongPoll> poll;

    if (wait.timeoutMs > 0)
    {
        poll.emplace();

        if (!poll->admitted)
            return makeErrorReply (
                "Too many clients wait for events: at most 4 events.wait requests wait at once.");
    }

    const auto batch = hub.wait (wait.cursor.value_or (latest), wait.filter, wait.timeoutMs, hostIsStopping);

    if (batch.events.empty() && batch.lost == 0 && (hub.isStopped() || hostIsStopping()))
        return makeErrorReply ("The host is shutting down.");

    return makeEventsReply (batch, wait.filter.requester);
}
} // namespace bridge::commands
