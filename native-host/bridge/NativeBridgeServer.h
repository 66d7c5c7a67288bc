#pragma once

#include <juce_core/juce_core.h>

#include <memory>

class PluginHostEngine;

/*  The host's only door to its client: an HTTP/1.1 server on 127.0.0.1 that
    takes one JSON command per connection, checks it, runs it on the engine and
    writes one JSON reply before closing. Everything runs on this one thread,
    one connection after the other.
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

    // The dispatcher: one row per command name.
    juce::var handleCommand (const juce::String& command, const juce::var& payload);

    // The folders plugin.scan searches; the client cannot choose them.
    juce::FileSearchPath getDefaultPluginFolders() const;

private:
    void handleConnection (std::unique_ptr<juce::StreamingSocket> connection);

    PluginHostEngine& engine;
    int port;
    juce::String accessToken;
    std::unique_ptr<juce::StreamingSocket> listener;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NativeBridgeServer)
};
