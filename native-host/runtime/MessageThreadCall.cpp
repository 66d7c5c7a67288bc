#include "MessageThreadCall.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#if JUCE_LINUX || JUCE_BSD
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace
{
enum class CallState
{
    pending,
    running,
    done,
    cancelled
};

struct PendingCall
{
    std::function<void()> function;
    std::exception_ptr failure;
    std::atomic<CallState> state{CallState::pending};
    juce::WaitableEvent finished{true};
};

thread_local const std::atomic<bool>* giveUpFlag = nullptr;

bool shouldGiveUp (juce::MessageManager* messageManager)
{
    if (juce::Thread::currentThreadShouldExit() || (giveUpFlag != nullptr && giveUpFlag->load()))
        return true;

    return juce::MessageManager::getInstanceWithoutCreating() != messageManager ||
           messageManager->hasStopMessageBeenSent();
}

#if JUCE_LINUX || JUCE_BSD
/*  Calls handed over here may delete plug-in editors, and they must not run
    in the middle of an event-loop round. The loop polls every registered
    descriptor, then runs the callbacks of the ready ones in ascending
    descriptor order. A hosted VST3 editor registers its plug-in's descriptors
    with that loop; when the editor is deleted by an earlier callback of the
    same round, JUCE's VST3 run loop still gets the plug-in's callback, records
    the descriptor again and unregisters it a second time once the last VST3
    object goes. So these calls are woken through a descriptor numbered above
    any a plug-in opens: its callback is the last of a round.
*/
class LateInRoundQueue
{
public:
    static LateInRoundQueue& get()
    {
        static LateInRoundQueue queue;
        return queue;
    }

    // False when this queue cannot be used; the caller then posts a message.
    bool post (std::function<void()>& function)
    {
        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

        if (wakeFd < 0 || messageManager == nullptr)
            return false;

        {
            const std::lock_guard<std::mutex> guard (mutex);

            // The event loop goes with its message manager, so the descriptor
            // is registered for each one, on the message thread: from here
            // the registration would wait for the loop's idle poll to end.
            if (registration == nullptr && registrationAskedOf != messageManager)
            {
                if (!juce::MessageManager::callAsync ([this] { registerOnMessageThread(); }))
                    return false;

                registrationAskedOf = messageManager;
            }

            pending.push_back (std::move (function));
        }

        // Fails only when the counter is already non-zero: a wake is due anyway.
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
        return true;
    }

private:
    struct Registration : private juce::DeletedAtShutdown
    {
        explicit Registration (LateInRoundQueue& queueToWake) : queue (queueToWake)
        {
            juce::LinuxEventLoop::registerFdCallback (queue.wakeFd, [this] (int) { queue.runPending(); });
        }

        ~Registration() override
        {
            juce::LinuxEventLoop::unregisterFdCallback (queue.wakeFd);

            // Callers still waiting give up once the message manager is gone.
            std::deque<std::function<void()>> abandoned;
            const std::lock_guard<std::mutex> guard (queue.mutex);
            abandoned.swap (queue.pending);
            queue.registration = nullptr;
            queue.registrationAskedOf = nullptr;
        }

        LateInRoundQueue& queue;
    };

    LateInRoundQueue()
    {
        const auto fd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);

        if (fd < 0)
            return;

        // Well above the descriptors a plug-in opens, yet inside the limit.
        rlimit limit{};
        ::getrlimit (RLIMIT_NOFILE, &limit);
        const auto highest = (int)juce::jmin ((rlim_t)1024, limit.rlim_cur) - 1;
        const auto high = highest > 64 ? ::fcntl (fd, F_DUPFD_CLOEXEC, highest - 16) : -1;

        if (high >= 0)
        {
            ::close (fd);
            wakeFd = high;
        }
        else
        {
            wakeFd = fd;
        }
    }

    void registerOnMessageThread()
    {
        const std::lock_guard<std::mutex> guard (mutex);

        if (registration == nullptr)
            registration = new Registration (*this);
    }

    void runPending()
    {
        uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read (wakeFd, &count, sizeof (count));

        std::deque<std::function<void()>> toRun;
        {
            const std::lock_guard<std::mutex> guard (mutex);
            toRun.swap (pending);
        }

        for (auto& function : toRun)
            function();
    }

    int wakeFd = -1;
    std::mutex mutex;
    Registration* registration = nullptr;
    juce::MessageManager* registrationAskedOf = nullptr;
    std::deque<std::function<void()>> pending;
};

template <typename Function> bool postToMessageThread (Function&& function)
{
    std::function<void()> wrapped (std::forward<Function> (function));

    if (LateInRoundQueue::get().post (wrapped))
        return true;

    return juce::MessageManager::callAsync (std::move (wrapped));
}
#else
template <typename Function> bool postToMessageThread (Function&& function)
{
    return juce::MessageManager::callAsync (std::forward<Function> (function));
}
#endif
} // namespace

ScopedGiveUpFlag::ScopedGiveUpFlag (const std::atomic<bool>& flag) noexcept : previous (giveUpFlag)
{
    giveUpFlag = &flag;
}

ScopedGiveUpFlag::~ScopedGiveUpFlag()
{
    giveUpFlag = previous;
}

bool callOnMessageThread (std::function<void()> function)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr)
        return false;

    if (messageManager->isThisTheMessageThread())
    {
        function();
        return true;
    }

    if (shouldGiveUp (messageManager))
        return false;

    auto call = std::make_shared<PendingCall>();
    call->function = std::move (function);

    const auto posted = postToMessageThread (
        [call]
        {
            auto expected = CallState::pending;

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

    // The caller takes the exception out of the shared call, so the exception
    // object ends on this thread and not wherever the message loop happens
    // to drop the call's last reference.
    const auto finish = [&call]
    {
        if (call->failure != nullptr)
            std::rethrow_exception (std::exchange (call->failure, nullptr));

        return true;
    };

    for (;;)
    {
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
