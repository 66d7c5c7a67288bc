#include "PluginHostEngine.h"

#include "BlockMidi.h"
#include "BlockPlayHead.h"
#include "EngineSupport.h"
#include "FailureText.h"
#include "PcmCodec.h"
#include "TaskPool.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <set>

using namespace engine_support;

juce::var PluginHostEngine::processAudioBlock (const juce::String& trackId, const juce::String& audio,
                                               int channels, int samples, double sampleRate)
{
    BlockRequest request;
    request.trackId = trackId;
    request.audio = audio;
    request.channels = channels;
    request.samples = samples;
    request.sampleRate = sampleRate;
    return processAudioBlock (request);
}

juce::var PluginHostEngine::processAudioBlock (const BlockRequest& request)
{
    TrackBlock block;

    if (auto error = checkBlock (request, block); !error.isVoid())
        return error;

    return runBlock (block, findTrack (block.trackId).get());
}

juce::String PluginHostEngine::findBatchError (const std::vector<juce::String>& trackIds)
{
    if (trackIds.size() > (size_t)maxTracksPerBatch)
        return "Too many tracks: audio.processTracks takes at most " + juce::String (maxTracksPerBatch) + ".";

    std::set<juce::String> seen;

    for (const auto& trackId : trackIds)
        if (trackId.isNotEmpty() && !seen.insert (trackId).second)
            return "Track \"" + trackId + "\" appears more than once: a track takes one block per request.";

    return {};
}

juce::var PluginHostEngine::processAudioBlocks (const std::vector<BlockRequest>& requests,
                                                bool compensateLatency)
{
    std::vector<juce::String> trackIds;

    for (const auto& request : requests)
        trackIds.push_back (request.trackId);

    if (const auto error = findBatchError (trackIds); error.isNotEmpty())
        return makeError (error);

    // The chains are looked up first, each briefly under the table lock.
    // Each task then checks its block (a block that fails answers for its
    // own track only) and runs it under its track's lock; decoding and
    // encoding run in parallel with the chains.
    const auto count = requests.size();
    std::vector<juce::var> entries (count);
    std::vector<std::shared_ptr<Track>> chains (count);

    for (size_t i = 0; i < count; ++i)
        chains[i] = findTrack (requests[i].trackId);

    if (!compensateLatency)
    {
        pool->run ((int)count,
                   [&] (int task)
                   {
                       const auto i = (size_t)task;

                       // What the bridge would answer audio.process for a
                       // plug-in that throws, for this track alone.
                       try
                       {
                           TrackBlock block;
                           entries[i] = checkBlock (requests[i], block);

                           if (entries[i].isVoid())
                               entries[i] = runBlock (block, chains[i].get());
                       }
                       catch (...)
                       {
                           entries[i] = makeError (describeFailure (std::current_exception()));
                       }
                   });
    }
    else
    {
        // The chains' latencies as they stand before this block (each
        // track's lock held a moment), so every track is delayed in the same
        // pass that runs it; a latency that moves during the block is
        // aligned from the next one.
        std::vector<int> latencies (count, 0);
        int largest = 0;

        for (size_t i = 0; i < count; ++i)
            if (chains[i] != nullptr)
            {
                const auto chain = lockChain (chains[i].get());
                latencies[i] = chainLatency (chains[i].get());
                largest = juce::jmax (largest, latencies[i]);
            }

        // Made once: an identifier made from text looks it up in a shared,
        // locked pool.
        static const juce::Identifier latencyKey ("latencySamples");
        const std::lock_guard<std::mutex> aligning (alignmentLock);
        std::vector<AlignmentDelay*> delays (count, nullptr);

        for (size_t i = 0; i < count; ++i)
            if (requests[i].trackId.isNotEmpty())
                delays[i] = &alignmentDelays[requests[i].trackId];

        pool->run ((int)count,
                   [&] (int task)
                   {
                       const auto i = (size_t)task;

                       try
                       {
                           TrackBlock block;
                           ChainRun run;
                           entries[i] = checkBlock (requests[i], block);

                           if (entries[i].isVoid())
                               entries[i] = runChain (block, chains[i].get(), run);

                           if (!entries[i].isVoid())
                               return;

                           delays[i]->process (block.buffer.getArrayOfWritePointers(), block.channels,
                                               block.samples, largest - latencies[i]);
                           entries[i] = makeBlockReply (block, run);
                           entries[i].getDynamicObject()->setProperty (latencyKey, latencies[i]);
                       }
                       catch (...)
                       {
                           entries[i] = makeError (describeFailure (std::current_exception()));
                       }
                   });
    }

    return makeResult ({{"ok", true}, {"tracks", juce::Array<juce::var> (entries.data(), (int)count)}});
}

