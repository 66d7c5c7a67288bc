/*
 * Answers the engine's commands without loading a plug-in or keeping any insert, so replies depend
 * on the arguments alone. Methods that take structured text (preset ids and files, saved state,
 * audio, MIDI, transport) run it through the real parsers and turn a failed parse into the
 * matching error status; most others return an empty or not-found result. The shared state touched
 * here is the calls counter, raised on entry by each method except processAudioBlocks, which
 * leaves the counting to the processAudioBlock calls it makes.
 */
#include "PluginHostEngine.h"

#include "BlockTransport.h"
#include "MidiEvents.h"
#include "ParameterIndex.h"
#include "PayloadReaders.h"
#include "PcmCodec.h"
#include "PresetIds.h"
#include "StateText.h"
#include "VstPresetFile.h"

#include <cmath>
#include <string_view>

namespace
{
// Slots run from 0 to 7, so slot 8 is refused, as is an empty track id.
bool validInsert (const juce::String& trackId, int slot)
{
    return trackId.isNotEmpty() && slot >= 0 && slot < 8;
}

InsertError notFound()
{
    return {InsertStatus::insertNotFound, {}, {}, {}};
}

// The view borrows the string's own UTF-8 bytes without copying, so the string must outlive it and
// stay unchanged meanwhile. The length is in bytes, not characters.
std::string_view viewOf (const juce::String& text)
{
    return {text.toRawUTF8(), text.getNumBytesAsUTF8()};
}
} // namespace

HostInfo PluginHostEngine::getHostInfo()
{
    ++calls;
    return {};
}

ScanReport PluginHostEngine::scanPlugins (const juce::FileSearchPath&)
{
    ++calls;
    return {};
}

std::vector<CatalogueEntry> PluginHostEngine::getPluginList()
{
    ++calls;
    return {};
}

// Ends in an error for every input, since there is no catalogue to find the plug-in in; the
// arguments decide only which error.
InsertOutcome<CreatedInsert> PluginHostEngine::createInsert (const juce::String& trackId, int slot,
                                                             const juce::String&,
                                                             const juce::String& isolation)
{
    ++calls;

    // An unknown isolation is reported only when track and slot are valid, so slot 9 with
    // isolation "x" gives invalidTrackOrSlot. An empty isolation passes, like "none" and
    // "process".
    if (validInsert (trackId, slot) && isolation.isNotEmpty() && isolation != "none" &&
        isolation != "process")
        return InsertError{InsertStatus::unknownIsolation, isolation, {}, {}};

    return validInsert (trackId, slot) ? InsertError{InsertStatus::pluginNotInCatalogue, {}, {}, "VST3"}
                                       : InsertError{InsertStatus::invalidTrackOrSlot, {}, {}, {}};
}

// Succeeds for any track and slot, with false in the result, as no insert is ever held.
InsertOutcome<RemovedInsert> PluginHostEngine::removeInsert (const juce::String&, int)
{
    ++calls;
    return RemovedInsert{false};
}

InsertOutcome<BypassedInsert> PluginHostEngine::setInsertBypassed (const juce::String&, int, bool)
{
    ++calls;
    return notFound();
}

InsertOutcome<std::vector<ListedInsert>> PluginHostEngine::listInserts (const std::optional<juce::String>&)
{
    ++calls;
    return std::vector<ListedInsert>();
}

InsertOutcome<std::vector<ParameterInfo>> PluginHostEngine::getInsertParameters (const juce::String&, int)
{
    ++calls;
    return notFound();
}

InsertOutcome<SetParameter> PluginHostEngine::setInsertParameter (const juce::String& trackId, int slot,
                                                                  const juce::String& parameter, double value,
                                                                  const std::optional<juce::String>& text)
{
    ++calls;
    const auto index = resolveParameterIndex (parameter, {"Gain", "Mix", "Drive", "Bypass"});

    // The bound 4 must stay equal to the number of names in the list above.
    if (!validInsert (trackId, slot) || index < 0 || index >= 4)
        return InsertError{InsertStatus::parameterNotFound, {}, {}, {}};

    // Every text reaches the engine whole, whatever bytes it holds.
    if (text.has_value())
        return SetParameter{0.0, *text};

    // Reached only without a text; when one is given it wins, and the numeric value is ignored and
    // reported as 0.0.
    return SetParameter{value, std::nullopt};
}

InsertOutcome<std::vector<PresetEntry>> PluginHostEngine::listInsertPresets (const juce::String&, int)
{
    ++calls;
    return notFound();
}

// Only the form of the id is checked: one that parses counts as loaded and is handed back
// unchanged, without looking for an insert.
InsertOutcome<LoadedPreset> PluginHostEngine::loadInsertPreset (const juce::String&, int,
                                                                const juce::String& presetId)
{
    ++calls;

    if (!presetids::parse (presetId.toStdString()).has_value())
        return InsertError{InsertStatus::presetNotFound, {}, {}, {}};

    return LoadedPreset{presetId};
}

InsertOutcome<ExportedPreset> PluginHostEngine::exportInsertPreset (const juce::String&, int)
{
    ++calls;
    return notFound();
}

