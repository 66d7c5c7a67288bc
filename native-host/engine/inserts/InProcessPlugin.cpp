#include "InProcessPlugin.h"
#include "ChannelSets.h"

#include <algorithm>

#include "HostEvents.h"
#include "MessageThreadCall.h"
#include "ParameterIndex.h"
#include "ParameterText.h"
#include "PendingParameterFlush.h"
#include "Vst3PresetState.h"

#include <cmath>
#include <utility>

namespace
{
PluginCall ranOnMessageThread (std::function<void()> function)
{
    return callOnMessageThread (std::move (function)) ? PluginCall::done : PluginCall::shuttingDown;
}

// The same for a call that changes the plug-in's parameters on the host's
// behalf: what it reports back counts as the calling client's own change.
PluginCall ranAsHostChange (std::function<void()> function)
{
    return ranOnMessageThread (
        [function = std::move (function), origin = host_events::currentOrigin()]
        {
            const ScopedHostChange hostChange (origin);
            function();
        });
}

// Message thread: the index of the parameter the text names (ParameterIndex.h)
// among the plug-in's parameters, or -1.
int findParameterIndex (const juce::Array<juce::AudioProcessorParameter*>& parameters,
                        const juce::String& text)
{
    juce::StringArray names;

    for (auto* parameter : parameters)
        names.add (parameter->getName (128));

    const auto index = resolveParameterIndex (text, names);
    return juce::isPositiveAndBelow (index, parameters.size()) ? index : -1;
}
} // namespace

std::unique_ptr<InProcessPlugin> InProcessPlugin::create (juce::AudioPluginFormatManager& formats,
                                                          const juce::PluginDescription& description,
                                                          double sampleRate, EditorWindowList& editors,
                                                          juce::String& loadError, Creation& outcome)
{
    // Created and prepared on the message thread: VST3 modules want it there.
    std::unique_ptr<InProcessPlugin> plugin;

    const auto created = callOnMessageThread (
        [&]
        {
            auto instance = formats.createPluginInstance (description, sampleRate, maxBlockSize, loadError);

            if (instance == nullptr)
                return;

            const auto liveId = editors.addLiveInstance (instance.get());
            plugin.reset (new InProcessPlugin (std::move (instance), liveId, editors, formats, description));

            try
            {
                plugin->prepareForTrack (2, sampleRate, 0);
            }
            catch (...)
            {
                // Deleted here, on the message thread, not by the unwinding
                // calling thread.
                plugin->release();
                plugin.reset();
                throw;
            }
        });

    if (!created)
    {
        // A function given up on never ran, so nothing was created.
        outcome = Creation::shuttingDown;
        return nullptr;
    }

    if (plugin == nullptr)
    {
        outcome = Creation::failed;
        return nullptr;
    }

    outcome = Creation::created;
    return plugin;
}

InProcessPlugin::InProcessPlugin (std::unique_ptr<juce::AudioPluginInstance> instanceToOwn,
                                  EditorWindowList::LiveId instanceLiveId, EditorWindowList& editorList,
                                  juce::AudioPluginFormatManager& formatsToUse,
                                  const juce::PluginDescription& descriptionToUse)
    : instance (std::move (instanceToOwn)), liveId (instanceLiveId), editors (editorList),
      formats (formatsToUse), description (descriptionToUse), name (descriptionToUse.name),
      manufacturer (descriptionToUse.manufacturerName), formatName (descriptionToUse.pluginFormatName)
{
    // Fixed by the plug-in's buses: asked once, as it is made.
    takesMidi = instance->acceptsMidi();
    writesMidi = instance->producesMidi();

    // Our LV2 hosting writes a change to the plug-in's control port at once,
    // so its state holds it without a block; running one would move the
    // plug-in's own smoothing on and make a restored copy sound different.
    if (description.pluginFormatName != "LV2")
        instance->addListener (&pendingChanges);

    instance->addListener (&follower);
    reports.attach (*instance);

    // A window is shown at a client's request and closed by the user.
    editors.watchWindows (instance.get(),
                          [this] (bool shown)
                          {
                              PluginReport report;
                              report.kind =
                                  shown ? PluginReport::Kind::editorOpened : PluginReport::Kind::editorClosed;
                              report.origin = shown ? showOrigin.load() : 0;
                              reports.reportNow (report);
                          });
}

