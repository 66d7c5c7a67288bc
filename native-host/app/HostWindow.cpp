#include "HostWindow.h"

#include "PluginHostEngine.h"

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

HostWindow::~HostWindow() = default;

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
    const auto found = engine.scanPlugins (getWindowScanFolders());
    statusLabel.setText (makeFoundText (found.size()), juce::dontSendNotification);
}
