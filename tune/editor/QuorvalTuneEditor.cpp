/*
 * Builds the plug-in window, binds its controls to the processor's parameters and paints the
 * panel, captions and keyboard around them. Positions come from the layout functions as plain
 * boxes, which small helpers here convert to JUCE rectangles for resized() and paint(). One fixed
 * knob order ties together the slider members, their captions and parameter IDs, and their layout
 * boxes. The detected pitch travels the other way: a timer polls the processor's atomic note and
 * turns it into label text.
 */
#include "QuorvalTuneEditor.h"

#include "PitchReadoutText.h"
#include "TuneEditorLayout.h"

namespace
{
const juce::Colour windowBackground{0xFF090A0C};
const juce::Colour panelTopLeft{0xFF30110A};
const juce::Colour panelBottomRight{0xFF08090B};
const juce::Colour titleColour{0xFFFF532F};
const juce::Colour captionColour{0xFFA3A7AD};
const juce::Colour whiteKeyFill{0xFFE7E5DF};
const juce::Colour whiteKeyOutline{0xFF585858};
const juce::Colour blackKeyFill{0xFF17191C};
const juce::Colour readoutColour{0xFFFF9A45};

// Position carries the meaning in both lists: the attachments translate a parameter value to an
// item index, so reordering names would relabel existing settings.
const char* const keyNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
const char* const scaleNames[] = {"Chromatic",        "Major",           "Minor", "Harmonic Minor",
                                  "Major Pentatonic", "Minor Pentatonic"};

struct KnobSpec
{
    const char* parameterId;
    const char* caption;
};

// Entry i describes the slider at index i of knobsInOrder(), so the two must be reordered
// together. Each parameterId has to match an ID in the processor's parameter layout.
const std::array<KnobSpec, 5> knobSpecs{{{"retune", "RETUNE SPEED"},
                                         {"humanize", "HUMANIZE"},
                                         {"vibrato", "NATURAL VIBRATO"},
                                         {"amount", "CORRECTION"},
                                         {"mix", "MIX"}}};

juce::Rectangle<int> toRectangle (const LayoutBox& box)
{
    return {box.x, box.y, box.width, box.height};
}

juce::Rectangle<float> toRectangle (const KeyShape& key)
{
    return {key.x, key.y, key.width, key.height};
}

LayoutBox toLayoutBox (juce::Rectangle<int> r)
{
    return {r.getX(), r.getY(), r.getWidth(), r.getHeight()};
}

// N is deduced from the array, so a list can grow without a separate count. Item IDs start at 1
// because ComboBox reserves 0 for "nothing selected": "C" gets 1 and "B" gets 12.
template <size_t N> void addItems (juce::ComboBox& box, const char* const (&names)[N])
{
    for (size_t i = 0; i < N; ++i)
        box.addItem (names[i], (int)i + 1);
}
} // namespace

const std::array<const char*, 5> QuorvalTuneEditor::factoryPresetNames{
    "Natural Correction", "Modern Vocal", "Hard Tune", "Smooth Vocal", "Gentle Polish"};

QuorvalTuneEditor::QuorvalTuneEditor (QuorvalTuneProcessor& p)
    : juce::AudioProcessorEditor (p), tuneProcessor (p)
{
    // The children inherit it, so every text in the window uses the embedded typeface.
    setLookAndFeel (&lookAndFeel);
    // This calls resized() at once, before the children are added. That works because the controls
    // are already constructed members and keep the bounds they are given.
    setSize (760, 480);
    setResizable (true, true);
    setResizeLimits (650, 420, 1100, 700);

    // The first preset is only shown: selecting it before the callback exists
    // keeps an opened editor from overwriting the project's values.
    for (size_t i = 0; i < factoryPresetNames.size(); ++i)
        presetBox.addItem (factoryPresetNames[i], (int)i + 1);
    presetBox.setSelectedId (1, juce::dontSendNotification);
    // The item index is zero-based, unlike the item ID, so it serves directly as the preset's row:
    // "Hard Tune" has ID 3 and passes 2.
    presetBox.onChange = [this] { tuneProcessor.applyFactoryPreset (presetBox.getSelectedItemIndex()); };
    addAndMakeVisible (presetBox);

    addItems (keyBox, keyNames);
    addItems (scaleBox, scaleNames);
    addAndMakeVisible (keyBox);
    addAndMakeVisible (scaleBox);

    auto& state = tuneProcessor.parameters;
    // Attachments push the parameter's current value into the box as they are created, choosing an
    // item by index, so both boxes must already hold their items.
    keyAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, "key", keyBox);
    scaleAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, "scale", scaleBox);

    const auto knobs = knobsInOrder();
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        auto& knob = *knobs[i];
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 76, 20);
        // The component name doubles as the caption text, which paint() reads back with getName().
        knob.setName (knobSpecs[i].caption);
        addAndMakeVisible (knob);
        // The OwnedArray takes ownership of the raw pointer. The attachment also gives the slider
        // its range from the parameter, which is why none is set here.
        sliderAttachments.add (
            new juce::AudioProcessorValueTreeState::SliderAttachment (state, knobSpecs[i].parameterId, knob));
    }

    pitchReadout.setJustificationType (juce::Justification::centred);
    pitchReadout.setColour (juce::Label::textColourId, readoutColour);
    addAndMakeVisible (pitchReadout);

    startTimerHz (15);
}