InProcessPlugin::~InProcessPlugin()
{
    // Normally released by the owner already; the instances must never be
    // deleted off the message thread while an editor may still show one.
    if (instance != nullptr && release() != PluginCall::done)
    {
        instance->removeListener (&pendingChanges);
        instance->removeListener (&follower);
        reports.detach();
        instance.release();
        twin.release();
    }
}

void InProcessPlugin::TwinFollower::audioProcessorParameterChanged (juce::AudioProcessor*, int index,
                                                                    float value)
{
    if (auto* other = twin.load())
        if (auto* parameter = other->getParameters()[index])
            parameter->setValue (value);
}

channel_rule::PluginShape InProcessPlugin::prepareInstance (juce::AudioPluginInstance& plugin, int channels,
                                                            double sampleRate, bool instrument,
                                                            int sidechainChannels)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Bus layouts can only change while the plug-in is not active.
    plugin.releaseResources();

    const auto current = plugin.getBusesLayout();

    // A layout with the main buses as wanted and the other buses off, but
    // for the first side-chain input when it is given.
    const auto layoutWith =
        [&] (const juce::AudioChannelSet& main, const juce::AudioChannelSet* sidechain, bool othersOff)
    {
        auto layout = current;

        for (auto* buses : {&layout.inputBuses, &layout.outputBuses})
            for (int i = 0; i < buses->size(); ++i)
                if (i == 0)
                    buses->getReference (i) = main;
                else if (sidechain != nullptr && buses == &layout.inputBuses && i == 1)
                    buses->getReference (i) = *sidechain;
                else if (othersOff)
                    buses->getReference (i) = juce::AudioChannelSet::disabled();

        return layout;
    };

    const auto trySet = [&] (const juce::AudioProcessor::BusesLayout& layout)
    {
        if (!plugin.checkBusesLayoutSupported (layout))
            return false;

        plugin.setBusesLayout (layout);
        return true;
    };

    // With a side-chain source: its width on the side-chain bus, else the
    // width the plug-in has there, else mono or stereo.
    const auto trySidechain = [&]
    {
        if (sidechainChannels <= 0 || current.inputBuses.size() < 2)
            return false;

        std::vector<juce::AudioChannelSet> sidechainSets{
            juce::AudioChannelSet::canonicalChannelSet (sidechainChannels)};

        for (const auto& set :
             {current.inputBuses[1], juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono()})
            if (!set.isDisabled() &&
                std::find (sidechainSets.begin(), sidechainSets.end(), set) == sidechainSets.end())
                sidechainSets.push_back (set);

        for (const auto& wanted : channel_sets::forTrack (channels))
            for (const auto& sidechain : sidechainSets)
                if (trySet (layoutWith (wanted, &sidechain, true)))
                    return true;

        return false;
    };

    // The track's channels on the main buses, other buses off; else with
    // the other buses as the plug-in has them (some keep a side-chain on).
    // Past stereo a plug-in may know the count by another name: each of
    // the sets that carry it is asked for in turn.
    const auto tryLayouts = [&]
    {
        for (const auto& wanted : channel_sets::forTrack (channels))
            for (const auto othersOff : {true, false})
                if (trySet (layoutWith (wanted, nullptr, othersOff)))
                    return;
    };

    // A plug-in that refuses them all keeps its own; the channel plan
    // (ChannelRule.h) fits the block around it.
    const auto fed = trySidechain();

    if (!fed)
        tryLayouts();

    plugin.setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
    plugin.prepareToPlay (sampleRate, maxBlockSize);

    return {plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels(), instrument,
            fed ? plugin.getChannelCountOfBus (true, 1) : 0};
}

std::unique_ptr<juce::AudioPluginInstance> InProcessPlugin::makeTwin (double sampleRate)
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::String error;
    auto made = formats.createPluginInstance (description, sampleRate, maxBlockSize, error);

    if (made == nullptr)
        return nullptr;

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    made->setStateInformation (state.getData(), (int)state.getSize());
    made->suspendProcessing (instance->isSuspended());
    return made;
}

