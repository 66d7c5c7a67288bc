#include "Lv2UiEditor.h"

#if JUCE_PLUGINHOST_LV2
// Until the suil-based editor lands, no LV2 plug-in shows a window of its own.
namespace lv2_ui
{
bool hasSupportedUi (Lv2UiTarget&)
{
    return false;
}

juce::AudioProcessorEditor* createEditor (Lv2UiTarget&)
{
    return nullptr;
}
} // namespace lv2_ui
#endif
