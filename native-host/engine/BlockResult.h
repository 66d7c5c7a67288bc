#pragma once

#include "BlockParameters.h"
#include "MidiEvents.h"
#include "Outcome.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

// What one block of one track gives back, and what a batch of them does.

// Why a block did not run.
enum class BlockStatus
{
    invalidBlock,      // no track, a channel or frame count or rate out of range
    invalidBase64,     // the audio is not base64
    wrongSize,         // the audio holds receivedBytes, the block needs expectedBytes
    invalidMidi,       // detail: the events' reader's words
    invalidTransport,  // detail: the play head's reader's words
    invalidParameters, // detail: the changes' reader's words, unless change is set
    shuttingDown,
    pluginFailed,     // the plug-in threw; detail: what it threw
    sidechainRefused, // the fed slot (sidechainSlot) holds no insert, or its plug-in takes no side-chain
};

// A parameter change the chain cannot take.
enum class ChangeFault
{
    noInsert,   // its slot holds no insert
    noParameter // the insert has no such parameter
};

struct BlockError
{
    BlockError (BlockStatus s, juce::String text = {}) : status (s), detail (std::move (text)) {}

    BlockStatus status = BlockStatus::invalidBlock;
    juce::String detail;
    std::size_t receivedBytes = 0, expectedBytes = 0;
    // invalidParameters found against the chain: the first change it cannot
    // take, and why.
    std::optional<block_parameters::Change> change;
    ChangeFault changeFault = ChangeFault::noInsert;
    // sidechainRefused: the slot, and whether it holds an insert at all.
    int sidechainSlot = -1;
    bool sidechainSlotEmpty = false;
};

// A slot whose plug-in has stopped passed the block through untouched.
struct SlotFault
{
    int slot = 0;
    juce::String text; // the plug-in's stopped text
};

struct BlockOutput
{
    int channels = 0;
    int samples = 0;
    // The processed block, channels x samples.
    juce::AudioBuffer<float> buffer;
    // Events a plug-in of the chain wrote, when a MIDI producer ran and wrote
    // some (the client's own events never come back).
    bool hasMidi = false;
    midi_events::Events midi;
    std::vector<SlotFault> faults;
    // The chain's latency as the block started, when the batch compensated.
    std::optional<int> latencySamples;
};

using BlockOutcome = Outcome<BlockOutput, BlockError>;

// Why a whole batch was refused.
enum class BatchStatus
{
    tooManyTracks,          // more than limit
    trackNamedTwice,        // trackId appears more than once
    invalidSidechain,       // trackId's "sidechain" is no {"slot", "fromTrack"}
    sidechainSourceMissing, // trackId's side-chain source (sourceTrack) is not in the batch
    sidechainCycle          // trackId feeds its own side-chain, directly or through others
};

struct BatchError
{
    BatchError (BatchStatus s, int limitOfTracks, juce::String track = {})
        : status (s), limit (limitOfTracks), trackId (std::move (track))
    {
    }

    BatchStatus status = BatchStatus::tooManyTracks;
    int limit = 0;
    juce::String trackId;
    juce::String sourceTrack;
};

// Per track, in the requests' order.
using BatchOutcome = Outcome<std::vector<BlockOutcome>, BatchError>;