void InProcessPlugin::releaseTwin()
{
    JUCE_ASSERT_MESSAGE_THREAD

    follower.twin.store (nullptr);
    twin.reset();
}

void InProcessPlugin::prepareForTrack (int channels, double sampleRate, int sidechainChannels)
{
    JUCE_ASSERT_MESSAGE_THREAD

    shape = prepareInstance (*instance, channels, sampleRate, description.isInstrument, sidechainChannels);

    if (channel_rule::wantsDualMono (channels, shape) && twin == nullptr && !twinRefused)
    {
        // A plug-in that throws while a second copy is made or prepared
        // simply runs without one.
        try
        {
            twin = makeTwin (sampleRate);
        }
        catch (...)
        {
            twin.reset();
        }

        twinRefused = twin == nullptr;
    }

    // An unused twin is kept, and prepared too, so a later stereo block
    // needs no second load.
    if (twin != nullptr)
    {
        bool same = false;

        try
        {
            same = prepareInstance (*twin, channels, sampleRate, description.isInstrument,
                                    sidechainChannels) == shape;
        }
        catch (...)
        {
        }

        if (same)
        {
            follower.twin.store (twin.get());
        }
        else
        {
            releaseTwin();
            twinRefused = true;
        }
    }

    plan = channel_rule::planChannels (channels, shape, twin != nullptr, sidechainChannels);

    for (int i = 0; i < plan.instances; ++i)
        scratch[i].setSize (juce::jmax (1, plan.width), maxBlockSize);

    twinMidi.ensureSize (2048);
}

PluginCall InProcessPlugin::readFacts (InsertFacts& facts)
{
    return ranOnMessageThread (
        [&]
        {
            facts.latencySamples = instance->getLatencySamples();
            facts.tailSeconds = instance->getTailLengthSeconds();
            facts.acceptsMidi = takesMidi;
            facts.producesMidi = writesMidi;
            // A dual-mono pair counts both instances' buses: 2 and 2, where a
            // mono effect left without a twin shows 1 and 1.
            facts.inputChannels = instance->getTotalNumInputChannels() * plan.instances;
            facts.outputChannels = instance->getTotalNumOutputChannels() * plan.instances;

            for (const auto input : {true, false})
                for (int i = 0; i < instance->getBusCount (input); ++i)
                    if (const auto* bus = instance->getBus (input, i))
                        facts.buses.push_back ({bus->getName(), input, bus->getNumberOfChannels()});
        });
}

PluginCall InProcessPlugin::prepare (int channels, double sampleRate, int sidechainChannels)
{
    return ranOnMessageThread ([&] { prepareForTrack (channels, sampleRate, sidechainChannels); });
}

