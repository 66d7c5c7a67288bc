#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace channel_sets
{
// The layouts a track of this many channels asks a plug-in's main buses
// for, in order: JUCE's canonical set (mono, stereo, LCR, quad, 5.0 to 7.1,
// else discrete), then discrete channels, then the ambisonic order that has
// exactly this many (4, 9, 16). One and two channels ask for mono and
// stereo alone.
std::vector<juce::AudioChannelSet> forTrack (int channels);
} // namespace channel_sets
