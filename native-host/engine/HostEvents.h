#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct PluginReport;

/*  What happens in the host that a client did not ask about: a plug-in or its
    editor moving a parameter, an insert's latency or parameter list changing,
    an insert stopping, an editor window shown or closed, a scan, the device.

    Every event gets the next sequence number (1, 2, ...). A reader keeps a
    cursor, the number of the last event it has seen, and asks for what came
    after it. The hub keeps the last `capacity` events (4096 by default) in a
    ring; a reader whose cursor lies before the ring's oldest event gets the
    events that are left, marked as lost (with how many), never a silent gap.

    Threads: post() may be called from any thread (the message thread for
    plug-in reports, request threads, a scan's thread). It holds the hub's
    own lock only to copy the event in and never waits for a reader; the
    wake functions of subscribers run after the lock is let go and must not
    block (write a wake-up byte, notify a condition). Nothing waits on the
    message thread while holding the hub's lock, and the hub takes no other
    lock while holding its own.

    Two ways to read:
    - wait(): a long poll for one caller (events.wait); returns as soon as
      an event after the cursor passes the filter, when the time is up, when
      giveUp says so (checked every few milliseconds) or the hub stops.
    - subscribe(): for a session that pushes events (the stream session):
      the hub calls the subscription's wake function, on the posting thread,
      after each event that passes its filter; the session then calls take()
      on its own thread, which returns everything after the subscription's
      own cursor (and moves it on), lost marker included. The subscription
      ends when its handle is destroyed; its wake function is not called
      after that.

    Echo: an event a client's own command caused (a parameter it set through
    insert.parameter.set, an editor it opened) carries that client's origin
    (non-zero); events of the plug-in, its editor or the user carry 0. A
    filter with a requester leaves out events of that origin unless it asks
    for echoes. All HTTP clients share bridgeOrigin; a stream session takes
    its own from newOrigin().
*/
namespace host_events
{
enum class Kind
{
    parameterChanged,
    gestureBegan,
    gestureEnded,
    latencyChanged,
    parametersChanged,
    insertStopped,
    editorOpened,
    editorClosed,
    scanStarted,
    scanProgress,
    scanFinished,
    deviceChanged
};

constexpr int kindCount = 12;

// The kind's name in the protocol ("parameter.changed", ...).
const char* nameOf (Kind kind) noexcept;
// The kind a name stands for, if any.
std::optional<Kind> kindNamed (const juce::String& name);

// Every kind's name, in Kind's order.
juce::StringArray allKindNames();

using Origin = std::uint64_t;
// Commands that come over HTTP: one origin for every such client.
constexpr Origin bridgeOrigin = 1;

struct Event
{
    std::uint64_t sequence = 0;
    Kind kind = Kind::parameterChanged;
    Origin origin = 0;

    // Inserts: the track and slot (slot -1 for events of no insert).
    juce::String trackId;
    int slot = -1;

    // parameter.*: the index, the normalised value and its shown text.
    int parameterIndex = -1;
    double value = 0.0;
    juce::String display;

    // insert.latencyChanged: the latency now.
    int latencySamples = 0;

    // insert.stopped: the stopped text; device.changed: the device's name;
    // scan.progress: the bundle now scanned.
    juce::String text;

    // scan.progress: bundles done of total; scan.finished: plug-ins found
    // (done) and bundles that failed (total).
    int done = 0;
    int total = 0;
};

struct Filter
{
    // Bit (1 << Kind) for each kind wanted.
    std::uint32_t kinds = (1u << kindCount) - 1u;
    // The reader's own origin (0: none) and whether it wants its own
    // changes back.
    Origin requester = 0;
    bool echo = false;

    bool accepts (const Event& event) const noexcept;
};

// What a read gives: the events after the cursor that pass the filter, the
// cursor to give next time (the last event looked at, passed or not), and
// how many events were lost before the oldest kept one (0: none).
struct Batch
{
    std::uint64_t cursor = 0;
    std::uint64_t lost = 0;
    std::vector<Event> events;
};

class EventHub
{
public:
    static constexpr std::size_t defaultCapacity = 4096;
    // At most this many events in one read; the cursor says where to go on.
    static constexpr std::size_t maxEventsPerRead = 512;

