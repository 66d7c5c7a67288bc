#include "Lv2InstanceParts.h"

#if JUCE_PLUGINHOST_LV2
#include <lv2/atom/atom.h>
// JUCE's copy of the LV2 headers comes first on the include path; its atom
// helpers trip a warning that the system's copy would not.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wparentheses")
#include <lv2/atom/util.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cmath>
#include <cstring>

void Lv2PluginInstance::pullParameterValues()
{
    for (auto* parameter : parameterOfPort)
        if (parameter != nullptr)
            controlValues[parameter->getPort()] = parameter->getPortValue();
}

void Lv2PluginInstance::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const auto samples = buffer.getNumSamples();
    midiOutBuffer.clear();

    if (instance == nullptr)
    {
        midi.clear();
        return;
    }

    if (!active)
        activate();

    // Some plug-ins (calf's) finish their activation in their first run: it
    // sounds different when it carries audio, and what they smooth starts
    // from the values it saw. So the first run after an activation has no
    // samples and comes right before the first block that has some, with
    // the values that block plays with and the events of any block without
    // samples held back until then (note-offs before a restore, say): every
    // instance then starts alike, new, made again at a rate or restored.
    if (!ranSinceActivation)
    {
        if (samples == 0)
        {
            heldEvents.addEvents (midi, 0, -1, 0);
            midi.clear();
            return;
        }

        runChunk (buffer, 0, 0, heldEvents, false);
        heldEvents.clear();
        ranSinceActivation = true;
    }

    // A block with no samples still runs: LV2 plug-ins take run(0) for
    // events and control changes alone.
    for (int start = 0; start == 0 || start < samples; start += maxBlock)
        runChunk (buffer, start, juce::jmin (maxBlock, samples - start), midi, start == 0);

    if (latencyPort >= 0)
    {
        const auto latency = (int)std::lround (juce::jmax (0.0f, controlValues[(size_t)latencyPort]));

        if (latency != getLatencySamples())
            setLatencySamples (latency);
    }

    midi.swapWith (midiOutBuffer);
}

void Lv2PluginInstance::runChunk (juce::AudioBuffer<float>& buffer, int start, int length,
                                  const juce::MidiBuffer& in, bool firstChunk)
{
    const auto channels = buffer.getNumChannels();

    for (int ordinal = 0; ordinal < layout.audioInputs; ++ordinal)
    {
        const auto channel = lv2_ports::channelForAudioPort (ordinal, channels);

        if (channel >= 0)
            audioIns.copyFrom (ordinal, 0, buffer, channel, start, length);
        else
            audioIns.clear (ordinal, 0, length);
    }

    pullParameterValues();

    // The UI's atom writes, for this block only.
    std::vector<char> writes;
    if (firstChunk)
    {
        const std::unique_lock<std::mutex> guard (uiLock, std::try_to_lock);

        if (guard.owns_lock())
            writes.swap (uiWrites);
    }

    for (size_t index = 0; index < ports.size(); ++index)
    {
        const auto& plan = layout.ports[index];

        if (plan.connection == lv2_ports::Connection::atomIn)
        {
            auto& storage = atomBuffers[(size_t)plan.ordinal];
            const auto capacity = (uint32_t)(storage.size() * sizeof (uint64_t));
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (storage.data());
            sequence->atom.type = atomSequence;
            lv2_atom_sequence_clear (sequence);

            const auto append = [&] (int64_t frame, LV2_URID type, uint32_t size, const void* data)
            {
                struct alignas (8)
                {
                    LV2_Atom_Event header;
                    uint8_t body[256];
                } event{};

                if (size > sizeof (event.body))
                    return;

                event.header.time.frames = frame;
                event.header.body.type = type;
                event.header.body.size = size;
                std::memcpy (event.body, data, size);
                lv2_atom_sequence_append_event (sequence, capacity, &event.header);
            };

            if (ports[index].midi)
            {
                for (const auto metadata : in)
                    if (metadata.samplePosition >= start &&
                        (metadata.samplePosition < start + length || length == 0))
                        append (metadata.samplePosition - start, midiEvent, (uint32_t)metadata.numBytes,
                                metadata.data);
            }

            if ((int)index == controlInputPort && firstChunk)
                appendPropertyChanges (sequence, capacity);

            for (size_t offset = 0; offset + 8 <= writes.size();)
            {
                uint32_t port = 0, size = 0;
                std::memcpy (&port, writes.data() + offset, 4);
                std::memcpy (&size, writes.data() + offset + 4, 4);

                if (port == index && size >= sizeof (LV2_Atom))
                {
                    const auto* atom = reinterpret_cast<const LV2_Atom*> (writes.data() + offset + 8);
                    append (0, atom->type, atom->size, atom + 1);
                }

                offset += 8 + size;
            }
        }
        else if (plan.connection == lv2_ports::Connection::atomOut)
        {
            auto& storage = atomBuffers[(size_t)plan.ordinal];
            auto* atom = reinterpret_cast<LV2_Atom*> (storage.data());
            atom->type = atomChunk;
            atom->size = (uint32_t)(storage.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
        }
    }

    deliverResponses();
    running = true;
    lilv_instance_run (instance, (uint32_t)length);
    running = false;
    runWorker();

    for (int ordinal = 0; ordinal < layout.audioOutputs; ++ordinal)
    {
        const auto channel = lv2_ports::channelForAudioPort (ordinal, channels);

        if (channel >= 0)
            buffer.copyFrom (channel, start, audioOuts, ordinal, 0, length);
    }

    for (size_t index = 0; index < ports.size(); ++index)
    {
        const auto& plan = layout.ports[index];

        if (plan.connection == lv2_ports::Connection::controlOut)
            controlMirror[index].store (controlValues[index], std::memory_order_relaxed);

        if (plan.connection != lv2_ports::Connection::atomOut)
            continue;

        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atomBuffers[(size_t)plan.ordinal].data());

        if (sequence->atom.type != atomSequence)
            continue;

        if (!propertyParameters.empty())
            readPropertyNotifications (sequence);

        if (!ports[index].midi)
            continue;

        for (auto* event = lv2_atom_sequence_begin (&sequence->body);
             !lv2_atom_sequence_is_end (&sequence->body, sequence->atom.size, event);
             event = lv2_atom_sequence_next (event))
        {
            if (event->body.type == midiEvent)
                midiOutBuffer.addEvent (
                    LV2_ATOM_BODY_CONST (&event->body), (int)event->body.size,
                    start + (int)juce::jlimit<int64_t> (0, juce::jmax (0, length - 1), event->time.frames));
        }
    }

    for (auto* parameter : propertyParameters)
        parameter->sentThisRun = false;
}
#endif
