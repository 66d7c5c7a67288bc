#include "../processor/QuorvalTuneProcessor.h"

juce::AudioProcessorEditor* QuorvalTuneProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}
