#include "HostWindow.h"

#include "IdleWakeups.h"
#include "PluginHostEngine.h"

// Runs one scan off the message thread, so that the window and every editor
// stay responsive meanwhile, and hands the count back through the message
// loop.
class HostWindow::ScanThread : public juce::Thread
{
public:
    ScanThread (HostWindow& window, PluginHostEngine& e, juce::FileSearchPath foldersToScan)
        : juce::Thread ("Quorval scan"), owner (&window), engine (e), folders (std::move (foldersToScan))
    {
    }

    // The scan gives up soon after it is asked to (it kills its scanner); the
    // limit is only a backstop.
    ~ScanThread() override { stopThread (stopTimeoutMs); }

    void run() override
    {
        const auto count = (int)engine.scanPlugins (folders).plugins.size();

        if (threadShouldExit())
            return;

        juce::MessageManager::callAsync (
            [window = owner, count]
            {
                if (auto* w = window.getComponent())
                    w->showScanResult (count);
            });
    }

private:
    static constexpr int stopTimeoutMs = 10000;

    // Made on the message thread, read here only to be handed back there.
    const juce::Component::SafePointer<HostWindow> owner;
    PluginHostEngine& engine;
    const juce::FileSearchPath folders;
};

HostWindow::HostWindow (PluginHostEngine& e)
    : juce::DocumentWindow ("Quorval Native Host", juce::Colour (0xff0d0b10),
                            juce::DocumentWindow::allButtons, true),
      engine (e)
{
    auto content = std::make_unique<juce::Component>();
    content->setSize (620, 360);

    statusLabel.setText (juce::String::fromUTF8 ("Native audio host starting\xe2\x80\xa6"),
                         juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, juce::Colour (0xffffffff));
    content->addAndMakeVisible (statusLabel);
    statusLabel.setBounds (24, 20, 560, 50);

    scanButton.setButtonText ("Scan standard VST3 folders");
    content->addAndMakeVisible (scanButton);
    scanButton.setBounds (24, 90, 260, 36);
    scanButton.onClick = [this] { scanStandardFolders(); };

    setContentOwned (content.release(), true);
    centreWithSize (620, 360);
    setVisible (true);
}

HostWindow::~HostWindow()
{
    // Before the engine it scans with goes.
    scanThread.reset();
}

void HostWindow::closeButtonPressed()
{
    if (onCloseRequested)
        onCloseRequested();

    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

juce::FileSearchPath HostWindow::getWindowScanFolders()
{
    juce::FileSearchPath folders;
#if JUCE_WINDOWS
    folders.add (juce::File ("C:\\Program Files\\Common Files\\VST3"));
    folders.add (
        juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("VST3"));
#else
    folders.add (juce::File ("/usr/lib/vst3"));
    folders.add (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3"));
#endif
    return folders;
}

juce::String HostWindow::makeFoundText (int count)
{
    return "Found " + juce::String (count) + " VST3 plug-ins. Quorval bridge is ready.";
}

void HostWindow::scanStandardFolders()
{
    if (scanning)
        return;

    scanning = true;
    scanButton.setEnabled (false);
    // The previous scan's thread has already handed back its result; it only
    // has to finish returning.
    scanThread.reset();
    scanThread = std::make_unique<ScanThread> (*this, engine, getWindowScanFolders());
    scanThread->startThread();
}

void HostWindow::showScanResult (int count)
{
    idlewakeups::noteActivity(); // the result shows at once, not at an idle pace
    statusLabel.setText (makeFoundText (count), juce::dontSendNotification);
    scanButton.setEnabled (true);
    scanning = false;
}
