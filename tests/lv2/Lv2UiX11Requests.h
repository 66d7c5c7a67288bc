#pragma once

// What a user does to a window, sent to the X server as a window manager or
// the keyboard would (apart from the test's JUCE code: Xlib's macros clash
// with JUCE's names).
namespace lv2_ui_test
{
// The close button: WM_DELETE_WINDOW to the window's client.
bool requestClose (unsigned long window);
} // namespace lv2_ui_test
