#pragma once

#include "BlockResult.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

/*  audio.process's and audio.processTracks's replies, written as JSON bytes
    straight from the blocks' results: the same bytes the reply writer
    (ReplyJson.h) gives for the objects these replies always were, keys,
    order and numbers alike, without building those objects.
*/
namespace bridge::commands
{
// The error text of a block that did not run.
juce::String describeBlockError (const BlockError& error);
// The error text of a batch refused as a whole.
juce::String describeBatchError (const BatchError& error);

// {"ok": true, "audio", "channels", "samples"[, "midi"][, "faults"]
// [, "latencySamples"]} or {"ok": false, "error"}, starting at column indent.
void appendBlockReply (std::string& out, const BlockOutcome& block, int indent = 0);

// {"ok": true, "tracks": [each as appendBlockReply]} or {"ok": false, "error"}.
void appendBatchReply (std::string& out, const BatchOutcome& batch);

// A block's "faults": [{"slot", "error"}, ...] (never empty) at column indent.
void appendFaultList (std::string& out, const std::vector<SlotFault>& faults, int indent = 0);

// {"ok": false, "error": text} at column indent.
void appendErrorReply (std::string& out, const juce::String& text, int indent = 0);
} // namespace bridge::commands
