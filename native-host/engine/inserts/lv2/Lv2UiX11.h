#pragma once

// Kept apart from JUCE's headers: Xlib's macros clash with JUCE's names.
namespace lv2_ui
{
// The size of an X11 window, read through a connection of its own; false
// when there is no such window.
bool readWindowSize (unsigned long window, int& width, int& height);

// Whether an X11 window with this id exists.
bool windowExists (unsigned long window);
} // namespace lv2_ui
