#pragma once

#include <functional>
#include <string>
#include <vector>

/*  Which of a plug-in's LV2 UIs the editor shows. A UI names one or more
    widget types (X11UI, GtkUI, Gtk3UI, Qt5UI, ...); the editor's window is
    an X11 one, so a type counts only where suil can put it into an X11
    parent. Its answer (suil_ui_supported) is 0 for no, 1 for a native
    embedding and higher for ever rougher wrapping: the best one wins, and
    among equals the plug-in's own order.
*/
namespace lv2_ui
{
struct UiOffer
{
    std::string uri;
    std::vector<std::string> types;
};

struct UiChoice
{
    // -1 when no UI can be shown.
    int index = -1;
    std::string type;
    unsigned quality = 0;
};

// How well a UI of this type goes into an X11 parent, as suil_ui_supported
// answers with X11UI as the host type.
using QualityInX11 = std::function<unsigned (const std::string& uiType)>;

UiChoice chooseUi (const std::vector<UiOffer>& offers, const QualityInX11& qualityInX11);
} // namespace lv2_ui
