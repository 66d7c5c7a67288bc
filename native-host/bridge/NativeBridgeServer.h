#pragma once

#include "BridgeRequest.h"
#include "CommandReply.h"
#include "Sockets.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

class PluginHostEngine;
class RequestRunner;

namespace stream
{
struct StreamRequest;
}

/*  The host's only door to its client: an HTTP/1.1 server on 127.0.0.1 that
    takes one JSON command per connection, checks it, runs it on the engine and
    writes one JSON reply before closing. This thread reads the connections
    that are sending at the same time, each within its own time limits, judges
    each request once it is complete and hands it to the request threads
    (RequestRunner), which run the commands of different tracks side by side
    and those of one track in the order they became complete. It sends each
    reply as its peer takes it, within one deadline for the whole reply, so a
    peer that sends or reads slowly, or not at all, and a command that takes
    long, hold no one else.
*/
class NativeBridgeServer : public juce::Thread
{
public:
    // Loads the access token; opens no socket and starts no thread.
    NativeBridgeServer (PluginHostEngine& engine, int port);
    ~NativeBridgeServer() override;

    // Listens on 127.0.0.1:port and starts the thread; false when the port
    // cannot be opened.
    bool start();

    // The port actually bound (useful when constructed with port 0), or -1.
    int getBoundPort() const;

    void run() override;

    // Connections read, run or answered at once; a new one beyond these
    // pushes out the oldest that has not sent a complete header (then one
    // already answered, then one without the token), never one whose header
    // carries the token, nor a request being run, nor a reply being sent;
    // when none may go, the new one is closed.
    static constexpr int maxConnectionsBeingRead = 64;

    // Stream sessions open at once; one more is refused (503).
    static constexpr int maxStreamSessions = 32;

    // Requests run at once, whatever the number of clients.
    static constexpr int requestThreadCount = 8;

    // The dispatcher: one row per command name.
    bridge::commands::Reply handleCommand (const juce::String& command, const juce::var& payload);

    // The folders plugin.scan searches; the client cannot choose them.
    juce::FileSearchPath getDefaultPluginFolders() const;

private:
    // Runs a judged request's command (on a request thread) and gives the
    // whole HTTP response.
    juce::MemoryBlock respondTo (bridge::Judgement& judgement);

    // The command's reply; a command that throws gets an error reply.
    bridge::commands::Reply replyTo (const bridge::Judgement& judgement);

    // A stream message's reply frame: its command's reply, or for an audio
    // block the processed samples as they are.
    std::string streamReplyTo (const stream::StreamRequest& request, const bridge::Judgement& judgement);

    PluginHostEngine& engine;
    int port;
    juce::String accessToken;
    std::vector<std::string> allowedOrigins; // pages that may use the bridge
    os::Socket listener;
    std::unique_ptr<RequestRunner> runner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NativeBridgeServer)
};
