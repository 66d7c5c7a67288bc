#pragma once

#include "HostWindow.h"
#include "IdleWakeupControl.h"
#include "NativeBridgeServer.h"
#include "PluginHostEngine.h"
#include "QuitSignals.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

// The native host process: owns the engine, the bridge server and the status
// window, brings them up in order and reports start-up failures. Without a
// display it runs without the window and alerts; their texts go to standard
// error, where the start-up lines always go.
class QuorvalHostApplication : public juce::JUCEApplication
{
public:
    QuorvalHostApplication() = default;
    ~QuorvalHostApplication() override;

    const juce::String getApplicationName() override { return "Quorval Native Host"; }
    const juce::String getApplicationVersion() override { return "0.3.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    static constexpr int bridgePort = 32145;

private:
    // Destroyed last: SIGTERM and SIGINT keep quitting cleanly until the
    // engine is gone.
    QuitSignalWatcher quitSignals{[] (int signalNumber) { onQuitSignal (signalNumber); }};

    PluginHostEngine engine;
    std::unique_ptr<NativeBridgeServer> bridge;
    std::unique_ptr<HostWindow> window;
    std::unique_ptr<idlewakeups::IdleWakeupControl> idleWakeups;

    // Why the host quits, for the last start-up line; the first reason wins.
    juce::String quitReason;

    static void onQuitSignal (int signalNumber);
    static inline std::atomic<int> quitSignal{0};
};