    explicit EventHub (std::size_t capacity = defaultCapacity);
    ~EventHub();

    // Any thread: gives the event the next sequence number and keeps it.
    // Returns that number.
    std::uint64_t post (Event event);

    // The number of the newest event, 0 before the first.
    std::uint64_t latest() const;

    // Without waiting: the events after cursor. A cursor beyond latest()
    // (from an earlier run of the host) reads as latest().
    Batch read (std::uint64_t cursor, const Filter& filter) const;

    // Waits up to timeoutMs for an event after cursor that passes the
    // filter, then reads as read() does. giveUp, when given, is asked every
    // few milliseconds (a request thread told to stop).
    Batch wait (std::uint64_t cursor, const Filter& filter, int timeoutMs,
                const std::function<bool()>& giveUp = {});

    // Wakes every wait and makes later ones return at once.
    void stop();
    bool isStopped() const;

    class Subscription
    {
    public:
        ~Subscription();

        // On the subscriber's thread: what came after its cursor.
        Batch take();

        Subscription (const Subscription&) = delete;
        Subscription& operator= (const Subscription&) = delete;

    private:
        friend class EventHub;
        Subscription (EventHub& hub, Filter filter, std::uint64_t cursor);

        EventHub& hub;
        const Filter filter;
        std::mutex cursorLock;
        std::uint64_t cursor;
    };

    // The wake function runs on posting threads (never under the hub's
    // lock, never after the handle is gone) and must not block. The hub
    // must outlive the handle. From the events after `cursor` (latest() for
    // new ones only).
    std::unique_ptr<Subscription> subscribe (Filter filter, std::uint64_t cursor, std::function<void()> wake);

    // A fresh origin for a client of its own (a stream session).
    Origin newOrigin();

private:
    Batch readLocked (std::uint64_t cursor, const Filter& filter) const;
    bool hasMatchLocked (std::uint64_t cursor, const Filter& filter) const;

    struct Subscriber
    {
        Subscription* subscription;
        std::function<void()> wake;
    };

    const std::size_t capacity;
    mutable std::mutex lock;
    std::condition_variable posted;
    // ring[(sequence - 1) % capacity] holds event `sequence` while it is
    // among the last `capacity`.
    std::vector<Event> ring;
    std::uint64_t newest = 0;
    bool stopped = false;
    std::vector<Subscriber> subscribers;
    // Held while wake functions run, so a subscription that ends waits for
    // a wake in progress and is never woken after.
    std::mutex wakeLock;
    Origin nextOrigin = bridgeOrigin + 1;

    JUCE_DECLARE_NON_COPYABLE (EventHub)
};
} // namespace host_events

namespace host_events
{
// The origin of changes the host makes on this thread right now: the one a
// ScopedOrigin set, else bridgeOrigin (every command is some client's).
Origin currentOrigin() noexcept;

// While it lives, changes made on this thread count as the given origin's
// (a stream session runs its commands under its own).
class ScopedOrigin
{
public:
    explicit ScopedOrigin (Origin origin) noexcept;
    ~ScopedOrigin();
    ScopedOrigin (const ScopedOrigin&) = delete;
    ScopedOrigin& operator= (const ScopedOrigin&) = delete;

private:
    Origin previous;
};
} // namespace host_events

namespace host_events
{
// Events built from what the engine's parts tell (pure).
Event fromReport (const PluginReport& report, const juce::String& trackId, int slot);
Event scanStarted();
Event scanProgress (const juce::String& bundle, int done, int total);
Event scanFinished (int plugins, int failed);
Event deviceChanged (const juce::String& name);
Event editorEvent (Kind kind, const juce::String& trackId, int slot, Origin origin);
} // namespace host_events