juce::var PluginHostEngine::checkBlock (const BlockRequest& request, TrackBlock& block) const
{
    const auto channels = request.channels;
    const auto samples = request.samples;
    const auto sampleRate = request.sampleRate;

    if (request.trackId.isEmpty() || (channels != 1 && channels != 2) || samples < 1 ||
        samples > maxBlockSize)
        return makeError (invalidBlockText);

    if (std::isnan (sampleRate) ||
        (sampleRate > 0.0 && (sampleRate < lowestBlockRate || sampleRate > highestBlockRate)))
        return makeError (invalidBlockText);

    block.trackId = request.trackId;
    block.channels = channels;
    block.samples = samples;
    block.rate = sampleRate > 0.0 ? sampleRate : getCurrentSampleRate();
    block.buffer.setSize (channels, samples);

    if (request.audio.has_value())
    {
        // Decoded straight from the request's text into one block of bytes.
        const auto expectedBytes = (size_t)channels * (size_t)samples * 4;
        std::vector<std::uint8_t> bytes (expectedBytes);
        // The text's bytes as stored (the framework's byte count would decode
        // and re-encode every character).
        const std::string_view text (request.audio->toRawUTF8());
        const auto decodedBytes = pcm::decodeBase64Into (text, bytes.data(), bytes.size());

        if (!decodedBytes.has_value())
            return makeError ("Invalid realtime PCM base64.");

        if (*decodedBytes != expectedBytes)
            return makeError (pcm::makeSizeMessage (*decodedBytes, expectedBytes));

        pcm::deinterleave (bytes.data(), channels, samples, block.buffer.getArrayOfWritePointers());
    }
    else
    {
        block.buffer.clear();
    }

    if (request.midi.has_value())
        if (const auto error = midi_events::parse (*request.midi, samples, block.midi); error.isNotEmpty())
            return makeError (error);

    if (request.transport.has_value())
    {
        block_transport::Transport transport;

        if (const auto error = block_transport::parse (*request.transport, block.rate, transport);
            error.isNotEmpty())
            return makeError (error);

        block.transport = transport;
    }

    if (request.parameters.has_value())
        if (const auto error =
                block_parameters::parse (*request.parameters, samples, slotsPerTrack, block.parameters);
            error.isNotEmpty())
            return makeError (error);

    return {};
}

juce::var PluginHostEngine::runBlock (TrackBlock& block, Track* track)
{
    ChainRun run;

    if (auto error = runChain (block, track, run); !error.isVoid())
        return error;

    return makeBlockReply (block, run);
}

juce::var PluginHostEngine::resolveChanges (const TrackBlock& block, Track* track, SlotChanges& changes)
{
    // The first bad change in the request's order, whichever slot it is for.
    const block_parameters::Change* firstBad = nullptr;
    juce::String why;
    const auto fault = [&] (const block_parameters::Change& change, const juce::String& reason)
    {
        if (firstBad == nullptr || change.index < firstBad->index)
        {
            firstBad = &change;
            why = reason;
        }
    };

    for (int slot = 0; slot < slotsPerTrack; ++slot)
    {
        juce::StringArray texts;

        for (const auto& change : block.parameters)
            if (change.slot == slot)
                texts.addIfNotAlreadyThere (change.parameter);

        if (texts.isEmpty())
            continue;

        auto* record = findInsert (track, slot);

        if (record == nullptr)
        {
            for (const auto& change : block.parameters)
                if (change.slot == slot)
                    fault (change, "slot " + juce::String (slot) + " holds no insert");

            continue;
        }

        // A stopped plug-in passes the block through and takes nothing.
        if (record->plugin->getStoppedText().isNotEmpty())
            continue;

        std::vector<int> indices;
        const auto call = record->plugin->resolveParameters (texts, indices);

        if (call == PluginCall::shuttingDown)
            return makeError (shuttingDownText);

        if (call == PluginCall::stopped)
            continue;

        for (const auto& change : block.parameters)
        {
            if (change.slot != slot)
                continue;

            const auto index = indices[(size_t)texts.indexOf (change.parameter)];

            if (index < 0)
                fault (change, "the insert in slot " + juce::String (slot) + " has no parameter \"" +
                                   change.parameter + "\"");
            else
                changes[(size_t)slot].push_back ({change.frame, {index, change.value}});
        }
    }

    if (firstBad != nullptr)
        return makeError (block_parameters::describe (*firstBad, why));

    return {};
}