PluginCall InProcessPlugin::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                     juce::AudioPlayHead* playHead)
{
    // The play head lives as long as this call only: no plug-in may keep it.
    struct PlayHeadForThisCall
    {
        PlayHeadForThisCall (juce::AudioPluginInstance* p, juce::AudioPlayHead* head) : plugin (p)
        {
            if (plugin != nullptr)
                plugin->setPlayHead (head);
        }
        ~PlayHeadForThisCall()
        {
            if (plugin != nullptr)
                plugin->setPlayHead (nullptr);
        }
        juce::AudioPluginInstance* plugin;
    };

    const auto samples = buffer.getNumSamples();
    const auto pair = plan.instances == 2;
    const PlayHeadForThisCall firstHead (instance.get(), playHead);
    const PlayHeadForThisCall twinHead (pair ? twin.get() : nullptr, playHead);

    // A plug-in that takes no MIDI writes none either and may leave the
    // buffer as it found it: what it hands on is nothing.
    if (!takesMidi && !writesMidi)
        midi.clear();

    pendingChanges.deliveredWithNextBlock();
    const auto* const sidechainNow = std::exchange (sidechain, nullptr);

    if (plan.inPlace && buffer.getNumChannels() == plan.width)
    {
        instance->processBlock (buffer, midi);
        return PluginCall::done;
    }

    // The block's channels into each instance's own buffer, as planned.
    juce::AudioBuffer<float> views[2];

    for (int i = 0; i < plan.instances; ++i)
    {
        if (scratch[i].getNumSamples() < samples)
            scratch[i].setSize (juce::jmax (1, plan.width), samples, false, false, true);

        views[i].setDataToReferTo (scratch[i].getArrayOfWritePointers(), plan.width, samples);

        for (int channel = 0; channel < plan.width; ++channel)
        {
            const auto from = plan.feed[i][(size_t)channel];
            const auto fromSidechain = channel_rule::sidechainChannelOf (from);

            if (from >= 0 && from < buffer.getNumChannels())
                views[i].copyFrom (channel, 0, buffer, from, 0, samples);
            else if (from <= -2 && sidechainNow != nullptr &&
                     fromSidechain < sidechainNow->getNumChannels() &&
                     sidechainNow->getNumSamples() >= samples)
                views[i].copyFrom (channel, 0, *sidechainNow, fromSidechain, 0, samples);
            else
                views[i].clear (channel, 0, samples);
        }
    }

    // Both hear the block's events; only the first one's output goes on.
    if (pair)
    {
        twinMidi.clear();
        twinMidi.addEvents (midi, 0, -1, 0);
    }

    instance->processBlock (views[0], midi);

    if (pair)
    {
        twin->processBlock (views[1], twinMidi);
        twinMidi.clear();
    }

    for (int channel = 0; channel < juce::jmin ((int)plan.outputs.size(), buffer.getNumChannels()); ++channel)
    {
        const auto& sources = plan.outputs[(size_t)channel];

        if (sources.empty())
            continue;

        const auto gain = 1.0f / (float)sources.size();
        const auto read = [&] (const channel_rule::Source& source)
        { return views[source.instance].getReadPointer (source.channel); };

        buffer.copyFrom (channel, 0, read (sources[0]), samples, gain);

        for (size_t s = 1; s < sources.size(); ++s)
            buffer.addFrom (channel, 0, read (sources[s]), samples, gain);
    }

    return PluginCall::done;
}

void InProcessPlugin::setForNextProcess (const ParameterValue* values, int count)
{
    // Hosted parameters take a value from any thread and hand it to the
    // plug-in with its next processing call.
    const auto& parameters = instance->getParameters();
    const ScopedHostChange hostChange (host_events::currentOrigin());

    for (int i = 0; i < count; ++i)
        if (juce::isPositiveAndBelow (values[i].index, parameters.size()))
            parameters[values[i].index]->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, values[i].value));
}

PluginCall InProcessPlugin::resolveParameters (const juce::StringArray& texts, std::vector<int>& indices)
{
    indices.assign ((size_t)texts.size(), -1);

    // Indices alone need no names: the instance's parameter list is made
    // with it and never changes, so no trip to the message thread.
    if (std::all_of (texts.begin(), texts.end(),
                     [] (const juce::String& t) { return t.containsOnly ("0123456789"); }))
    {
        const auto count = instance->getParameters().size();

        for (int i = 0; i < texts.size(); ++i)
        {
            const auto index = resolveParameterIndex (texts[i], {});
            indices[(size_t)i] = juce::isPositiveAndBelow (index, count) ? index : -1;
        }

        return PluginCall::done;
    }

    return ranOnMessageThread (
        [&]
        {
            const auto parameters = instance->getParameters();

            for (int i = 0; i < texts.size(); ++i)
                indices[(size_t)i] = findParameterIndex (parameters, texts[i]);
        });
}

PluginCall InProcessPlugin::setBypassed (bool bypassed)
{
    return ranOnMessageThread (
        [&]
        {
            instance->suspendProcessing (bypassed);

            if (twin != nullptr)
                twin->suspendProcessing (bypassed);
        });
}

