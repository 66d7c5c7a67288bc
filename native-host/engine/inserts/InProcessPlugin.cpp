#include "InProcessPlugin.h"

#include <algorithm>

#include "MessageThreadCall.h"
#include "ParameterIndex.h"
#include "ParameterText.h"
#include "PendingParameterFlush.h"
#include "Vst3PresetState.h"

#include <cmath>

namespace
{
PluginCall ranOnMessageThread (std::function<void()> function)
{
    return callOnMessageThread (std::move (function)) ? PluginCall::done : PluginCall::shuttingDown;
}
} // namespace

std::unique_ptr<InProcessPlugin> InProcessPlugin::create (juce::AudioPluginFormatManager& formats,
                                                          const juce::PluginDescription& description,
                                                          double sampleRate, EditorWindowList& editors,
                                                          juce::String& loadError, Creation& outcome)
{
    // Created and prepared on the message thread: VST3 modules want it there.
    std::unique_ptr<juce::AudioPluginInstance> instance;
    int processingChannels = 2;
    EditorWindowList::LiveId liveId = 0;

    const auto created = callOnMessageThread (
        [&]
        {
            instance = formats.createPluginInstance (description, sampleRate, maxBlockSize, loadError);

            if (instance == nullptr)
                return;

            liveId = editors.addLiveInstance (instance.get());

            try
            {
                processingChannels = prepareInstance (*instance, 2, sampleRate);
            }
            catch (...)
            {
                // Deleted here, on the message thread, not by the unwinding
                // calling thread.
                editors.forgetInstance (instance.get());
                instance.reset();
                throw;
            }
        });

    if (!created)
    {
        // A function given up on never ran, so nothing was created.
        outcome = Creation::shuttingDown;
        return nullptr;
    }

    if (instance == nullptr)
    {
        outcome = Creation::failed;
        return nullptr;
    }

    outcome = Creation::created;
    return std::unique_ptr<InProcessPlugin> (
        new InProcessPlugin (std::move (instance), liveId, editors, description, processingChannels));
}

InProcessPlugin::InProcessPlugin (std::unique_ptr<juce::AudioPluginInstance> instanceToOwn,
                                  EditorWindowList::LiveId instanceLiveId, EditorWindowList& editorList,
                                  const juce::PluginDescription& description, int channels)
    : instance (std::move (instanceToOwn)), liveId (instanceLiveId), editors (editorList),
      name (description.name), manufacturer (description.manufacturerName),
      formatName (description.pluginFormatName), processingChannels (channels)
{
    scratchBuffer.setSize (2, maxBlockSize);
    // Fixed by the plug-in's buses: asked once, as it is made.
    takesMidi = instance->acceptsMidi();
    writesMidi = instance->producesMidi();

    // Our LV2 hosting writes a change to the plug-in's control port at once,
    // so its state holds it without a block; running one would move the
    // plug-in's own smoothing on and make a restored copy sound different.
    if (description.pluginFormatName != "LV2")
        instance->addListener (&pendingChanges);
}

InProcessPlugin::~InProcessPlugin()
{
    // Normally released by the owner already; the instance must never be
    // deleted off the message thread while an editor may still show it.
    if (instance != nullptr && release() != PluginCall::done)
    {
        instance->removeListener (&pendingChanges);
        instance.release();
    }
}

int InProcessPlugin::prepareInstance (juce::AudioPluginInstance& plugin, int channels, double sampleRate)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Bus layouts can only change while the plug-in is not active.
    plugin.releaseResources();

    const auto wanted = juce::AudioChannelSet::canonicalChannelSet (channels);
    auto layout = plugin.getBusesLayout();

    for (int i = 0; i < layout.inputBuses.size(); ++i)
        layout.inputBuses.getReference (i) = i == 0 ? wanted : juce::AudioChannelSet::disabled();

    for (int i = 0; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) = i == 0 ? wanted : juce::AudioChannelSet::disabled();

    // A plug-in that refuses the layout keeps its own; process() then widens
    // or narrows the block around it.
    if (plugin.checkBusesLayoutSupported (layout))
        plugin.setBusesLayout (layout);

    plugin.setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
    plugin.prepareToPlay (sampleRate, maxBlockSize);

    return juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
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
            facts.inputChannels = instance->getTotalNumInputChannels();
            facts.outputChannels = instance->getTotalNumOutputChannels();
        });
}

PluginCall InProcessPlugin::prepare (int channels, double sampleRate)
{
    int channelsNow = channels;
    const auto call =
        ranOnMessageThread ([&] { channelsNow = prepareInstance (*instance, channels, sampleRate); });

    if (call == PluginCall::done)
        processingChannels = channelsNow;

    return call;
}

