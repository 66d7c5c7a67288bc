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
juce::var fail (const juce::String& message)
{
    return makeObject ({{"ok", false}, {"error", message}});
}

bool validInsert (const juce::String& trackId, int slot)
{
    return trackId.isNotEmpty() && slot >= 0 && slot < 8;
}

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

juce::var PluginHostEngine::createInsert (const juce::String& trackId, int slot, const juce::String&,
                                          const juce::String& isolation)
{
    ++calls;

    if (validInsert (trackId, slot) && isolation.isNotEmpty() && isolation != "none" &&
        isolation != "process")
        return fail ("Unknown isolation \"" + isolation + "\": use \"process\" or \"none\".");

    return validInsert (trackId, slot) ? fail ("The selected VST3 was not found. Scan plug-ins again.")
                                       : fail ("Invalid track or insert slot.");
}

juce::var PluginHostEngine::removeInsert (const juce::String&, int)
{
    ++calls;
    return makeObject ({{"ok", false}, {"removed", false}});
}

juce::var PluginHostEngine::setInsertBypassed (const juce::String&, int, bool)
{
    ++calls;
    return fail ("Insert not found.");
}

juce::var PluginHostEngine::listInserts (const std::optional<juce::String>&)
{
    ++calls;
    return makeObject ({{"ok", true}, {"inserts", juce::Array<juce::var>()}});
}

juce::var PluginHostEngine::getInsertParameters (const juce::String&, int)
{
    ++calls;
    return fail ("Insert not found.");
}

juce::var PluginHostEngine::setInsertParameter (const juce::String& trackId, int slot,
                                                const juce::String& parameter, double value,
                                                const std::optional<juce::String>& text)
{
    ++calls;
    const auto index = resolveParameterIndex (parameter, {"Gain", "Mix", "Drive", "Bypass"});

    if (!validInsert (trackId, slot) || index < 0 || index >= 4)
        return fail ("Parameter not found.");

    // Every text reaches the engine whole, whatever bytes it holds.
    if (text.has_value())
        return makeObject ({{"ok", true}, {"parameter", parameter}, {"value", 0.0}, {"display", *text}});

    return makeObject ({{"ok", true}, {"parameter", parameter}, {"value", value}});
}

juce::var PluginHostEngine::listInsertPresets (const juce::String&, int)
{
    ++calls;
    return fail ("Insert not found.");
}

juce::var PluginHostEngine::loadInsertPreset (const juce::String&, int, const juce::String& presetId)
{
    ++calls;

    if (!presetids::parse (presetId.toStdString()).has_value())
        return fail ("Preset not found.");

    return makeObject ({{"ok", true}, {"presetId", presetId}});
}

juce::var PluginHostEngine::exportInsertPreset (const juce::String&, int)
{
    ++calls;
    return fail ("Insert not found.");
}

juce::var PluginHostEngine::importInsertPreset (const juce::String&, int, const juce::String& preset)
{
    ++calls;
    juce::MemoryOutputStream decoded;

    if (!juce::Base64::convertFromBase64 (decoded, preset))
        return fail ("The preset is not base64 text.");

    const auto read =
        vstpreset::read (static_cast<const std::uint8_t*> (decoded.getData()), decoded.getDataSize());
    return read.preset.has_value() ? makeObject ({{"ok", true}}) : fail (juce::String (read.error));
}

juce::var PluginHostEngine::saveInsertState (const juce::String&, int)
{
    ++calls;
    return fail ("Insert not found.");
}

juce::var PluginHostEngine::restoreInsertState (const juce::String&, int, const juce::String& state)
{
    ++calls;
    const auto checked = statetext::checkStateText (viewOf (state));

    if (!checked.has_value())
        return fail ("Invalid plug-in state.");

    return makeObject ({{"ok", true}, {"size", (juce::int64)*checked}});
}

juce::var PluginHostEngine::processAudioBlock (const BlockRequest& request)
{
    ++calls;
    const auto channels = request.channels;
    const auto samples = request.samples;

    if (request.trackId.isEmpty() || (channels != 1 && channels != 2) || samples < 1 || samples > 4096 ||
        std::isnan (request.sampleRate))
        return fail ("Invalid realtime audio block.");

    const auto expected = (size_t)channels * (size_t)samples * 4;
    std::vector<std::uint8_t> silence (expected);

    if (request.audio.has_value())
    {
        const auto bytes = pcm::decodeBase64 (viewOf (*request.audio));

        if (!bytes.has_value())
            return fail ("Invalid realtime PCM base64.");

        if (bytes->size() != expected)
            return fail (pcm::makeSizeMessage (bytes->size(), expected));

        silence = *bytes;
    }

    midi_events::Events events;

    if (request.midi.has_value())
        if (const auto error = midi_events::parse (*request.midi, samples, events); error.isNotEmpty())
            return fail (error);

    if (request.transport.has_value())
    {
        block_transport::Transport transport;

        if (const auto error = block_transport::parse (*request.transport, 44100.0, transport);
            error.isNotEmpty())
            return fail (error);
    }

    return makeObject ({{"ok", true},
                        {"audio", juce::String (pcm::encodeBase64 (silence.data(), silence.size()))},
                        {"channels", channels},
                        {"samples", samples}});
}

juce::var PluginHostEngine::processAudioBlocks (const std::vector<BlockRequest>& requests, bool)
{
    // The whole-request checks, then each track as audio.process.
    if (requests.size() > 256)
        return fail ("Too many tracks: audio.processTracks takes at most 256.");

    juce::StringArray seen;
    juce::Array<juce::var> tracks;

    for (const auto& request : requests)
    {
        if (request.trackId.isNotEmpty() && seen.contains (request.trackId))
            return fail ("Track \"" + request.trackId +
                         "\" appears more than once: a track takes one block per request.");

        seen.add (request.trackId);
    }

    for (const auto& request : requests)
        tracks.add (processAudioBlock (request));

    return makeObject ({{"ok", true}, {"tracks", tracks}});
}

DeviceList PluginHostEngine::getAudioDevices()
{
    ++calls;
    return {};
}

DeviceSelection PluginHostEngine::selectAudioDevice (const juce::String& name)
{
    ++calls;
    return DeviceError{DeviceStatus::notFound, {}, name};
}

juce::var PluginHostEngine::openInsertEditor (const juce::String&, int, bool)
{
    ++calls;
    return fail ("Insert not found.");
}
