#pragma once

#include "BridgeClient.h"
#include "HostProcess.h"

#include <memory>

// The real host executable (this build's) as a child process on its fixed
// port, with a home of its own whose ~/.vst3 holds this build's Quorval Tune.
// The port is the one every host uses, so on a shared machine run the
// benchmark in a network namespace of its own:
//   unshare -n bash -c 'ip link set lo up; xvfb-run -a <benchmark>'
namespace bench_support
{
class BenchHost
{
public:
    static constexpr int port = 32145;

    BenchHost();
    ~BenchHost();

    // Starts the host (by default this build's; another build's host with
    // its worker beside it, for a comparison) and waits until it accepts
    // connections; the error text, empty on success.
    juce::String start (const juce::String& executable = QUORVAL_HOST_EXECUTABLE);

    int getPid() const;

    testing_support::HttpReply post (const juce::String& command,
                                     const juce::var& payload = juce::var (new juce::DynamicObject()));

    const juce::String& getToken() const;

    // A complete request for the host, with its token.
    juce::String buildRequest (const juce::String& body) const;

    // Scans, then puts Quorval Tune into slot 0 of the track; the error text,
    // empty on success.
    // isolation: "none" (in the host) or "process" (in a worker process).
    juce::String addTuneInsert (const juce::String& trackId, const juce::String& isolation = "none");

    // Ends the host (SIGKILL) and waits for it.
    void stop();

private:
    testing_support::TempFolder temp;
    std::unique_ptr<testing_support::HostProcess> host;
};
} // namespace bench_support
