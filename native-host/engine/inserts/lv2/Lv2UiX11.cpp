/*
 * Asks the X server for a window's size over a short-lived connection, and takes a failed request
 * to mean that the window does not exist. Without a display both queries return false.
 */
#include "Lv2UiX11.h"

#include <X11/Xlib.h>

namespace lv2_ui
{
namespace
{
// A missing window is an answer here, not a fault for JUCE's handler.
int ignoreErrors (Display*, XErrorEvent*)
{
    return 0;
}

template <typename Function> bool withDisplay (Function&& function)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    XSync (display, False);
    // Xlib's error handler is shared by the whole process, so the previous one is put back. The
    // sync before that brings in errors still on their way.
    const auto previous = XSetErrorHandler (ignoreErrors);
    const bool result = function (display);
    XSync (display, False);
    XSetErrorHandler (previous);
    XCloseDisplay (display);
    return result;
}
} // namespace

bool readWindowSize (unsigned long window, int& width, int& height)
{
    return withDisplay (
        [&] (Display* display)
        {
            XWindowAttributes attributes;

            if (window == 0 || XGetWindowAttributes (display, (Window)window, &attributes) == 0)
                return false;

            width = attributes.width;
            height = attributes.height;
            return true;
        });
}

bool windowExists (unsigned long window)
{
    int width = 0, height = 0;
    return readWindowSize (window, width, height);
}
} // namespace lv2_ui