juce::var PluginHostEngine::runChain (TrackBlock& block, Track* track, ChainRun& run)
{
    // The events travel down the chain: each plug-in gets a copy of what the
    // slots before it handed on, and one that writes MIDI hands on its own
    // output instead.
    auto& events = run.events;
    juce::MidiBuffer scratch;
    block_midi::fill (block.midi, events);

    BlockPlayHead playHead;

    if (block.transport.has_value())
        playHead.position = BlockPlayHead::toPositionInfo (*block.transport);

    auto* const playHeadForBlock = block.transport.has_value() ? &playHead : nullptr;

    {
        const auto chain = lockChain (track);
        SlotChanges changes;

        if (!block.parameters.empty())
            if (auto error = resolveChanges (block, track, changes); !error.isVoid())
                return error;

        const juce::ScopedNoDenormals noDenormals;

        for (int slot = 0; slot < slotsPerTrack; ++slot)
        {
            auto* record = findInsert (track, slot);

            if (record == nullptr)
                continue;

            const auto& slotChanges = changes[(size_t)slot];

            if (!record->bypassed)
            {
                scratch = events;
                const auto call = slotChanges.empty() ? runChainSlot (*record, block.buffer, scratch,
                                                                      block.rate, playHeadForBlock)
                                                      : runSplitSlot (*record, block, scratch, slotChanges);

                if (call == PluginCall::shuttingDown)
                    return makeError (shuttingDownText);

                if (call == PluginCall::done && record->plugin->producesMidi())
                {
                    events.swapWith (scratch);
                    run.producerRan = true;
                }
            }
            else if (!slotChanges.empty() && record->plugin->getStoppedText().isEmpty())
            {
                // A bypassed plug-in runs no block, yet its values move as
                // asked: the last of each parameter is set as a command would.
                for (auto change = slotChanges.rbegin(); change != slotChanges.rend(); ++change)
                {
                    const auto later = std::find_if (slotChanges.rbegin(), change,
                                                     [&] (const FrameValue& v)
                                                     { return v.value.index == change->value.index; });

                    if (later != change)
                        continue;

                    bool found = false;

                    if (record->plugin->setParameter (juce::String (change->value.index), change->value.value,
                                                      found) == PluginCall::shuttingDown)
                        return makeError (shuttingDownText);
                }
            }

            // A stopped plug-in passed the block through; the reply says so.
            if (record->plugin->getStoppedText().isNotEmpty())
                run.faults.add (makeResult ({{"slot", slot}, {"error", record->plugin->getStoppedText()}}));
        }
    }

    return {};
}

int PluginHostEngine::chainLatency (Track* track)
{
    int total = 0;

    for (int slot = 0; slot < slotsPerTrack; ++slot)
        if (auto* record = findInsert (track, slot);
            record != nullptr && !record->bypassed && record->plugin->getStoppedText().isEmpty())
            total += juce::jmax (0, record->plugin->getLatencyNow());

    return total;
}

