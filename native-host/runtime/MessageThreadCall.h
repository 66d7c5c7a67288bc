#pragma once

#include <atomic>
#include <functional>

/*  Runs a function on JUCE's message thread and waits for it.

    On the message thread the function runs at once. From any other thread it
    is handed to the message loop (on Linux woken after every other ready
    descriptor of a loop round, so a function that deletes a plug-in editor
    never runs before that plug-in's callbacks already due in the round) and
    the caller waits in short slices. The wait gives up, returning false, when the calling
    juce::Thread has been asked to exit, when the message loop has been told
    to quit, or when there is no message manager: a function given up on before
    it started never runs; one that has started is always waited for, so the
    references it captured stay valid while it runs.

    Returns true when the function ran to completion. An exception thrown by
    the function is thrown again on the calling thread.
*/
bool callOnMessageThread (std::function<void()> function);

// While it lives, calls made on this thread also give up once the flag is
// true: for threads that work for a juce::Thread (a pool's helpers), whose
// stop request they cannot see themselves.
class ScopedGiveUpFlag
{
public:
    explicit ScopedGiveUpFlag (const std::atomic<bool>& flag) noexcept;
    ~ScopedGiveUpFlag();

    ScopedGiveUpFlag (const ScopedGiveUpFlag&) = delete;
    ScopedGiveUpFlag& operator= (const ScopedGiveUpFlag&) = delete;

private:
    const std::atomic<bool>* previous;
};
