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

BlockOutcome PluginHostEngine::processAudioBlock (const juce::String& trackId, const juce::String& audio,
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

BlockOutcome PluginHostEngine::processAudioBlock (const BlockRequest& request)
{
    BlockOutcome result (BlockOutput{});
    // Only a block that passed its checks has a track to look up.
    Track* track = nullptr;
    std::shared_ptr<Track> found;

    if (request.trackId.isNotEmpty())
    {
        found = findTrack (request.trackId);
        track = found.get();
    }

    processInto (request, track, result, nullptr);
    return result;
}

std::optional<BatchError> PluginHostEngine::findBatchError (const std::vector<BlockRequest>& requests)
{
    if (requests.size() > (size_t)maxTracksPerBatch)
        return BatchError{BatchStatus::tooManyTracks, maxTracksPerBatch, {}};

    // Sorted names show whether any is named twice without a node per name;
    // only then is the first repeat, in the request's order, looked for.
    std::vector<const juce::String*> names;
    names.reserve (requests.size());

    for (const auto& request : requests)
        if (request.trackId.isNotEmpty())
            names.push_back (&request.trackId);

    std::sort (names.begin(), names.end(), [] (const auto* a, const auto* b) { return *a < *b; });

    if (std::adjacent_find (names.begin(), names.end(),
                            [] (const auto* a, const auto* b) { return *a == *b; }) == names.end())
        return std::nullopt;

    std::set<juce::String> seen;

    for (const auto& request : requests)
        if (request.trackId.isNotEmpty() && !seen.insert (request.trackId).second)
            return BatchError{BatchStatus::trackNamedTwice, maxTracksPerBatch, request.trackId};

    return std::nullopt;
}

BatchOutcome PluginHostEngine::processAudioBlocks (const std::vector<BlockRequest>& requests,
                                                   bool compensateLatency, std::vector<BlockOutcome> results)
{
    if (auto error = findBatchError (requests))
        return *error;

    // The results of the caller's last batch keep their buffers: a track's
    // block of the same size is processed in the same memory again.
    const auto count = requests.size();

    while (results.size() > count)
        results.pop_back();

    while (results.size() < count)
        results.emplace_back (BlockOutput{});

    // The chains are looked up together under the table lock, held once and
    // briefly. Each task then checks its block (a block that fails answers
    // for its own track only) and runs it under its track's lock; decoding
    // runs in parallel with the chains.
    std::vector<std::shared_ptr<Track>> chains;
    inserts.findTracks (requests, [] (const BlockRequest& r) -> const juce::String& { return r.trackId; }, chains);

    // What the bridge would answer audio.process for a plug-in that throws,
    // for this track alone.
    const auto runTask = [&] (size_t i, const Alignment* alignment)
    {
        try
        {
            processInto (requests[i], chains[i].get(), results[i], alignment);
        }
        catch (...)
        {
            results[i] = BlockError{BlockStatus::pluginFailed, describeFailure (std::current_exception())};
        }
    };

    if (!compensateLatency)
    {
        pool->run ((int)count, [&] (int task) { runTask ((size_t)task, nullptr); });
        return results;
    }

    // The chains' latencies as they stand before this block (each track's
    // lock held a moment), so every track is delayed in the same pass that
    // runs it; a latency that moves during the block is aligned from the
    // next one.
    std::vector<Alignment> alignments (count);
    int largest = 0;

    for (size_t i = 0; i < count; ++i)
        if (chains[i] != nullptr)
        {
            const auto chain = lockChain (chains[i].get());
            alignments[i].latency = chainLatency (chains[i].get());
            largest = juce::jmax (largest, alignments[i].latency);
        }

    const std::lock_guard<std::mutex> aligning (alignmentLock);

    for (size_t i = 0; i < count; ++i)
    {
        alignments[i].delaySamples = largest - alignments[i].latency;

        if (requests[i].trackId.isNotEmpty())
            alignments[i].delay = &alignmentDelays[requests[i].trackId];
    }

    pool->run ((int)count, [&] (int task) { runTask ((size_t)task, &alignments[(size_t)task]); });
    return results;
}

void PluginHostEngine::processInto (const BlockRequest& request, Track* track, BlockOutcome& result,
                                    const Alignment* alignment)
{
    if (!result.ok())
        result = BlockOutput{};

    auto& out = result.value();
    out.faults.clear();
    out.hasMidi = false;
    out.midi = {};
    out.latencySamples.reset();

    // The block is decoded into the result's own buffer, which a block of
    // the same size reuses as it is.
    TrackBlock block;
    block.buffer = std::move (out.buffer);
    ChainRun run;
    auto error = checkBlock (request, block);

    if (!error.has_value())
        error = runChain (block, track, run, out.faults);

    if (error.has_value())
    {
        result = std::move (*error);
        return;
    }

    if (alignment != nullptr && alignment->delay != nullptr)
    {
        alignment->delay->process (block.buffer.getArrayOfWritePointers(), block.channels, block.samples,
                                   alignment->delaySamples);
        out.latencySamples = alignment->latency;
    }

    out.channels = block.channels;
    out.samples = block.samples;

    // Only events a plug-in wrote go back: a chain without a MIDI producer
    // does not echo the client's own.
    if (run.producerRan && !run.events.isEmpty())
    {
        out.hasMidi = true;
        out.midi = block_midi::read (run.events, block.samples);
    }

    out.buffer = std::move (block.buffer);
}

std::optional<BlockError> PluginHostEngine::checkBlock (const BlockRequest& request, TrackBlock& block) const
{
    const auto channels = request.channels;
    const auto samples = request.samples;
    const auto sampleRate = request.sampleRate;

    if (request.trackId.isEmpty() || (channels != 1 && channels != 2) || samples < 1 ||
        samples > maxBlockSize)
        return BlockError{BlockStatus::invalidBlock};

    if (std::isnan (sampleRate) ||
        (sampleRate > 0.0 && (sampleRate < lowestBlockRate || sampleRate > highestBlockRate)))
        return BlockError{BlockStatus::invalidBlock};

    block.trackId = request.trackId;
    block.channels = channels;
    block.samples = samples;
    block.rate = sampleRate > 0.0 ? sampleRate : getCurrentSampleRate();
    block.buffer.setSize (channels, samples, false, false, true);

    if (request.audio.has_value())
    {
        // Decoded straight from the request's text into this thread's bytes,
        // kept from block to block.
        const auto expectedBytes = (size_t)channels * (size_t)samples * 4;
        thread_local std::vector<std::uint8_t> bytes;
        bytes.resize (expectedBytes);
        // The text's bytes as stored (the framework's byte count would decode
        // and re-encode every character).
        const std::string_view text (request.audio->toRawUTF8());
        const auto decodedBytes = pcm::decodeBase64Into (text, bytes.data(), bytes.size());

        if (!decodedBytes.has_value())
            return BlockError{BlockStatus::invalidBase64};

        if (*decodedBytes != expectedBytes)
        {
            BlockError error{BlockStatus::wrongSize};
            error.receivedBytes = *decodedBytes;
            error.expectedBytes = expectedBytes;
            return error;
        }

        pcm::deinterleave (bytes.data(), channels, samples, block.buffer.getArrayOfWritePointers());
    }
    else
    {
        block.buffer.clear();
    }

    if (request.midi.has_value())
        if (const auto error = midi_events::parse (*request.midi, samples, block.midi); error.isNotEmpty())
            return BlockError{BlockStatus::invalidMidi, error};

    if (request.transport.has_value())
    {
        block_transport::Transport transport;

        if (const auto error = block_transport::parse (*request.transport, block.rate, transport);
            error.isNotEmpty())
            return BlockError{BlockStatus::invalidTransport, error};

        block.transport = transport;
    }

    if (request.parameters.has_value())
        if (const auto error =
                block_parameters::parse (*request.parameters, samples, slotsPerTrack, block.parameters);
            error.isNotEmpty())
            return BlockError{BlockStatus::invalidParameters, error};

    return std::nullopt;
}

std::optional<BlockError> PluginHostEngine::resolveChanges (const TrackBlock& block, Track* track,
                                                            SlotChanges& changes)
{
    // The first bad change in the request's order, whichever slot it is for.
    const block_parameters::Change* firstBad = nullptr;
    auto why = ChangeFault::noInsert;
    const auto fault = [&] (const block_parameters::Change& change, ChangeFault reason)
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
                    fault (change, ChangeFault::noInsert);

            continue;
        }

        // A stopped plug-in passes the block through and takes nothing.
        if (record->plugin->getStoppedText().isNotEmpty())
            continue;

        std::vector<int> indices;
        const auto call = record->plugin->resolveParameters (texts, indices);

        if (call == PluginCall::shuttingDown)
            return BlockError{BlockStatus::shuttingDown};

        if (call == PluginCall::stopped)
            continue;

        for (const auto& change : block.parameters)
        {
            if (change.slot != slot)
                continue;

            const auto index = indices[(size_t)texts.indexOf (change.parameter)];

            if (index < 0)
                fault (change, ChangeFault::noParameter);
            else
                changes[(size_t)slot].push_back ({change.frame, {index, change.value}});
        }
    }

    if (firstBad != nullptr)
    {
        BlockError error{BlockStatus::invalidParameters};
        error.change = *firstBad;
        error.changeFault = why;
        return error;
    }

    return std::nullopt;
}

std::optional<BlockError> PluginHostEngine::runChain (TrackBlock& block, Track* track, ChainRun& run,
                                                      std::vector<SlotFault>& faults)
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
            if (auto error = resolveChanges (block, track, changes))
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
                    return BlockError{BlockStatus::shuttingDown};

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
                        return BlockError{BlockStatus::shuttingDown};
                }
            }

            // A stopped plug-in passed the block through; the reply says so.
            if (record->plugin->getStoppedText().isNotEmpty())
                faults.push_back ({slot, record->plugin->getStoppedText()});
        }
    }

    return std::nullopt;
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
    // A stopped plug-in can no longer be told anything, so it counts as done and does not hold up
    // the caller.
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

    // The channel count is the prepared one, so the plug-in sees the layout it already knows and
    // needs no new preparation.
    juce::AudioBuffer<float> noSamples (insert.preparedChannels, 0);
    return insert.plugin->process (noSamples, notesOff, nullptr);
}
