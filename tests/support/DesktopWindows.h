#pragma once

#include <juce_core/juce_core.h>

// Looking at windows on the X server (through xdotool and xwininfo), for
// tests that start a real program and check what it shows.
namespace testing_support
{
// Runs a command and returns what it printed on standard output.
juce::String runCommand (const juce::StringArray& args, int timeoutMs = 10000);

// Ids of visible top-level windows whose title matches the pattern exactly;
// with a process id, only that process's windows (_NET_WM_PID), so windows
// of programs other tests run on the same X server are not counted.
juce::StringArray findWindows (const juce::String& title, int pid = -1);

bool waitForWindow (const juce::String& title, int timeoutMs, int pid = -1);

struct Geometry
{
    int x = 0, y = 0, width = 0, height = 0;
};

Geometry windowGeometry (const juce::String& id);

// A digest of what the window shows, taken from the screen with the window
// raised above every other.
juce::String pictureOfWindow (const juce::String& id);
} // namespace testing_support
