#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The default look and feel with every font taken from the typeface compiled
// into the plug-in, so the editor reads the same whatever fonts the machine
// has (a system font lookup picks a different face once, say, Liberation Sans
// is installed). Colours and shapes stay the framework's defaults.
class TuneEditorLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TuneEditorLookAndFeel();

    // The embedded face of the same height and weight as the given font.
    juce::Font embeddedFont (const juce::Font& like) const;
    juce::Font embeddedFont (float height, bool bold) const;

    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Font getLabelFont (juce::Label&) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getSliderPopupFont (juce::Slider&) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    juce::Font getAlertWindowMessageFont() override;

private:
    juce::Typeface::Ptr regular, bold;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TuneEditorLookAndFeel)
};
