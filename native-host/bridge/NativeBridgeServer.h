#pragma once

#include <juce_core/juce_core.h>

#include <memory>

class PluginHostEngine;

/*  The host's only door to its client: an HTTP/1.1 server on 127.0.0.1 that
    takes one JSON command per connection, checks it, runs it on the engine and
    writes one JSON reply before closing. Everything runs on this one thread:
    it reads the connections that are sending at the same time, each within
    its own time limits, answers their requests one at a time, in the order
    they became complete, and sends each reply as its peer takes it, within
    one deadline for the whole reply, so a peer that sends or reads slowly,
    or not at all, holds no one else.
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

    // Connections read or answered at once; a new one beyond these pushes
    // out the oldest that has not sent a complete header (then one already
    // answered, then one without the token), never one whose header carries
    // the token nor a reply being sent; when none may go, the new one is
    // closed.
    static constexpr int maxConnectionsBeingRead = 64;

    // The dispatcher: one row per command name.
    juce::var handleCommand (const juce::String& command, const juce::var& payload);

    // The folders plugin.scan searches; the client cannot choose them.
    juce::FileSearchPath getDefaultPluginFolders() const;

private:
    // Judges a request as read (complete: all its declared bytes arrived),
    // runs its command, and gives the whole HTTP response.
    juce::MemoryBlock respondTo (const char* request, size_t size, bool complete);

    PluginHostEngine& engine;
    int port;
    juce::String accessToken;
    std::unique_ptr<juce::StreamingSocket> listener;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NativeBridgeServer)
};
