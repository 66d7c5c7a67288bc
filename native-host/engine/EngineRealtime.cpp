/*
 * Carries realtime audio through a track's insert chain, one block at a time or as a batch of
 * tracks. A request first goes through checkBlock, which validates it and decodes it into a
 * TrackBlock; runBlock then takes the track's lock, passes the block from slot to slot and encodes
 * the reply. The batch path wraps the same two steps in one task per track, so both routes answer
 * alike. Errors travel as reply objects, and a void var from checkBlock means the block may run.
 * Plug-ins are prepared lazily, by the first block whose format differs from the one they were
 * last prepared for.
 */
#include "PluginHostEngine.h"

#include "BlockMidi.h"
#include "BlockPlayHead.h"
#include "EngineSupport.h"
#include "FailureText.h"
#include "PcmCodec.h"
#include "TaskPool.h"

#include <cmath>
#include <exception>
#include <set>

using namespace engine_support;

juce::var PluginHostEngine::processAudioBlock (const juce::String& trackId, const juce::String& audio,
                                               int channels, int samples, double sampleRate)
{
    // MIDI and transport stay unset, so the chain starts without events and its plug-ins get no
    // play head.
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

    // The shared pointer from findTrack lives until this statement ends, so the raw pointer stays
    // valid for the whole run. An unknown track gives null, and its block comes back unprocessed.
    return runBlock (block, findTrack (block.trackId).get());
}

juce::String PluginHostEngine::findBatchError (const std::vector<juce::String>& trackIds)
{
    if (trackIds.size() > (size_t)maxTracksPerBatch)
        return "Too many tracks: audio.processTracks takes at most " + juce::String (maxTracksPerBatch) + ".";

    std::set<juce::String> seen;

    // Empty ids are skipped here, so two of them do not refuse the batch; checkBlock then answers
    // each with its own error.
    for (const auto& trackId : trackIds)
        if (trackId.isNotEmpty() && !seen.insert (trackId).second)
            return "Track \"" + trackId + "\" appears more than once: a track takes one block per request.";

    return {};
}

juce::var PluginHostEngine::processAudioBlocks (const std::vector<BlockRequest>& requests)
{
    std::vector<juce::String> trackIds;

    for (const auto& request : requests)
        trackIds.push_back (request.trackId);

    // This must come before the tasks start: with each track named once, no two tasks of a batch
    // wait for the same track lock.
    if (const auto error = findBatchError (trackIds); error.isNotEmpty())
        return makeError (error);

    // The chains are looked up together under the table lock, held once and
    // briefly. Each task then checks its block (a block that fails answers
    // for its own track only) and runs it under its track's lock; decoding
    // and encoding run in parallel with the chains.
    const auto count = requests.size();
    // Both vectors get their full size up front. Each task writes only the element at its own
    // index, so the tasks need no lock for the results, and replies keep the order of the
    // requests.
    std::vector<juce::var> entries (count);
    std::vector<std::shared_ptr<Track>> chains (count);
    {
        const juce::ScopedLock scopedLock (lock);

        // A track that is not in the table leaves a null chain, which is no error. The shared
        // pointers keep the chains alive until the batch is done.
        for (size_t i = 0; i < count; ++i)
            if (const auto found = tracks.find (requests[i].trackId); found != tracks.end())
                chains[i] = found->second;
    }

    pool->run ((int)count,
               [&] (int task)
               {
                   const auto i = (size_t)task;

                   // What the bridge would answer audio.process for a plug-in
                   // that throws, for this track alone.
                   try
                   {
                       TrackBlock block;
                       // The entry doubles as the check's result: void means go on, anything else
                       // already is this track's reply.
                       entries[i] = checkBlock (requests[i], block);

                       if (entries[i].isVoid())
                           entries[i] = runBlock (block, chains[i].get());
                   }
                   catch (...)
                   {
                       entries[i] = makeError (describeFailure (std::current_exception()));
                   }
               });

    // The outer "ok" says only that the batch ran; a track that failed carries "ok": false in its
    // own entry.
    return makeResult ({{"ok", true}, {"tracks", juce::Array<juce::var> (entries.data(), (int)count)}});
}

