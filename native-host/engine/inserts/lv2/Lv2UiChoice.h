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

    A plug-in with no such UI may still have one the LV2 UI program shows
    in a window of its own (Lv2UiProcess.h): the program is built for some
    toolkits (host types), and suil says how well each UI type goes into
    each. A UI that requires a feature the program does not grant (instance
    access, say: the plug-in is in another process) is passed over.
*/
namespace lv2_ui
{
struct UiOffer
{
    std::string uri;
    std::vector<std::string> types;
    std::vector<std::string> requiredFeatures;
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

struct ToolkitChoice
{
    // -1 when the UI program can show none of the UIs.
    int index = -1;
    std::string type;
    std::string hostType;
    unsigned quality = 0;
};

// How well a UI of this type goes into the host type, as suil_ui_supported
// answers.
using QualityIn = std::function<unsigned (const std::string& hostType, const std::string& uiType)>;

// The best (UI, host type) pair; among equals the plug-in's order, then the
// order of the host types.
ToolkitChoice chooseToolkitUi (const std::vector<UiOffer>& offers, const std::vector<std::string>& hostTypes,
                               const std::vector<std::string>& grantedFeatures, const QualityIn& quality);
} // namespace lv2_ui