PluginCall InProcessPlugin::getParameters (std::vector<ParameterInfo>& list)
{
    // Names and value texts come from the plug-in's controller, which wants
    // the message thread.
    return ranOnMessageThread (
        [&]
        {
            const auto parameters = instance->getParameters();

            for (int index = 0; index < parameters.size(); ++index)
            {
                auto* parameter = parameters[index];
                const auto value = parameter->getValue();
                ParameterInfo info;
                info.index = index;
                info.name = parameter->getName (128);
                info.value = (double)value;
                info.display = parameter->getText (value, 128);
                info.defaultValue = (double)parameter->getDefaultValue();
                info.steps = parameter->getNumSteps();
                info.discrete = parameter->isDiscrete();
                info.boolean = parameter->isBoolean();
                info.automatable = parameter->isAutomatable();
                info.label = parameter->getLabel().trim();
                list.push_back (std::move (info));
            }
        });
}

PluginCall InProcessPlugin::setParameter (const juce::String& parameterText, double value, bool& found)
{
    found = false;

    return ranAsHostChange (
        [&]
        {
            const auto parameters = instance->getParameters();
            const auto index = findParameterIndex (parameters, parameterText);

            if (index < 0)
                return;

            found = true;
            const auto clamped = std::isnan (value) ? 0.0 : juce::jlimit (0.0, 1.0, value);
            parameters[index]->setValueNotifyingHost ((float)clamped);
        });
}

PluginCall InProcessPlugin::setParameterFromText (const juce::String& parameterText,
                                                  const juce::String& valueText,
                                                  ParameterTextOutcome& outcome)
{
    outcome = {};

    // Every text conversion is the controller's, on the message thread.
    return ranAsHostChange (
        [&]
        {
            const auto parameters = instance->getParameters();
            const auto index = findParameterIndex (parameters, parameterText);

            if (index < 0)
                return;

            auto* parameter = parameters[index];
            outcome.found = true;
            outcome.name = parameter->getName (128);

            const parameter_text::ParameterModel model{
                parameter->getNumSteps(),
                [parameter] (float value) { return parameter->getText (value, 128); },
                [parameter] (const juce::String& text) { return parameter->getValueForText (text); }};
            const auto value = parameter_text::findValueForText (valueText, model);

            if (!value.has_value())
                return;

            parameter->setValueNotifyingHost (*value);
            outcome.taken = true;
            outcome.value = (double)parameter->getValue();
            outcome.display = parameter->getText (parameter->getValue(), 128);
        });
}

PluginCall InProcessPlugin::getState (juce::MemoryBlock& state)
{
    if (pendingChanges.take())
    {
        flushPendingParameterChanges (*instance, plan.width);

        // The twin has the same change waiting, and takes the same frame so
        // both stay in step.
        if (plan.instances == 2)
            flushPendingParameterChanges (*twin, plan.width);
    }

    return ranOnMessageThread ([&] { instance->getStateInformation (state); });
}

PluginCall InProcessPlugin::setState (const juce::MemoryBlock& state)
{
    return ranAsHostChange (
        [&]
        {
            instance->setStateInformation (state.getData(), (int)state.getSize());
            pendingChanges.forget();

            // The same state to the twin: it holds more than parameters.
            if (twin != nullptr)
                twin->setStateInformation (state.getData(), (int)state.getSize());
        });
}

PluginCall InProcessPlugin::getPrograms (juce::StringArray& names)
{
    names.clear();

    return ranOnMessageThread (
        [&]
        {
            const auto count = instance->getNumPrograms();

            for (int index = 0; index < count; ++index)
                names.add (instance->getProgramName (index));
        });
}

