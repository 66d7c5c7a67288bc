#pragma once

#include "../processor/QuorvalTuneProcessor.h"
#include "TuneEditorLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The Quorval Tune window: preset, key and scale selectors, five knobs, the
// detected-pitch read-out and a decorative keyboard. Every control except the
// preset selector is bound to a parameter, so the editor keeps no values of its
// own and can come and go while the processor runs.
class QuorvalTuneEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit QuorvalTuneEditor (QuorvalTuneProcessor&);
    ~QuorvalTuneEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void timerCallback() override;

    // Names of the factory presets, in the order of the processor's preset table.
    static const std::array<const char*, 5> factoryPresetNames;

private:
    std::array<juce::Slider*, 5> knobsInOrder() noexcept;

    QuorvalTuneProcessor& tuneProcessor;

    // Before the controls: they draw with it until they are gone.
    TuneEditorLookAndFeel lookAndFeel;

    juce::ComboBox presetBox;
    juce::ComboBox keyBox;
    juce::ComboBox scaleBox;
    juce::Slider retuneSlider;
    juce::Slider humanizeSlider;
    juce::Slider vibratoSlider;
    juce::Slider amountSlider;
    juce::Slider mixSlider;
    juce::Label pitchReadout;

    // Declared after the controls so they go before the controls they are bound to.
    juce::OwnedArray<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> keyAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> scaleAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvalTuneEditor)
};