QuorvalTuneEditor::~QuorvalTuneEditor()
{
    // The editor's base class outlives the lookAndFeel member, so the pointer to it has to be
    // dropped before members are destroyed.
    setLookAndFeel (nullptr);
}

std::array<juce::Slider*, 5> QuorvalTuneEditor::knobsInOrder() noexcept
{
    return {&retuneSlider, &humanizeSlider, &vibratoSlider, &amountSlider, &mixSlider};
}

void QuorvalTuneEditor::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    g.fillAll (windowBackground);

    g.setGradientFill (
        juce::ColourGradient (panelTopLeft, 0.0f, 0.0f, panelBottomRight, (float)w, (float)h, false));
    // An 8 px margin on each side makes the panel 744 x 464 in a 760 x 480 window; jmax keeps a
    // tiny window from giving a negative size.
    g.fillRoundedRectangle (8.0f, 8.0f, (float)juce::jmax (0, w - 16), (float)juce::jmax (0, h - 16), 12.0f);

    const auto titleFont = lookAndFeel.embeddedFont (29.0f, true);
    g.setColour (titleColour);
    g.setFont (titleFont);
    g.drawText ("QUORVAL TUNE", juce::Rectangle<int> (24, 18, 300, 38), juce::Justification::left, true);

    g.setColour (captionColour);
    g.setFont (titleFont.withHeight (12.0f));
    g.drawText ("MONOPHONIC VOCAL PITCH PROCESSOR", juce::Rectangle<int> (25, 53, 310, 20),
                juce::Justification::left, true);

    const auto keyboard = computeKeyboardLayout (w);
    for (const auto& key : keyboard.whiteKeys)
    {
        g.setColour (whiteKeyFill);
        g.fillRoundedRectangle (toRectangle (key), 3.0f);
        g.setColour (whiteKeyOutline);
        g.drawRoundedRectangle (toRectangle (key), 3.0f, 1.0f);
    }

    // Black keys overlap the white ones, so they are filled in a second pass, after every white
    // key is drawn.
    g.setColour (blackKeyFill);
    for (const auto& key : keyboard.blackKeys)
        g.fillRoundedRectangle (toRectangle (key), 3.0f);

    g.setColour (captionColour);
    g.setFont (titleFont.withHeight (11.0f));
    // Captions lie outside the knobs' own bounds, so the editor draws them, deriving each box from
    // where resized() last put the knob.
    for (auto* knob : knobsInOrder())
        g.drawText (knob->getName(), toRectangle (captionBoxFor (toLayoutBox (knob->getBounds()))),
                    juce::Justification::centred, true);
}

void QuorvalTuneEditor::resized()
{
    const auto layout = computeTuneEditorLayout (getWidth());
    presetBox.setBounds (toRectangle (layout.presetBox));
    keyBox.setBounds (toRectangle (layout.keyBox));
    scaleBox.setBounds (toRectangle (layout.scaleBox));
    pitchReadout.setBounds (toRectangle (layout.pitchReadout));

    const auto knobs = knobsInOrder();
    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i]->setBounds (toRectangle (layout.knobs[i]));
}

void QuorvalTuneEditor::timerCallback()
{
    // Label::setText repaints only when the text differs from what it shows.
    const float note = tuneProcessor.detectedNote.load();
    // A note of -1, meaning no pitch, goes to the formatter like any other value. The result is
    // decoded explicitly as UTF-8, since a plain char pointer would be taken as ASCII.
    pitchReadout.setText (juce::String::fromUTF8 (formatPitchReadout (note).c_str()),
                          juce::dontSendNotification);
}
