#pragma once

#if JUCE_PLUGINHOST_LV2
#include "Lv2UiTarget.h"

#include <juce_gui_extra/juce_gui_extra.h>
#include <lv2/data-access/data-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <suil/suil.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

/*  A plug-in's own LV2 UI as a JUCE editor, where it goes into an X11
    window. The UI is chosen among the plug-in's UIs by what suil can show
    in an X11 parent (Lv2UiChoice.h) and instantiated through suil into a
    native X11 window that is this editor's child. URIs reach suil and the
    UI as plain C strings, '#' and all.

    The UI gets URID map and unmap, its parent window, resize both ways,
    instance and data access, the idle interface, port map, and options (the
    sample rate and our update rate). A timer on the message thread drives
    the UI's idle call and hands it the control values that changed; it also
    makes the UI again when the target makes its instance again.

    Message thread only, like every Lv2UiTarget call.
*/
namespace lv2_ui
{
// Whether the plug-in has a UI this editor can show.
bool createsEmbeddedEditor (Lv2UiTarget& target);

// Whether the plug-in has a UI this editor or the LV2 UI program can show.
bool hasSupportedUi (Lv2UiTarget& target);

// The editor, or nullptr when the plug-in has no UI that can be shown or
// the UI fails to start. A GTK or Qt UI gets none: it opens in a window of
// its own instead (Lv2UiTarget::showEditorInOwnWindow).
juce::AudioProcessorEditor* createEditor (Lv2UiTarget& target);

class Lv2UiEditor final : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit Lv2UiEditor (Lv2UiTarget& target);
    ~Lv2UiEditor() override;

    // Whether the UI is running (it may fail to instantiate).
    bool isShowingUi() const { return instance != nullptr; }

    // The UI's own X11 window, or 0.
    unsigned long getUiWindow() const;

    // The target's instance generation the running UI was made for.
    int getUiGeneration() const { return generation; }

    void resized() override;

    static constexpr int idleHz = 30;

private:
    void timerCallback() override;
    bool makeUi();
    void dropUi();
    void sendChangedControls();

    static void writePort (SuilController, uint32_t port, uint32_t size, uint32_t protocol,
                           const void* buffer);
    static uint32_t portIndex (SuilController, const char* symbol);
    static int requestSize (LV2UI_Feature_Handle, int width, int height);

    Lv2UiTarget& target;
    juce::XEmbedComponent embed{true, true};

    SuilHost* host = nullptr;
    SuilInstance* instance = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    const LV2UI_Resize* uiResize = nullptr;
    int generation = 0;
    bool sizeFromUi = false;
    bool inUiRequest = false;

    // What the UI holds pointers to while it runs.
    LV2UI_Resize hostResize{};
    LV2_Extension_Data_Feature dataAccess{};
    float sampleRate = 0.0f;
    float updateRate = (float)idleHz;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureStore;
    std::vector<const LV2_Feature*> features;

    std::map<uint32_t, float> sentValues;
    std::vector<std::pair<uint32_t, float>> readValues;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Lv2UiEditor)
};
} // namespace lv2_ui
#endif
