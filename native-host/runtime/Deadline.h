#pragma once

#include <chrono>
#include <climits>
#include <cstdint>

/*  Time limits for waits, on the monotonic clock in 64 bits. The framework's
    millisecond counter is 32 bits wide and wraps every 49.7 days of uptime:
    a deadline taken as "counter + timeout" just before the wrap lies below
    the counter and has passed at once. Every deadline the host, its workers
    and its scanners keep is one of these.
*/
class Deadline
{
public:
    using Clock = std::chrono::steady_clock;

    // timeoutMs from now; a negative time-out has passed already.
    static Deadline in (int timeoutMs) noexcept
    {
        return Deadline (Clock::now() + std::chrono::milliseconds (timeoutMs < 0 ? 0 : timeoutMs));
    }

    bool hasPassed() const noexcept { return Clock::now() >= end; }

    // Whole milliseconds left, rounded up (a wait for them does not end a
    // moment early), 0 once passed.
    int remainingMs() const noexcept
    {
        const auto left = end - Clock::now();

        if (left <= Clock::duration::zero())
            return 0;

        const auto ms = std::chrono::ceil<std::chrono::milliseconds> (left).count();
        return ms > INT_MAX ? INT_MAX : (int)ms;
    }

    // The monotonic clock in milliseconds, for measuring durations.
    static std::int64_t nowMs() noexcept
    {
        return std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now().time_since_epoch())
            .count();
    }

private:
    explicit Deadline (Clock::time_point when) noexcept : end (when) {}

    Clock::time_point end;
};