// Fills the block step by step, so after an error it may be half filled and must not be run.
juce::var PluginHostEngine::checkBlock (const BlockRequest& request, TrackBlock& block) const
{
    const auto channels = request.channels;
    const auto samples = request.samples;
    const auto sampleRate = request.sampleRate;

    // These limits come before any allocation: with at most 2 channels and 4096 samples, the PCM
    // never needs more than 2 * 4096 * 4 = 32768 bytes.
    if (request.trackId.isEmpty() || (channels != 1 && channels != 2) || samples < 1 ||
        samples > maxBlockSize)
        return makeError (invalidBlockText);

    // NaN needs its own test because every comparison with it is false. Zero and negative rates
    // pass on purpose and select the engine's current rate below, while 500 or infinity is
    // refused.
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

        // The length must match exactly: stereo with 256 samples takes 2 * 256 * 4 = 2048 bytes,
        // and deinterleave reads that many without checking.
        if (*decodedBytes != expectedBytes)
            return makeError (pcm::makeSizeMessage (*decodedBytes, expectedBytes));

        pcm::deinterleave (bytes.data(), channels, samples, block.buffer.getArrayOfWritePointers());
    }
    else
    {
        // setSize does not promise zeroed samples, so a request without audio, as for an
        // instrument, needs explicit silence.
        block.buffer.clear();
    }

    if (request.midi.has_value())
        if (const auto error = midi_events::parse (*request.midi, samples, block.midi); error.isNotEmpty())
            return makeError (error);

    // Parsed with the rate settled above, so a request that left its rate open is measured against
    // the engine's current one.
    if (request.transport.has_value())
    {
        block_transport::Transport transport;

        if (const auto error = block_transport::parse (*request.transport, block.rate, transport);
            error.isNotEmpty())
            return makeError (error);

        block.transport = transport;
    }

    return {};
}

// Works in place: every slot reads and overwrites the same audio buffer, so slot order is
// processing order. With a null track the loop finds no inserts and the input is encoded again as
// it came.
juce::var PluginHostEngine::runBlock (TrackBlock& block, Track* track)
{
    const auto channels = block.channels;
    const auto samples = block.samples;
    juce::Array<juce::var> faults;

    // The events travel down the chain: each plug-in gets a copy of what the
    // slots before it handed on, and one that writes MIDI hands on its own
    // output instead.
    juce::MidiBuffer events, scratch;
    block_midi::fill (block.midi, events);

    bool producerRan = false;
    BlockPlayHead playHead;

    if (block.transport.has_value())
        playHead.position = BlockPlayHead::toPositionInfo (*block.transport);

    // Null tells the plug-ins that the request named no song position. The play head object is
    // declared outside the locked scope, so it outlives every process call that uses it.
    auto* const playHeadForBlock = block.transport.has_value() ? &playHead : nullptr;

    {
        // Held for the chain only; the lock is let go before the encoding below, so the track's
        // next block need not wait for that.
        const auto chain = lockChain (track);
        // Decaying tails can reach denormal floats, which are very slow on many processors; this
        // treats them as zero on this thread until the scope ends.
        const juce::ScopedNoDenormals noDenormals;

        for (int slot = 0; slot < slotsPerTrack; ++slot)
        {
            auto* record = findInsert (track, slot);

            if (record == nullptr)
                continue;

            // A bypassed slot changes neither audio nor events, but it still reaches the check for
            // a stopped plug-in below.
            if (!record->bypassed)
            {
                scratch = events;
                const auto call = runChainSlot (*record, block.buffer, scratch, block.rate, playHeadForBlock);

                // Shutdown drops the whole block, including what earlier slots did. Any other
                // failure lets the chain continue with the next slot.
                if (call == PluginCall::shuttingDown)
                    return makeError (shuttingDownText);

                // Output counts only after a completed call. Otherwise scratch is dropped and the
                // next slot gets the events this one was given.
                if (call == PluginCall::done && record->plugin->producesMidi())
                {
                    events.swapWith (scratch);
                    producerRan = true;
                }
            }

            // A stopped plug-in passed the block through; the reply says so.
            if (record->plugin->getStoppedText().isNotEmpty())
                faults.add (makeResult ({{"slot", slot}, {"error", record->plugin->getStoppedText()}}));
        }
    }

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
    if (producerRan && !events.isEmpty())
    {
        reply.getDynamicObject()->setProperty ("midi",
                                               midi_events::toJson (block_midi::read (events, samples)));
    }

    if (!faults.isEmpty())
        reply.getDynamicObject()->setProperty ("faults", faults);

    return reply;
}

PluginCall PluginHostEngine::runChainSlot (HostedInsert& insert, juce::AudioBuffer<float>& buffer,
                                           juce::MidiBuffer& midi, double rate, juce::AudioPlayHead* playHead)
{
    const auto channels = buffer.getNumChannels();

    // Half a hertz of tolerance keeps rounding in the rate from forcing a new preparation: 44100
    // against 44100.4 stays, 44100 against 48000 prepares again.
    if (std::abs (insert.preparedSampleRate - rate) > 0.5 || insert.preparedChannels != channels)
    {
        const auto call = insert.plugin->prepare (channels, rate);

        if (call != PluginCall::done)
            return call;

        // Recorded only after success, so a failed preparation is tried again with the next block.
        insert.preparedSampleRate = rate;
        insert.preparedChannels = channels;
        insert.preparedBlockSize = maxBlockSize;
    }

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
