/*
 * Runs judged requests on a fixed set of threads. add asks the order whether a request may start
 * and files it as runnable or held; a worker takes the oldest runnable one, answers it outside the
 * lock and passes the result to finished, which queues it for takeFinished, releases followers and
 * wakes the poll loop. One mutex guards the order, both job stores, the results and the counters.
 */
#include "RequestRunner.h"

#include "PayloadReaders.h"

class RequestRunner::Worker : public juce::Thread
{
public:
    explicit Worker (RequestRunner& r) : juce::Thread ("Quorval request"), runner (r) {}

    void run() override
    {
        for (;;)
        {
            RequestOrder::Ticket ticket = 0;
            std::unique_ptr<Job> job;

            {
                std::unique_lock<std::mutex> guard (runner.mutex);
                runner.ready.wait (guard, [&] { return runner.stopping || !runner.runnable.empty(); });

                // Tested before the queue, so a stopping runner starts nothing more even if a job
                // is runnable.
                if (runner.stopping)
                    return;

                ticket = runner.runnable.front().first;
                job = std::move (runner.runnable.front().second);
                runner.runnable.pop_front();
            }

            Finished result;
            result.connection = job->connection;
            // This may refer to a function inside the job, so it must not be called once the job
            // is reset.
            const auto& respond = job->own ? job->own : runner.respond;
            result.response = respond (job->judgement, *job->socket, result.sent);
            job.reset(); // the payload goes before the next request on its track runs
            runner.finished (ticket, std::move (result));
        }
    }

private:
    RequestRunner& runner;
};

RequestRunner::RequestRunner (int threads, Respond r) : threadCount (threads), respond (std::move (r)) {}

RequestRunner::~RequestRunner()
{
    stop();
}

void RequestRunner::start()
{
    if (!workers.empty())
        return;

    for (int i = 0; i < threadCount; ++i)
    {
        workers.push_back (std::make_unique<Worker> (*this));
        workers.back()->startThread();
    }
}

void RequestRunner::add (std::uint64_t connection, const os::Socket& socket, bridge::Judgement judgement,
                         std::vector<std::string> keys, Respond own)
{
    auto job = std::make_unique<Job>();
    job->connection = connection;
    job->socket = &socket;
    job->judgement = std::move (judgement);
    job->own = std::move (own);

    {
        const std::lock_guard<std::mutex> guard (mutex);

        // A request added after stop is dropped without a response.
        if (stopping)
            return;

        // The ticket is drawn under the same lock that queues it, so every queue holds its tickets
        // in rising order.
        const auto ticket = ++lastTicket;
        // Counted from here rather than from the start of the work, so isBusy also covers requests
        // that are still held.
        ++running;

        if (order.add (ticket, std::move (keys)))
            runnable.emplace_back (ticket, std::move (job));
        else
            held.emplace (ticket, std::move (job));
    }

    ready.notify_one();
}

void RequestRunner::finished (RequestOrder::Ticket ticket, Finished result)
{
    size_t released = 0;

    {
        const std::lock_guard<std::mutex> guard (mutex);
        // The count falls and the result appears under one lock: isBusy cannot see a moment with
        // neither.
        --running;
        done.push_back (std::move (result));

        for (const auto next : order.finish (ticket))
        {
            auto found = held.find (next);
            runnable.emplace_back (next, std::move (found->second));
            held.erase (found);
            ++released;
        }
    }

    for (size_t i = 0; i < released; ++i)
        ready.notify_one();

    wake();
}

void RequestRunner::wake()
{
    wakeSignal.signal();
}

std::vector<RequestRunner::Finished> RequestRunner::takeFinished()
{
    // The signal is cleared before the results are taken. The other way round, a result finished
    // in between would lose its wake-up and stay in the list unnoticed.
    wakeSignal.take();
    std::vector<Finished> taken;
    const std::lock_guard<std::mutex> guard (mutex);
    taken.swap (done);
    return taken;
}

bool RequestRunner::isBusy()
{
    const std::lock_guard<std::mutex> guard (mutex);
    return running > 0 || !done.empty();
}

void RequestRunner::stop()
{
    // Asked first, so that a thread waiting for the message thread gives up.
    for (auto& worker : workers)
        worker->signalThreadShouldExit();

    decltype (held) dropped;
    decltype (runnable) droppedRunnable;

    {
        // Setting the flag under the mutex keeps a worker that has just tested it from missing the
        // notification below.
        const std::lock_guard<std::mutex> guard (mutex);
        stopping = true;
        dropped.swap (held);
        droppedRunnable.swap (runnable);
    }

    ready.notify_all();

    for (auto& worker : workers)
        worker->waitForThreadToExit (-1);

    workers.clear();
}

std::vector<std::string> RequestRunner::orderKeysOf (const juce::String& command, const juce::var& payload)
{
    if (command == "events.wait")
        return {};
    if (command == "host.hello" || command.startsWith ("device."))
        return {"device"};

    const auto trackKey = [] (const juce::String& id) { return "track " + id.toStdString(); };

    if (command == "audio.processTracks")
    {
        std::vector<std::string> keys;

        // A missing or non-array "tracks" gives a null pointer here, hence no keys. Tracks "a" and
        // "b" give "track a" and "track b", so the batch queues behind an earlier single request
        // on "a".
        if (auto* entries = payload["tracks"].getArray())
            for (const auto& entry : *entries)
                if (entry.isObject())
                    keys.push_back (trackKey (readString (entry, "trackId")));

        return keys;
    }

    if (payload.isObject() && payload.hasProperty ("trackId"))
        return {trackKey (readString (payload, "trackId"))};

    return {};
}
