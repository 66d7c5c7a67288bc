#pragma once

#include "IdleWakeups.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace idlewakeups
{
// Gives the framework's timer thread the idle or the busy slack (see
// IdleWakeups.h) and watches the process's windows for input.
// One per process, made and deleted on the message thread after the
// framework's message manager exists.
class IdleWakeupControl : private juce::Timer, private juce::MouseListener, private juce::KeyListener
{
public:
    IdleWakeupControl();
    ~IdleWakeupControl() override;

private:
    void timerCallback() override;
    void watchNewWindows();
    bool anyKeepAwakeWindowShowing() const;

    void mouseMove (const juce::MouseEvent&) override { noteActivity(); }
    void mouseEnter (const juce::MouseEvent&) override { noteActivity(); }
    void mouseExit (const juce::MouseEvent&) override { noteActivity(); }
    void mouseDown (const juce::MouseEvent&) override { noteActivity(); }
    void mouseDrag (const juce::MouseEvent&) override { noteActivity(); }
    void mouseUp (const juce::MouseEvent&) override { noteActivity(); }
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { noteActivity(); }
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;
    bool keyStateChanged (bool, juce::Component*) override;

    std::vector<juce::Component::SafePointer<juce::Component>> watchedWindows;
    bool searchedForTimerThread = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IdleWakeupControl)
};
} // namespace idlewakeups