juce::var PluginHostEngine::makeBlockReply (const TrackBlock& block, const ChainRun& run)
{
    const auto channels = block.channels;
    const auto samples = block.samples;
    const auto expectedBytes = (size_t)channels * (size_t)samples * 4;
    std::vector<std::uint8_t> bytes (expectedBytes);
    pcm::interleave (block.buffer.getArrayOfReadPointers(), channels, samples, bytes.data());
    std::string encoded (pcm::encodedSize (expectedBytes), '\0');
    pcm::encodeBase64Into (bytes.data(), bytes.size(), encoded.data());

    auto reply =
        makeResult ({{"ok", true},
                     {"audio", juce::String (juce::CharPointer_UTF8 (encoded.data()),
                                             juce::CharPointer_UTF8 (encoded.data() + encoded.size()))},
                     {"channels", channels},
                     {"samples", samples}});

    // Only events a plug-in wrote go back: a chain without a MIDI producer
    // does not echo the client's own.
    if (run.producerRan && !run.events.isEmpty())
    {
        reply.getDynamicObject()->setProperty ("midi",
                                               midi_events::toJson (block_midi::read (run.events, samples)));
    }

    if (!run.faults.isEmpty())
        reply.getDynamicObject()->setProperty ("faults", run.faults);

    return reply;
}

PluginCall PluginHostEngine::runSplitSlot (HostedInsert& insert, TrackBlock& block, juce::MidiBuffer& midi,
                                           const std::vector<FrameValue>& changes)
{
    // Many plug-ins take a parameter's value once per processing call: the
    // call is split at each change's frame so the value starts exactly there.
    const auto samples = block.samples;

    // Preparing may make the plug-in anew (an LV2 instance has its rate fixed)
    // and lose values set before it: prepared first, then set.
    if (const auto call = prepareForBlock (insert, block.channels, block.rate); call != PluginCall::done)
        return call;

    const juce::MidiBuffer input (midi);
    juce::MidiBuffer output, part;
    std::vector<ParameterValue> values;
    size_t next = 0;

    for (int start = 0; start < samples;)
    {
        values.clear();

        while (next < changes.size() && changes[next].frame == start)
            values.push_back (changes[next++].value);

        const auto end = next < changes.size() ? changes[next].frame : samples;

        if (!values.empty())
            insert.plugin->setForNextProcess (values.data(), (int)values.size());

        juce::AudioBuffer<float> view (block.buffer.getArrayOfWritePointers(), block.channels, start,
                                       end - start);
        part.clear();
        part.addEvents (input, start, end - start, -start);

        BlockPlayHead playHead;

        if (block.transport.has_value())
            playHead.position = BlockPlayHead::toPositionInfo (
                block_transport::advance (*block.transport, start, block.rate));

        const auto call =
            runChainSlot (insert, view, part, block.rate, block.transport.has_value() ? &playHead : nullptr);

        if (call != PluginCall::done)
            return call;

        output.addEvents (part, 0, end - start, start);
        start = end;
    }

    midi.swapWith (output);
    return PluginCall::done;
}

PluginCall PluginHostEngine::prepareForBlock (HostedInsert& insert, int channels, double rate)
{
    if (std::abs (insert.preparedSampleRate - rate) > 0.5 || insert.preparedChannels != channels)
    {
        const auto call = insert.plugin->prepare (channels, rate);

        if (call != PluginCall::done)
            return call;

        insert.preparedSampleRate = rate;
        insert.preparedChannels = channels;
        insert.preparedBlockSize = maxBlockSize;
    }

    return PluginCall::done;
}

PluginCall PluginHostEngine::runChainSlot (HostedInsert& insert, juce::AudioBuffer<float>& buffer,
                                           juce::MidiBuffer& midi, double rate, juce::AudioPlayHead* playHead)
{
    if (const auto call = prepareForBlock (insert, buffer.getNumChannels(), rate); call != PluginCall::done)
        return call;

    return insert.plugin->process (buffer, midi, playHead);
}

PluginCall PluginHostEngine::silenceNotes (HostedInsert& insert)
{
    if (!insert.plugin->acceptsMidi() || insert.plugin->getStoppedText().isNotEmpty())
        return PluginCall::done;

    // All Notes Off and All Sound Off on every channel, in a block with no
    // samples: nothing a held note started keeps sounding later.
    juce::MidiBuffer notesOff;

    for (int channel = 1; channel <= 16; ++channel)
    {
        notesOff.addEvent (juce::MidiMessage::allNotesOff (channel), 0);
        notesOff.addEvent (juce::MidiMessage::allSoundOff (channel), 0);
    }

    juce::AudioBuffer<float> noSamples (insert.preparedChannels, 0);
    return insert.plugin->process (noSamples, notesOff, nullptr);
}
