/*
 * Sends one window a WM_DELETE_WINDOW client message over an X connection opened and closed within
 * the call.
 */
#include "Lv2UiX11Requests.h"

#include <X11/Xlib.h>

namespace lv2_ui_test
{
bool requestClose (unsigned long window)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window)window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    // True means only that the event was converted and sent, not that the window has closed, so
    // callers must wait for that.
    const auto sent = XSendEvent (display, (Window)window, False, NoEventMask, &event) != 0;
    XSync (display, False);
    XCloseDisplay (display);
    return sent;
}
} // namespace lv2_ui_test
