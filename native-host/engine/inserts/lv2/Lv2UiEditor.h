#pragma once

#if JUCE_PLUGINHOST_LV2
#include "Lv2UiTarget.h"

namespace lv2_ui
{
// Whether the plug-in has a UI this host can show.
bool hasSupportedUi (Lv2UiTarget& target);

// The plug-in's own UI in an editor, or nullptr.
juce::AudioProcessorEditor* createEditor (Lv2UiTarget& target);
} // namespace lv2_ui
#endif