PluginCall InProcessPlugin::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                     juce::AudioPlayHead* playHead)
{
    // The play head lives as long as this call only: no plug-in may keep it.
    struct PlayHeadForThisCall
    {
        PlayHeadForThisCall (juce::AudioPluginInstance& p, juce::AudioPlayHead* head) : plugin (p)
        {
            plugin.setPlayHead (head);
        }
        ~PlayHeadForThisCall() { plugin.setPlayHead (nullptr); }
        juce::AudioPluginInstance& plugin;
    } const scopedPlayHead (*instance, playHead);

    const auto blockChannels = buffer.getNumChannels();
    const auto samples = buffer.getNumSamples();

    // A plug-in that takes no MIDI writes none either and may leave the
    // buffer as it found it: what it hands on is nothing.
    if (!takesMidi && !writesMidi)
        midi.clear();

    pendingChanges.deliveredWithNextBlock();

    if (processingChannels <= blockChannels)
    {
        instance->processBlock (buffer, midi);
        return PluginCall::done;
    }

    // The plug-in kept more channels than the block has: never hand it fewer
    // channels than it processes. Spread the block over its channels and take
    // the block's channels back.
    const auto wide = processingChannels;
    scratchBuffer.setSize (wide, juce::jmax (samples, maxBlockSize), false, false, true);

    for (int channel = 0; channel < wide; ++channel)
        scratchBuffer.copyFrom (channel, 0, buffer, juce::jmin (channel, blockChannels - 1), 0, samples);

    juce::AudioBuffer<float> view (scratchBuffer.getArrayOfWritePointers(), wide, samples);
    instance->processBlock (view, midi);

    for (int channel = 0; channel < blockChannels; ++channel)
        buffer.copyFrom (channel, 0, view, channel, 0, samples);

    return PluginCall::done;
}

void InProcessPlugin::setForNextProcess (const ParameterValue* values, int count)
{
    // Hosted parameters take a value from any thread and hand it to the
    // plug-in with its next processing call.
    const auto& parameters = instance->getParameters();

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
            juce::StringArray names;

            for (auto* parameter : parameters)
                names.add (parameter->getName (128));

            for (int i = 0; i < texts.size(); ++i)
            {
                const auto index = resolveParameterIndex (texts[i], names);
                indices[(size_t)i] = juce::isPositiveAndBelow (index, parameters.size()) ? index : -1;
            }
        });
}

PluginCall InProcessPlugin::setBypassed (bool bypassed)
{
    return ranOnMessageThread ([&] { instance->suspendProcessing (bypassed); });
}

PluginCall InProcessPlugin::getParameters (juce::Array<juce::var>& list)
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
                auto* object = new juce::DynamicObject();
                object->setProperty ("index", index);
                object->setProperty ("name", parameter->getName (128));
                object->setProperty ("value", (double)value);
                object->setProperty ("display", parameter->getText (value, 128));
                object->setProperty ("defaultValue", (double)parameter->getDefaultValue());
                object->setProperty ("steps", parameter->getNumSteps());
                object->setProperty ("discrete", parameter->isDiscrete());
                object->setProperty ("boolean", parameter->isBoolean());
                object->setProperty ("automatable", parameter->isAutomatable());

                // Only where there is one, so other entries keep their shape.
                if (const auto label = parameter->getLabel().trim(); label.isNotEmpty())
                    object->setProperty ("label", label);

                list.add (juce::var (object));
            }
        });
}

PluginCall InProcessPlugin::setParameter (const juce::String& parameterText, double value, bool& found)
{
    found = false;

    return ranOnMessageThread (
        [&]
        {
            const auto parameters = instance->getParameters();
            juce::StringArray names;

            for (auto* parameter : parameters)
                names.add (parameter->getName (128));

            const auto index = resolveParameterIndex (parameterText, names);

            if (!juce::isPositiveAndBelow (index, parameters.size()))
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
    return ranOnMessageThread (
        [&]
        {
            const auto parameters = instance->getParameters();
            juce::StringArray names;

            for (auto* parameter : parameters)
                names.add (parameter->getName (128));

            const auto index = resolveParameterIndex (parameterText, names);

            if (!juce::isPositiveAndBelow (index, parameters.size()))
                return;

            auto* parameter = parameters[index];
            outcome.found = true;
            outcome.name = names[index];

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
        flushPendingParameterChanges (*instance, processingChannels);

    return ranOnMessageThread ([&] { instance->getStateInformation (state); });
}

PluginCall InProcessPlugin::setState (const juce::MemoryBlock& state)
{
    return ranOnMessageThread (
        [&]
        {
            instance->setStateInformation (state.getData(), (int)state.getSize());
            pendingChanges.forget();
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
    auto call = ranOnMessageThread (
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
        flushPendingParameterChanges (*instance, processingChannels);

    if (!isVst3)
        return call;

    // A plug-in whose processor sets the program's parameters reports them
    // to JUCE only later, from its own timer. Restoring the state it now
    // saves makes JUCE read every parameter back from the plug-in.
    return ranOnMessageThread (
        [&]
        {
            juce::MemoryBlock state;
            instance->getStateInformation (state);
            instance->setStateInformation (state.getData(), (int)state.getSize());
            pendingChanges.forget();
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
        flushPendingParameterChanges (*instance, processingChannels);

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

    return ranOnMessageThread (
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
            instance.reset();
        });
}
