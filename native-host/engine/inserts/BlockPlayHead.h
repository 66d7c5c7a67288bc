#pragma once

#include "BlockTransport.h"

#include <juce_audio_basics/juce_audio_basics.h>

// The play head a plug-in gets for one block: the position the client gave
// that block, or none.
class BlockPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return position; }

    static PositionInfo toPositionInfo (const block_transport::Transport& transport)
    {
        PositionInfo info;
        info.setBpm (transport.bpm);
        info.setTimeSignature (TimeSignature{transport.numerator, transport.denominator});
        info.setIsPlaying (transport.playing);
        info.setTimeInSamples (transport.positionSamples);
        info.setTimeInSeconds (transport.timeInSeconds);
        info.setPpqPosition (transport.ppqPosition);
        info.setPpqPositionOfLastBarStart (transport.barStartPpq);
        return info;
    }

    juce::Optional<PositionInfo> position;
};
