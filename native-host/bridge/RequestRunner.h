#pragma once

#include "BridgeRequest.h"
#include "RequestOrder.h"
#include "Sockets.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

/*  The bridge's request threads: a fixed number of them run the judged
    requests of every connection, each as soon as RequestOrder lets it, and
    hand each finished response back to the bridge's poll loop, which sends
    it. The poll loop is woken when a response is ready: on Linux through a
    descriptor it polls with its sockets; on Windows it polls with a short
    time-out while requests are out.

    The threads are juce::Threads, so a stop request reaches their calls to
    the message thread and a batch's helpers as it reached the bridge thread:
    they give up as before. Requests not started when the runner stops never
    run.
*/
class RequestRunner
{
public:
    // Runs a request and gives its response; it may send the start of it on
    // the request's socket (as given to add) itself, telling how many bytes
    // it sent.
    using Respond =
        std::function<juce::MemoryBlock (bridge::Judgement&, const os::Socket& socket, std::size_t& sent)>;

    struct Finished
    {
        std::uint64_t connection = 0;
        juce::MemoryBlock response;
        std::size_t sent = 0;
    };

    RequestRunner (int threadCount, Respond respond);
    ~RequestRunner();

    // Starts the threads (once).
    void start();

    // A judged request for a connection, ordered by the keys (orderKeysOf).
    // The socket stays the caller's and must stay open until the request's
    // response is taken. `own` answers it instead of the runner's Respond when
    // given (a stream session's messages, whose replies go to the session).
    void add (std::uint64_t connection, const os::Socket& socket, bridge::Judgement judgement,
              std::vector<std::string> keys, Respond own = {});

    // The responses finished since the last call, with their connections.
    std::vector<Finished> takeFinished();

    // Requests queued or running.
    bool isBusy();

    // Signalled while finished responses wait (where it cannot be polled,
    // the caller polls with a short time-out while isBusy()).
    const os::WakeSignal& getWakeSignal() const noexcept { return wakeSignal; }

    // Asks every thread to stop, drops the requests not started and waits
    // for those running (each ends within its own deadlines or gives up).
    void stop();

    // The keys a request is ordered by: its track, every track of a batch,
    // and one shared by the commands that use the audio device.
    static std::vector<std::string> orderKeysOf (const juce::String& command, const juce::var& payload);

private:
    class Worker;
    struct Job
    {
        std::uint64_t connection = 0;
        const os::Socket* socket = nullptr;
        bridge::Judgement judgement;
        Respond own;
    };

    void finished (RequestOrder::Ticket ticket, Finished result);
    void wake();

    const int threadCount;
    const Respond respond;
    std::vector<std::unique_ptr<Worker>> workers;
    os::WakeSignal wakeSignal;

    std::mutex mutex;
    std::condition_variable ready;
    RequestOrder order;
    RequestOrder::Ticket lastTicket = 0;
    std::map<RequestOrder::Ticket, std::unique_ptr<Job>> held; // waiting for their turn
    std::deque<std::pair<RequestOrder::Ticket, std::unique_ptr<Job>>> runnable;
    std::vector<Finished> done;
    int running = 0;
    bool stopping = false;
};