PluginCall InProcessPlugin::selectProgram (int index, bool& found)
{
    found = false;
    const auto isVst3 = formatName == "VST3";
    auto call = ranAsHostChange (
        [&]
        {
            if (!juce::isPositiveAndBelow (index, instance->getNumPrograms()))
                return;

            found = true;
            instance->setCurrentProgram (index);

            // JUCE hands the change to a VST3's controller later, from a
            // timer; saving the state hands it over now, and a controller
            // that sets the program's parameters tells us at once.
            if (isVst3)
            {
                juce::MemoryBlock ignored;
                instance->getStateInformation (ignored);
            }
        });

    if (call != PluginCall::done || !found)
        return call;

    // The processor takes the change with its next process call; until then
    // its saved state does not show the program.
    if (pendingChanges.take())
        flushPendingParameterChanges (*instance, plan.width);

    if (!isVst3)
        return call;

    // A plug-in whose processor sets the program's parameters reports them
    // to JUCE only later, from its own timer. Restoring the state it now
    // saves makes JUCE read every parameter back from the plug-in.
    return ranAsHostChange (
        [&]
        {
            juce::MemoryBlock state;
            instance->getStateInformation (state);
            instance->setStateInformation (state.getData(), (int)state.getSize());
            pendingChanges.forget();

            if (twin != nullptr)
                twin->setStateInformation (state.getData(), (int)state.getSize());
        });
}

std::string InProcessPlugin::readClassId()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // JUCE keeps the component's class id to itself; the preset file it
    // writes carries it in its header.
    struct PresetVisitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { file = client.getPreset(); }
        juce::MemoryBlock file;
    } visitor;

    instance->getExtensions (visitor);
    const auto id = vstpreset::readClassId (static_cast<const std::uint8_t*> (visitor.file.getData()),
                                            visitor.file.getSize());
    return id.value_or (std::string());
}

PluginCall InProcessPlugin::exportPreset (juce::MemoryBlock& file, juce::String& error)
{
    file.reset();
    error.clear();

    if (formatName != "VST3")
    {
        error = vst3_preset_state::notVst3Text;
        return PluginCall::done;
    }

    if (pendingChanges.take())
        flushPendingParameterChanges (*instance, plan.width);

    return ranOnMessageThread (
        [&]
        {
            juce::MemoryBlock state;
            instance->getStateInformation (state);
            const auto preset = vst3_preset_state::toPreset (state, readClassId());

            if (!preset.has_value() || preset->classId.empty())
            {
                error = "The plug-in gave no state to export.";
                return;
            }

            const auto bytes = vstpreset::write (*preset);
            file.append (bytes.data(), bytes.size());
        });
}

PluginCall InProcessPlugin::importPreset (const juce::MemoryBlock& file, juce::String& error)
{
    error.clear();

    if (formatName != "VST3")
    {
        error = vst3_preset_state::notVst3Text;
        return PluginCall::done;
    }

    const auto read = vstpreset::read (static_cast<const std::uint8_t*> (file.getData()), file.getSize());

    if (!read.preset.has_value())
    {
        error = read.error;
        return PluginCall::done;
    }

    return ranAsHostChange (
        [&]
        {
            const auto classId = readClassId();

            if (!juce::String (classId).equalsIgnoreCase (juce::String (read.preset->classId)))
            {
                error = vst3_preset_state::otherPluginText;
                return;
            }

            const auto state = vst3_preset_state::toState (*read.preset);
            instance->setStateInformation (state.getData(), (int)state.getSize());
            pendingChanges.forget();

            if (twin != nullptr)
                twin->setStateInformation (state.getData(), (int)state.getSize());
        });
}

PluginCall InProcessPlugin::queryEditor (bool& hasDisplay, bool& hasEditor)
{
    hasDisplay = false;
    hasEditor = false;

    return ranOnMessageThread (
        [&]
        {
            // Asking a VST3 whether it has an editor builds its view, which
            // needs a display.
            hasDisplay = isDisplayAvailable();

            if (hasDisplay)
                hasEditor = instance->hasEditor();
        });
}

PluginCall InProcessPlugin::showEditor (bool generic)
{
    showOrigin = host_events::currentOrigin();
    editors.showLater (instance.get(), liveId, generic);
    return PluginCall::done;
}

PluginCall InProcessPlugin::closeEditor()
{
    return ranOnMessageThread ([&] { editors.closeWindowsOf (instance.get()); });
}

PluginCall InProcessPlugin::release()
{
    if (instance == nullptr)
        return PluginCall::done;

    return ranOnMessageThread (
        [&]
        {
            editors.forgetInstance (instance.get());
            instance->removeListener (&pendingChanges);
            instance->removeListener (&follower);
            reports.detach();
            releaseTwin();
            instance.reset();
        });
}
