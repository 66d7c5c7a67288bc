// The framework's own X11 connection, apart from the rest of the editor:
// its X headers come with Xlib's macros.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "Lv2UiX11.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace lv2_ui
{
void syncFrameworkDisplay()
{
#if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();

    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xSync (windowSystem->getDisplay(), False);
#endif
}
} // namespace lv2_ui
