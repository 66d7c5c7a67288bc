#pragma once

#include "dsp/TuneSignalPath.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The Quorval Tune audio processor: parameters, buses and saved state around
// the plain-array signal path in TuneSignalPath.
class QuorvalTuneProcessor : public juce::AudioProcessor
{
public:
    QuorvalTuneProcessor();
    ~QuorvalTuneProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Writes one row of the factory preset table into "retune", "humanize",
    // "vibrato", "amount" and "mix"; the index is clamped to 0..4.
    void applyFactoryPreset (int index);

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    bool hasEditor() const override;
    juce::AudioProcessorEditor* createEditor() override; // defined in tune/editor/CreateEditor.cpp

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;

    // The pitch of the most recent processed block as a fractional MIDI note,
    // -1 when it had none. Written once per block by the audio thread.
    std::atomic<float> detectedNote{-1.0f};

    // Read-only views of the signal path's state, for tests and the editor.
    float getSmoothedRatio() const noexcept { return signalPath.smoothedRatio; }
    const quorval::tune::TuneSignalPath& getSignalPath() const noexcept { return signalPath; }

private:
    quorval::tune::TuneSettings readSettings() const noexcept;

    quorval::tune::TuneSignalPath signalPath;

    std::atomic<float>* keyValue = nullptr;
    std::atomic<float>* scaleValue = nullptr;
    std::atomic<float>* retuneValue = nullptr;
    std::atomic<float>* humanizeValue = nullptr;
    std::atomic<float>* vibratoValue = nullptr;
    std::atomic<float>* amountValue = nullptr;
    std::atomic<float>* mixValue = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvalTuneProcessor)
};
