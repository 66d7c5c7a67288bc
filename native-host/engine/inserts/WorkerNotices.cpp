/*
 * Turns plug-in reports into JSON notices and back, and on the host delivers those that arrive to
 * each insert's sink. watch registers a socket with a single process-wide reader thread, which
 * polls the sockets, decodes one notice at a time and calls the sink set on the handle. The
 * reader's lock guards the list of sockets and each entry's lock guards its sink; the list lock is
 * not held while a sink runs. Entries are shared, so a socket stays open for a round in progress
 * even when its handle has gone.
 */
#include "WorkerNotices.h"

#include "WorkerProtocol.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace worker_notices
{
namespace
{
// In PluginReport::Kind's order; a worker never sends "stopped".
const char* const noticeNames[] = {"parameterChanged",  "gestureBegan", "gestureEnded", "latencyChanged",
                                   "parametersChanged", "editorOpened", "editorClosed"};

// Notices are small; anything larger is not one.
constexpr int noticeWaitMs = 100;
// How long the reader sleeps between looks at a changed set of sockets.
constexpr int pollSliceMs = 50;
// Bounds that decode cuts or clamps to, so a receiver never sees a larger text or number.
constexpr int maxDisplayLength = 1024;
constexpr int maxIndex = 1 << 20;
constexpr int maxLatency = 1 << 20;

// One worker's socket and where its notices go.
struct Watched
{
    // Set before the entry reaches the reader and not changed afterwards, so it is read without
    // the lock, which covers only the sink.
    workerplatform::Descriptor socket;
    std::mutex lock;
    PluginReportSink sink;
};

// The one thread that reads every notice socket of this process.
class Reader
{
public:
    static Reader& get()
    {
        static Reader reader;
        return reader;
    }

    void add (std::shared_ptr<Watched> watched)
    {
        {
            const std::lock_guard<std::mutex> held (lock);
            channels.push_back (std::move (watched));

            // Tested under the lock, so two first calls cannot start two threads. Once started,
            // the thread runs on even when the list empties.
            if (!thread.joinable())
                thread = std::thread ([this] { run(); });
        }

        // Matters only while the reader sleeps on an empty list; otherwise the new socket joins at
        // the next round.
        changed.notify_all();
    }

    void remove (const std::shared_ptr<Watched>& watched)
    {
        const std::lock_guard<std::mutex> held (lock);
        // Removing an entry twice is harmless, which happens when the reader dropped it first and
        // its handle is destroyed later. A round already copied may still read the socket once
        // more.
        channels.erase (std::remove (channels.begin(), channels.end(), watched), channels.end());
    }

    ~Reader()
    {
        {
            // Set under the lock so the reader cannot miss it between testing its condition and
            // going to sleep. The lock is released before the join, because run needs it to see
            // the flag.
            const std::lock_guard<std::mutex> held (lock);
            quitting = true;
        }

        changed.notify_all();

        if (thread.joinable())
            thread.join();
    }

private:
    Reader() = default;

    void run()
    {
        std::vector<std::shared_ptr<Watched>> round;
        std::vector<int> sockets, ready;

        for (;;)
        {
            {
                std::unique_lock<std::mutex> held (lock);
                // No isolated inserts: sleep until one comes.
                changed.wait (held, [this] { return quitting || !channels.empty(); });

                if (quitting)
                    return;

                // Working on a copy lets add and remove go ahead while this thread polls or a sink
                // runs.
                round = channels;
            }

            sockets.clear();

            for (const auto& watched : round)
                sockets.push_back (watched->socket.get());

            // Takes one notice per ready socket in a round, so a worker with many waiting does not
            // hold up the others.
            if (workerplatform::waitReadable (sockets, pollSliceMs, ready))
                for (const auto& watched : round)
                    if (std::find (ready.begin(), ready.end(), watched->socket.get()) != ready.end())
                        readOne (watched);

            // Without this, the copies would keep removed sockets open while the thread waits on
            // an empty list.
            round.clear();
        }
    }

    void readOne (const std::shared_ptr<Watched>& watched)
    {
        std::string bytes;
        int received = 0;
        const auto transfer =
            workerplatform::receiveMessage (watched->socket.get(), bytes, nullptr, 0, received, noticeWaitMs);
        const auto message =
            transfer == workerplatform::Transfer::done ? workerprotocol::decode (bytes) : std::nullopt;
        const auto report = message.has_value() ? decode (*message) : std::nullopt;

        if (!report.has_value())
        {
            // A worker gone or talking nonsense: its socket is read no more
            // (the insert's next call finds out what happened).
            remove (watched);
            return;
        }

        // The sink runs under this lock, which is how setSink can promise no later call. A sink
        // must therefore not call setSink on its own channel or destroy it: the mutex is not
        // recursive and the thread would wait for itself.
        const std::lock_guard<std::mutex> held (watched->lock);

        if (watched->sink)
            watched->sink (*report);
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Watched>> channels;
    bool quitting = false;
    std::thread thread;
};

class WatchedChannel : public Channel
{
public:
    explicit WatchedChannel (std::shared_ptr<Watched> w) : watched (std::move (w)) {}

    ~WatchedChannel() override
    {
        // Clearing the sink first waits out a call in progress; a round that still holds the entry
        // then finds no sink and drops its notice.
        setSink ({});
        Reader::get().remove (watched);
    }

    void setSink (PluginReportSink sink) override
    {
        // Waits for a notice being handed over right now.
        const std::lock_guard<std::mutex> held (watched->lock);
        watched->sink = std::move (sink);
    }

private:
    std::shared_ptr<Watched> watched;
};
} // namespace

juce::var encode (const PluginReport& report)
{
    auto* object = new juce::DynamicObject();
    // The kind indexes the table directly, so it must not be stopped, whose value 7 is one past
    // the seven names.
    object->setProperty ("notice", noticeNames[(int)report.kind]);
    object->setProperty ("origin", (juce::int64)report.origin);

    switch (report.kind)
    {
    case PluginReport::Kind::parameterChanged:
        object->setProperty ("value", workerprotocol::exactDouble (report.value));
        object->setProperty ("display", report.display);
        object->setProperty ("index", report.index);
        break;
    case PluginReport::Kind::gestureBegan:
    case PluginReport::Kind::gestureEnded:
        object->setProperty ("index", report.index);
        break;
    case PluginReport::Kind::latencyChanged:
        object->setProperty ("latency", report.latencySamples);
        break;
    case PluginReport::Kind::parametersChanged:
    case PluginReport::Kind::editorOpened:
    case PluginReport::Kind::editorClosed:
    case PluginReport::Kind::stopped:
        break;
    }

    return juce::var (object);
}

std::optional<PluginReport> decode (const juce::var& message)
{
    // A message that is not an object, or has no such property, gives an empty name, which matches
    // nothing.
    const auto name = message["notice"].toString();
    const auto* found = std::find_if (std::begin (noticeNames), std::end (noticeNames),
                                      [&name] (const char* known) { return name == known; });

    if (found == std::end (noticeNames))
        return std::nullopt;

    PluginReport report;
    report.kind = (PluginReport::Kind) (found - std::begin (noticeNames));
    // The origin travels as a signed number; a negative one becomes 0, the plug-in's own.
    report.origin = (std::uint64_t)std::max ((juce::int64)0, (juce::int64)message["origin"]);
    // A missing property reads as 0, so kinds that carry no index arrive with 0 here, not the
    // struct's default of -1.
    report.index = juce::jlimit (-1, maxIndex, (int)message["index"]);
    report.latencySamples = juce::jlimit (0, maxLatency, (int)message["latency"]);

    if (report.kind == PluginReport::Kind::parameterChanged)
    {
        const auto value = workerprotocol::readExactDouble (message["value"]);
        // jlimit lets NaN through, since every comparison with it is false, so finiteness is
        // tested first.
        report.value = std::isfinite (value) ? juce::jlimit (0.0, 1.0, value) : 0.0;
        report.display = message["display"].toString().substring (0, maxDisplayLength);
    }

    return report;
}

std::unique_ptr<Channel> watch (workerplatform::Descriptor socket)
{
    auto watched = std::make_shared<Watched>();
    watched->socket = std::move (socket);
    // Reading starts here, before the caller can set a sink; a notice that arrives in between is
    // read and dropped.
    Reader::get().add (watched);
    return std::make_unique<WatchedChannel> (watched);
}
} // namespace worker_notices
