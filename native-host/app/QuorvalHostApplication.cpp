/*
 * Brings the host up in a fixed order, audio, then bridge, then window, and takes it down again. A
 * failed audio device or bridge doesn't stop the start: the outcome is kept in a local, printed,
 * and shown again as an alert if there is a display. Quit requests from the window, the system or
 * a signal all end in shutdown(), which prints one reason and then releases what uses the engine
 * while the engine still exists.
 */
#include "QuorvalHostApplication.h"

#include "AccessToken.h"
#include "EditorWindows.h"
#include "StartupLines.h"

#include <cstdlib>

QuorvalHostApplication::~QuorvalHostApplication()
{
    // By member order idleWakeups, declared last, would go first; these resets keep it until the
    // window and bridge are gone. After shutdown() all three are already empty and nothing happens
    // here.
    window.reset();
    bridge.reset();
    idleWakeups.reset();
}

void QuorvalHostApplication::initialise (const juce::String&)
{
    idleWakeups = std::make_unique<idlewakeups::IdleWakeupControl>();
    const auto hasDisplay = isDisplayAvailable();
    const auto audioError = engine.startAudio();

    // A token that is too short to guess at, or read from a file others may
    // change, would let others drive the host: the bridge then stays closed,
    // as it does when the port is taken.
    const auto tokenProblem = bridge::findTokenProblem();
    bridge = std::make_unique<NativeBridgeServer> (engine, bridgePort);
    // A refused token short-circuits start(), so bridgeStarted is false for that reason too; the
    // code below therefore tests tokenProblem first, before it blames the port.
    const auto bridgeStarted = tokenProblem.isEmpty() && bridge->start();

    const auto hostInfo = engine.getHostInfo();
    startup_lines::print (startup_lines::displayLine (hasDisplay));
    startup_lines::print (startup_lines::audioLine (
        audioError, hostInfo.deviceName.isNotEmpty() ? hostInfo.deviceName : juce::String ("none"),
        hostInfo.sampleRate, hostInfo.blockSize));
    if (tokenProblem.isNotEmpty())
    {
        startup_lines::print (startup_lines::tokenRefusedLine (tokenProblem));
        startup_lines::print (startup_lines::bridgeNotStartedLine());
    }
    else
    {
        startup_lines::print (startup_lines::tokenLine (startup_lines::findTokenOrigin()));
        startup_lines::print (startup_lines::bridgeLine (bridgeStarted, bridgePort));
    }

    if (!hasDisplay)
        return;

    window = std::make_unique<HostWindow> (engine);
    window->onCloseRequested = [this]
    {
        // The window calls this before systemRequestedQuit(), which then finds a reason set and
        // leaves it alone.
        if (quitReason.isEmpty())
            quitReason = "the status window was closed";
    };

    if (tokenProblem.isNotEmpty())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Quorval bridge",
                                                startup_lines::tokenRefusedAlert (tokenProblem));
    else if (!bridgeStarted)
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Quorval bridge",
                                                startup_lines::portInUseText);

    if (audioError.isNotEmpty())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Audio device",
                                                audioError);
}

void QuorvalHostApplication::onQuitSignal (int signalNumber)
{
    // On the watcher's thread: posting the quit message is all it does, as the
    // window's close button does on the message thread.
    auto expected = 0;
    // The exchange succeeds only while the value is 0, so with signals 2 and then 15 the 2 stays.
    // The text is made later, in shutdown(), because quitReason is not for this thread.
    quitSignal.compare_exchange_strong (expected, signalNumber);
    juce::JUCEApplicationBase::quit();
}

void QuorvalHostApplication::systemRequestedQuit()
{
    if (quitReason.isEmpty())
        quitReason = "the system asked the host to quit";

    quit();
}

void QuorvalHostApplication::shutdown()
{
    if (const auto signalNumber = quitSignal.load(); signalNumber != 0)
        quitReason = juce::String ("received ") + QuitSignalWatcher::describeSignal (signalNumber);

    startup_lines::print (
        startup_lines::quitLine (quitReason.isNotEmpty() ? quitReason : juce::String ("asked to quit")));

    bridge.reset();
    window.reset();
    idleWakeups.reset();
}