// Two stages with separate errors: text that is not Base64 stops before the reader, while decoded
// bytes the reader refuses carry its own message back. The preset read is then dropped.
InsertOutcome<InsertDone> PluginHostEngine::importInsertPreset (const juce::String&, int,
                                                                const juce::String& preset)
{
    ++calls;
    juce::MemoryOutputStream decoded;

    if (!juce::Base64::convertFromBase64 (decoded, preset))
        return InsertError{InsertStatus::presetNotBase64, {}, {}, {}};

    const auto read =
        vstpreset::read (static_cast<const std::uint8_t*> (decoded.getData()), decoded.getDataSize());

    if (!read.preset.has_value())
        return InsertError{InsertStatus::presetRefused, juce::String (read.error), {}, {}};

    return InsertDone{};
}

InsertOutcome<SavedState> PluginHostEngine::saveInsertState (const juce::String&, int)
{
    ++calls;
    return notFound();
}

InsertOutcome<InsertDone> PluginHostEngine::restoreInsertState (const juce::String&, int,
                                                                const juce::String& state)
{
    ++calls;

    if (!statetext::checkStateText (viewOf (state)).has_value())
        return InsertError{InsertStatus::invalidState, {}, {}, {}};

    return InsertDone{};
}

// Checks run in a fixed order (block shape, audio, MIDI, transport) and the first failure is
// returned, so a block with bad audio and bad MIDI reports only the audio.
BlockOutcome PluginHostEngine::processAudioBlock (const BlockRequest& request)
{
    ++calls;
    const auto channels = request.channels;
    const auto samples = request.samples;

    if (request.trackId.isEmpty() || channels < 1 || channels > 16 || samples < 1 || samples > 4096 ||
        std::isnan (request.sampleRate))
        return BlockError{BlockStatus::invalidBlock};

    // Four bytes per sample: 2 channels of 512 samples need 4096 bytes. The limits above cap this
    // at 16 * 4096 * 4 = 262144 bytes, which also bounds the allocation below.
    const auto expected = (size_t)channels * (size_t)samples * 4;
    // Zero-filled, so a request without audio is processed as silence of the full size.
    std::vector<std::uint8_t> bytes (expected);

    if (request.audio.has_value())
    {
        const auto decoded = pcm::decodeBase64 (viewOf (*request.audio));

        if (!decoded.has_value())
            return BlockError{BlockStatus::invalidBase64};

        // The size must match exactly, because deinterleave below is given only the channel and
        // sample counts, not the length of the data.
        if (decoded->size() != expected)
        {
            BlockError error{BlockStatus::wrongSize};
            error.receivedBytes = decoded->size();
            error.expectedBytes = expected;
            return error;
        }

        bytes = *decoded;
    }

    // Filled by the parser but not used afterwards; only the parser's error text affects the
    // reply.
    midi_events::Events events;

    if (request.midi.has_value())
        if (const auto error = midi_events::parse (*request.midi, samples, events); error.isNotEmpty())
            return BlockError{BlockStatus::invalidMidi, error};

    if (request.transport.has_value())
    {
        block_transport::Transport transport;

        if (const auto error = block_transport::parse (*request.transport, 44100.0, transport);
            error.isNotEmpty())
            return BlockError{BlockStatus::invalidTransport, error};
    }

    // The block comes back as it went in.
    BlockOutput output;
    output.channels = channels;
    output.samples = samples;
    // Sized before the write pointers are taken, so that deinterleave has room for each channel.
    output.buffer.setSize (channels, samples);
    pcm::deinterleave (bytes.data(), channels, samples, output.buffer.getArrayOfWritePointers());
    return output;
}

// A refused batch runs none of its blocks, because both checks finish before the first one is
// processed. After that a failing block does not stop the rest: its error takes its place in the
// results, which keep the order of the requests.
BatchOutcome PluginHostEngine::processAudioBlocks (const std::vector<BlockRequest>& requests, bool,
                                                   std::vector<BlockOutcome> results)
{
    // The whole-request checks, then each track as audio.process.
    if (requests.size() > 256)
        return BatchError{BatchStatus::tooManyTracks, 256, {}};

    juce::StringArray seen;

    for (const auto& request : requests)
    {
        // Empty ids are exempt from the duplicate check, so two of them do not refuse the batch;
        // each gets its own invalidBlock from processAudioBlock. The comparison is case-sensitive,
        // so "a" and "A" are different tracks.
        if (request.trackId.isNotEmpty() && seen.contains (request.trackId))
            return BatchError{BatchStatus::trackNamedTwice, 256, request.trackId};

        seen.add (request.trackId);
    }

    // The vector comes from the caller and may hold earlier outcomes; without clearing, they would
    // precede the new ones and break the match with the requests.
    results.clear();

    for (const auto& request : requests)
        results.push_back (processAudioBlock (request));

    return results;
}

DeviceList PluginHostEngine::getAudioDevices()
{
    ++calls;
    return {};
}

// No device is ever found; the requested name goes back in the error.
DeviceSelection PluginHostEngine::selectAudioDevice (const juce::String& name)
{
    ++calls;
    return DeviceError{DeviceStatus::notFound, {}, name};
}

InsertOutcome<OpenedEditor> PluginHostEngine::openInsertEditor (const juce::String&, int, bool)
{
    ++calls;
    return notFound();
}
