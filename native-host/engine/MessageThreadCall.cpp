/*
 * Runs a function on the message thread while the calling thread waits for it, and hands its
 * exceptions back. Caller and posted callback share one PendingCall, whose atomic state decides
 * whether the function runs or is cancelled, never both.
 */
#include "MessageThreadCall.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <exception>
#include <memory>

namespace
{
// A call moves from pending to running to done, or from pending to cancelled; only the first step
// is contested.
enum class CallState
{
    pending,
    running,
    done,
    cancelled
};

// Shared ownership matters: after a cancellation the caller returns while the posted callback may
// still be queued.
struct PendingCall
{
    std::function<void()> function;
    std::exception_ptr failure;
    std::atomic<CallState> state{CallState::pending};
    juce::WaitableEvent finished{true};
};

bool shouldGiveUp (juce::MessageManager* messageManager)
{
    if (juce::Thread::currentThreadShouldExit())
        return true;

    // The pointer is compared first, so a message manager that has been deleted is not called.
    return juce::MessageManager::getInstanceWithoutCreating() != messageManager ||
           messageManager->hasStopMessageBeenSent();
}
} // namespace

bool callOnMessageThread (std::function<void()> function)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr)
        return false;

    // Posting and waiting here would deadlock, since this thread would have to run the callback
    // itself.
    if (messageManager->isThisTheMessageThread())
    {
        function();
        return true;
    }

    if (shouldGiveUp (messageManager))
        return false;

    auto call = std::make_shared<PendingCall>();
    call->function = std::move (function);

    const auto posted = juce::MessageManager::callAsync (
        [call]
        {
            auto expected = CallState::pending;

            // Losing this exchange means the caller has given up, and the references held by the
            // function may be dead.
            if (!call->state.compare_exchange_strong (expected, CallState::running))
                return;

            // An exception from a plug-in goes back to the waiting caller
            // instead of unwinding through the message loop.
            try
            {
                call->function();
            }
            catch (...)
            {
                call->failure = std::current_exception();
            }

            call->state = CallState::done;
            call->finished.signal();
        });

    if (!posted)
        return false;

    const auto finish = [&call]
    {
        if (call->failure != nullptr)
            std::rethrow_exception (call->failure);

        return true;
    };

    for (;;)
    {
        // The short wait lets the loop notice a shutdown about every 10 ms, even if the callback
        // never gets its turn.
        if (call->finished.wait (10))
            return finish();

        if (shouldGiveUp (messageManager))
        {
            auto expected = CallState::pending;

            if (call->state.compare_exchange_strong (expected, CallState::cancelled))
                return false;

            // Already running: the function uses the caller's references.
            call->finished.wait (-1);
            return finish();
        }
    }
}
