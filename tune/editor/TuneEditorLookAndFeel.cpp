/*
 * Replaces the framework's fonts with two typefaces loaded from memory, one regular and one bold.
 * Each override asks LookAndFeel_V4 for its usual font and passes it to embeddedFont(), which
 * keeps the size and weight but swaps the face.
 */
#include "TuneEditorLookAndFeel.h"

#include "QuorvalTuneFonts.h"

TuneEditorLookAndFeel::TuneEditorLookAndFeel()
    : regular (juce::Typeface::createSystemTypefaceFor (QuorvalTuneFonts::DejaVuSans_ttf,
                                                        (size_t)QuorvalTuneFonts::DejaVuSans_ttfSize)),
      bold (juce::Typeface::createSystemTypefaceFor (QuorvalTuneFonts::DejaVuSansBold_ttf,
                                                     (size_t)QuorvalTuneFonts::DejaVuSansBold_ttfSize))
{
}

juce::Font TuneEditorLookAndFeel::embeddedFont (float height, bool isBold) const
{
    // Built from the typeface itself: changing the style afterwards would send
    // the font back to the system lookup, so the weight picks the face here.
    return juce::Font (isBold ? bold : regular).withHeight (height);
}

// Italic is not carried over, since only a regular and a bold face are loaded. Scale, kerning and
// underline are copied separately because the font built from the typeface starts with defaults.
juce::Font TuneEditorLookAndFeel::embeddedFont (const juce::Font& like) const
{
    auto font = embeddedFont (like.getHeight(), like.isBold());
    font.setHorizontalScale (like.getHorizontalScale());
    font.setExtraKerningFactor (like.getExtraKerningFactor());
    font.setUnderline (like.isUnderlined());
    return font;
}

juce::Font TuneEditorLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // The qualified call reaches the base version; an unqualified one would call this override
    // again without end. The same holds for the overrides below.
    return embeddedFont (LookAndFeel_V4::getComboBoxFont (box));
}

juce::Font TuneEditorLookAndFeel::getLabelFont (juce::Label& label)
{
    return embeddedFont (LookAndFeel_V4::getLabelFont (label));
}

juce::Font TuneEditorLookAndFeel::getPopupMenuFont()
{
    return embeddedFont (LookAndFeel_V4::getPopupMenuFont());
}

juce::Font TuneEditorLookAndFeel::getSliderPopupFont (juce::Slider& slider)
{
    return embeddedFont (LookAndFeel_V4::getSliderPopupFont (slider));
}

juce::Font TuneEditorLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    return embeddedFont (LookAndFeel_V4::getTextButtonFont (button, buttonHeight));
}

juce::Font TuneEditorLookAndFeel::getAlertWindowMessageFont()
{
    return embeddedFont (LookAndFeel_V4::getAlertWindowMessageFont());
}
