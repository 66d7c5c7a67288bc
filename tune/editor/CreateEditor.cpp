/*
 * Creates the editor window and ties it to this processor.
 */
#include "../processor/QuorvalTuneProcessor.h"
#include "QuorvalTuneEditor.h"

juce::AudioProcessorEditor* QuorvalTuneProcessor::createEditor()
{
    return new QuorvalTuneEditor (*this);
}
