#pragma once

#include "HostWindow.h"
#include "NativeBridgeServer.h"
#include "PluginHostEngine.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The native host process: owns the engine, the bridge server and the status
// window, brings them up in order and reports start-up failures.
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

    static constexpr int bridgePort = 32145;

private:
    PluginHostEngine engine;
    std::unique_ptr<NativeBridgeServer> bridge;
    std::unique_ptr<HostWindow> window;
};
