/*
 * Writes block and batch replies by appending to one string, with no object tree in between. A
 * batch reply nests block replies by passing them a deeper indent, and both turn to
 * appendErrorReply, with a text from the describe functions, when their outcome is a failure. Each
 * function expects the caller to have placed the cursor: it writes its opening bracket where the
 * string ends and uses indent only for the lines that follow.
 */
#include "AudioReplies.h"

#include "PcmCodec.h"
#include "ReplyJson.h"

namespace bridge::commands
{
namespace
{
// Line ending and indent step are part of the reply's bytes, which have to match the reply
// writer's.
constexpr const char* newLine = "\r\n";
constexpr int indentSize = 2;

// Ends the previous member, if there is one, and opens the next on its own line. The key is
// written as it is, without escaping, so it must be plain text that needs none.
void startKey (std::string& out, int indent, const char* key, bool first)
{
    if (!first)
        out += ",";

    out += newLine;
    out.append ((size_t)indent, ' ');
    out += '"';
    out += key;
    out += "\": ";
}

void endObject (std::string& out, int indent)
{
    out += newLine;
    out.append ((size_t)indent, ' ');
    out += '}';
}

// For text that can hold anything, such as a plug-in's message or a track id: quotes and control
// characters have to be escaped to keep the reply valid JSON.
void appendText (std::string& out, const juce::String& text)
{
    out += '"';
    appendJsonText (out, text);
    out += '"';
}

} // namespace

// With indent 2, as in a single block's reply, the braces stand at column 4, the keys at column 6
// and the closing bracket at column 2.
void appendFaultList (std::string& out, const std::vector<SlotFault>& faults, int indent)
{
    // Never empty here: an empty list is left out of the reply.
    out += '[';
    out += newLine;

    for (size_t i = 0; i < faults.size(); ++i)
    {
        const auto inner = indent + indentSize;
        out.append ((size_t)inner, ' ');
        out += '{';
        startKey (out, inner + indentSize, "slot", true);
        out += std::to_string (faults[i].slot);
        startKey (out, inner + indentSize, "error", false);
        appendText (out, faults[i].text);
        endObject (out, inner);

        if (i + 1 < faults.size())
            out += ",";

        out += newLine;
    }

    out.append ((size_t)indent, ' ');
    out += ']';
}

juce::String describeBlockError (const BlockError& error)
{
    // There is no default case, so a compiler that checks enum switches can point out a status
    // added later without a text.
    switch (error.status)
    {
    case BlockStatus::invalidBlock:
        return "Invalid realtime audio block.";
    case BlockStatus::invalidBase64:
        return "Invalid realtime PCM base64.";
    case BlockStatus::wrongSize:
        return pcm::makeSizeMessage (error.receivedBytes, error.expectedBytes);
    case BlockStatus::invalidParameters:
        // A fault tied to one parameter change names its place, for example "slot 3 holds no
        // insert"; without a change, the detail text has to explain it.
        if (error.change.has_value())
        {
            const auto slot = juce::String (error.change->slot);
            return block_parameters::describe (*error.change, error.changeFault == ChangeFault::noInsert
                                                                  ? "slot " + slot + " holds no insert"
                                                                  : "the insert in slot " + slot +
                                                                        " has no parameter \"" +
                                                                        error.change->parameter + "\"");
        }

        return error.detail;
    case BlockStatus::shuttingDown:
        return "The host is shutting down.";
    case BlockStatus::sidechainRefused:
        return "Invalid \"sidechain\": " +
               (error.sidechainSlotEmpty ? "slot " + juce::String (error.sidechainSlot) + " holds no insert."
                                         : "the plug-in in slot " + juce::String (error.sidechainSlot) +
                                               " takes no side-chain input.");
    // These carry their explanation in the detail text, returned below.
    case BlockStatus::invalidMidi:
    case BlockStatus::invalidTransport:
    case BlockStatus::pluginFailed:
        break;
    }

    return error.detail;
}

juce::String describeBatchError (const BatchError& error)
{
    switch (error.status)
    {
    case BatchStatus::tooManyTracks:
        return "Too many tracks: audio.processTracks takes at most " + juce::String (error.limit) + ".";
    case BatchStatus::invalidSidechain:
        return "Invalid \"sidechain\" of track \"" + error.trackId +
               "\": use {\"slot\": 0 to 7, \"fromTrack\": another track of this request}.";
    case BatchStatus::sidechainSourceMissing:
        return "Track \"" + error.trackId + "\" takes its side-chain from \"" + error.sourceTrack +
               "\", which is not in this request.";
    case BatchStatus::sidechainCycle:
        return "The side-chain of track \"" + error.trackId +
               "\" comes back to it: a track cannot feed itself, directly or through others.";
    // Leaves the switch for the text at the end, which also gives the function a result on every
    // path.
    case BatchStatus::trackNamedTwice:
        break;
    }

    return "Track \"" + error.trackId + "\" appears more than once: a track takes one block per request.";
}

void appendErrorReply (std::string& out, const juce::String& text, int indent)
{
    out += '{';
    startKey (out, indent + indentSize, "ok", true);
    out += "false";
    startKey (out, indent + indentSize, "error", false);
    appendText (out, text);
    endObject (out, indent);
}

void appendBlockReply (std::string& out, const BlockOutcome& block, int indent)
{
    // A failed block has no audio or other result members to read, so the error reply is the whole
    // object.
    if (!block.ok())
    {
        appendErrorReply (out, describeBlockError (block.error()), indent);
        return;
    }

    const auto& result = block.value();
    const auto inner = indent + indentSize;
    out += '{';
    startKey (out, inner, "ok", true);
    out += "true";
    startKey (out, inner, "audio", false);

    // The base64 goes straight from the samples into the reply.
    const auto encoded = pcm::encodedSize ((size_t)result.channels * (size_t)result.samples * 4);
    // The size is computed in size_t, four bytes a sample: 2 channels of 512 samples are 4096
    // bytes before encoding.
    out += '"';
    const auto at = out.size();
    // Growing the string can move its storage, so the position is kept as an offset and the
    // pointer is taken only after the resize. The encoder then has to fill exactly this gap.
    out.resize (at + encoded);
    pcm::encodeInterleavedBase64 (result.buffer.getArrayOfReadPointers(), result.channels, result.samples,
                                  out.data() + at);
    out += '"';

    startKey (out, inner, "channels", false);
    out += std::to_string (result.channels);
    startKey (out, inner, "samples", false);
    out += std::to_string (result.samples);

    if (result.hasMidi)
    {
        // Rare, and a shape of its own: the MIDI reader's JSON form.
        startKey (out, inner, "midi", false);
        appendReplyJson (out, midi_events::toJson (result.midi), inner);
    }

    // Faults of single slots do not fail the block: "ok" stays true and the audio is sent along
    // with them.
    if (!result.faults.empty())
    {
        startKey (out, inner, "faults", false);
        appendFaultList (out, result.faults, inner);
    }

    // Tests for presence, not for zero: a latency of 0 is still written when the result has one.
    if (result.latencySamples.has_value())
    {
        startKey (out, inner, "latencySamples", false);
        out += std::to_string (*result.latencySamples);
    }

    endObject (out, indent);
}

// The outer "ok" tells only whether the batch ran as a whole. A track that failed has its own
// "ok": false entry, in its place among the others, so a client must check each entry.
void appendBatchReply (std::string& out, const BatchOutcome& batch)
{
    if (!batch.ok())
    {
        appendErrorReply (out, describeBatchError (batch.error()));
        return;
    }

    const auto& tracks = batch.value();
    out += '{';
    startKey (out, indentSize, "ok", true);
    out += "true";
    startKey (out, indentSize, "tracks", false);
    out += '[';

    // An empty batch is written as [] on one line, without the line breaks that entries bring.
    if (!tracks.empty())
    {
        out += newLine;

        for (size_t i = 0; i < tracks.size(); ++i)
        {
            out.append ((size_t)(2 * indentSize), ' ');
            // The indent of 4 puts this track's keys at column 6 and its closing brace at column
            // 4, under the opening one.
            appendBlockReply (out, tracks[i], 2 * indentSize);

            if (i + 1 < tracks.size())
                out += ",";

            out += newLine;
        }

        out.append ((size_t)indentSize, ' ');
    }

    out += ']';
    endObject (out, 0);
}
} // namespace bridge::commands
