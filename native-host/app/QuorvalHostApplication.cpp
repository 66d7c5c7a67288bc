#include "QuorvalHostApplication.h"

#include "TimerSlack.h"

QuorvalHostApplication::~QuorvalHostApplication()
{
    window.reset();
    bridge.reset();
}

void QuorvalHostApplication::initialise (const juce::String&)
{
    relaxTimerWakeups(); // before any thread of the host or its plug-ins starts
    const auto audioError = engine.startAudio();

    bridge = std::make_unique<NativeBridgeServer> (engine, bridgePort);
    const auto bridgeStarted = bridge->start();

    window = std::make_unique<HostWindow> (engine);

    if (!bridgeStarted)
        juce::AlertWindow::showMessageBoxAsync (
            juce::MessageBoxIconType::WarningIcon, "Quorval bridge",
            "Port 32145 is already in use. Close the other native host and try again.");

    if (audioError.isNotEmpty())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Audio device",
                                                audioError);
}

void QuorvalHostApplication::shutdown()
{
    bridge.reset();
    window.reset();
}
