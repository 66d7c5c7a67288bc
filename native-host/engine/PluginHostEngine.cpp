#include "PluginHostEngine.h"

#include "MessageThreadCall.h"
#include "ParameterIndex.h"
#include "PcmCodec.h"
#include "StateText.h"

#include <cmath>
#include <cstdlib>
#include <optional>

#if JUCE_LINUX || JUCE_BSD
#include <sys/utsname.h>
#endif

namespace
{
const char* const shuttingDownText = "The host is shutting down.";
const char* const insertNotFoundText = "Insert not found.";
const char* const invalidBlockText = "Invalid realtime audio block.";

// Rates outside this range are not audio rates; a plug-in prepared with one
// may size its buffers from it.
constexpr double lowestBlockRate = 1000.0;
constexpr double highestBlockRate = 768000.0;

juce::var makeResult (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* object = new juce::DynamicObject();

    for (const auto& property : properties)
        object->setProperty (property.first, property.second);

    return juce::var (object);
}

juce::var makeError (const juce::String& text)
{
    return makeResult ({{"ok", false}, {"error", text}});
}

juce::var makeDescriptionObject (const juce::PluginDescription& description)
{
    return makeResult ({{"id", description.createIdentifierString()},
                        {"name", description.name},
                        {"manufacturer", description.manufacturerName},
                        {"format", description.pluginFormatName},
                        {"path", description.fileOrIdentifier}});
}

std::string_view viewOf (const juce::String& text)
{
    return {text.toRawUTF8(), text.getNumBytesAsUTF8()};
}

// A module file that does not load or lacks the VST3 entry point is left out
// of the catalogue; checking first keeps JUCE from asserting over it. A module
// that passes stays open, so JUCE's own load right after does not load it a
// second time.
std::unique_ptr<juce::DynamicLibrary> openVst3Module (const juce::String& bundlePath)
{
    auto library = std::make_unique<juce::DynamicLibrary>();
#if JUCE_LINUX || JUCE_BSD
    // Where JUCE loads it from: Contents/<machine>-linux/<bundle name>.so.
    struct utsname names;
    const juce::String machine (uname (&names) == 0 ? names.machine : "");
    const juce::File bundle (bundlePath);
    const auto module = bundle.getChildFile ("Contents")
                            .getChildFile (machine + "-linux")
                            .getChildFile (bundle.getFileNameWithoutExtension() + ".so");

    if (!library->open (module.getFullPathName()) || library->getFunction ("GetPluginFactory") == nullptr)
        return nullptr;
#else
    juce::ignoreUnused (bundlePath);
#endif
    return library;
}

bool isDisplayAvailable()
{
#if JUCE_LINUX || JUCE_BSD
    const auto* display = std::getenv ("DISPLAY");

    if (display == nullptr || *display == 0)
        return false;
#endif
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}
} // namespace

//==============================================================================
namespace
{
constexpr int minimumEditorWindowWidth = 420;
constexpr int minimumEditorWindowHeight = 260;

// The window's content: owns the plug-in's editor and is never smaller than
// the minimum window size. A hosted VST3 view keeps its own size when the
// window tries to stretch it, so the window cannot simply be made larger than
// the editor; the editor sits centred in this holder instead, and the holder
// follows the editor when the plug-in resizes it.
class EditorHolder : public juce::Component, private juce::ComponentListener
{
public:
    explicit EditorHolder (juce::AudioProcessorEditor* editorToOwn) : editor (editorToOwn)
    {
        addAndMakeVisible (*editor);
        editor->addComponentListener (this);
        fitToEditor();
    }

    ~EditorHolder() override { editor->removeComponentListener (this); }

    void resized() override { editor->setCentrePosition (getLocalBounds().getCentre()); }

private:
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized)
            fitToEditor();
    }

    void fitToEditor()
    {
        setSize (juce::jmax (minimumEditorWindowWidth, editor->getWidth()),
                 juce::jmax (minimumEditorWindowHeight, editor->getHeight()));
        resized();
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorHolder)
};
} // namespace

PluginHostEngine::PluginEditorWindow::PluginEditorWindow (juce::AudioPluginInstance& instanceToShow,
                                                          juce::AudioProcessorEditor* editor)
    : juce::DocumentWindow (instanceToShow.getName(), juce::Colour (0xff111014),
                            juce::DocumentWindow::allButtons, true),
      instance (instanceToShow)
{
    auto* holder = new EditorHolder (editor);
    setContentOwned (holder, true);
    centreWithSize (holder->getWidth(), holder->getHeight());
    setUsingNativeTitleBar (true);
    setAlwaysOnTop (true);
    setVisible (true);
    toFront (true);
    grabKeyboardFocus();
}

PluginHostEngine::PluginEditorWindow::~PluginEditorWindow()
{
    clearContentComponent();
}

void PluginHostEngine::PluginEditorWindow::closeButtonPressed()
{
    setVisible (false);
}

//==============================================================================
PluginHostEngine::PluginHostEngine()
{
    formatManager.addFormat (new juce::VST3PluginFormat());
    scratchBuffer.setSize (2, maxBlockSize);
}

PluginHostEngine::~PluginHostEngine()
{
    deviceManager.removeAudioCallback (this);
    deviceManager.closeAudioDevice();

    // Windows go before the instances whose editors they show.
    closeAllEditorWindows();

    for (auto& entry : inserts)
        deleteInstanceOnMessageThread (entry.second->instance);

    inserts.clear();

    for (auto& instance : orphanedInstances)
        deleteInstanceOnMessageThread (instance);
}

//==============================================================================
void PluginHostEngine::audioDeviceIOCallbackWithContext (const float* const* inputChannelData,
                                                         int numInputChannels,
                                                         float* const* outputChannelData,
                                                         int numOutputChannels, int numSamples,
                                                         const juce::AudioIODeviceCallbackContext&)
{
    const auto numChannels = juce::jmax (numInputChannels, numOutputChannels);

    if (deviceBuffer.getNumChannels() != numChannels || deviceBuffer.getNumSamples() != numSamples)
        deviceBuffer.setSize (numChannels, numSamples, false, false, true);

    deviceBuffer.clear();

    if (numSamples > 0)
        for (int i = 0; i < numInputChannels; ++i)
            if (inputChannelData[i] != nullptr)
                deviceBuffer.copyFrom (i, 0, inputChannelData[i], numSamples);

    deviceMidi.clear();
    graph.processBlock (deviceBuffer, deviceMidi);

    for (int i = 0; i < numOutputChannels; ++i)
        if (outputChannelData[i] != nullptr)
        {
            if (numChannels > 0)
                juce::FloatVectorOperations::copy (
                    outputChannelData[i], deviceBuffer.getReadPointer (juce::jmin (i, numChannels - 1)),
                    numSamples);
            else
                juce::FloatVectorOperations::clear (outputChannelData[i], numSamples);
        }
}

void PluginHostEngine::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    const auto rate = device->getCurrentSampleRate();
    const auto blockSize = device->getCurrentBufferSizeSamples();
    currentSampleRate = rate;
    currentBlockSize = blockSize;

    const auto outputs = device->getActiveOutputChannels().countNumberOfSetBits();
    const auto inputs = device->getActiveInputChannels().countNumberOfSetBits();

    graph.setPlayConfigDetails (inputs, outputs, rate, blockSize);
    graph.prepareToPlay (rate, blockSize);

    const auto numChannels = juce::jmax (2, graph.getTotalNumOutputChannels());

    if (deviceBuffer.getNumChannels() != numChannels || deviceBuffer.getNumSamples() != blockSize)
        deviceBuffer.setSize (numChannels, blockSize);
}

void PluginHostEngine::audioDeviceStopped()
{
    graph.releaseResources();
}

juce::String PluginHostEngine::startAudio()
{
    auto error = deviceManager.initialiseWithDefaultDevices (2, 2);

    if (error.isNotEmpty())
        return error;

    // Registered even without a device, so a later device.select runs the
    // callbacks that report the new rate and block size.
    deviceManager.addAudioCallback (this);

    // Without any sound hardware JUCE opens nothing and reports no error.
    if (deviceManager.getCurrentAudioDevice() == nullptr)
        return "No audio output device is available.";

    return {};
}

juce::var PluginHostEngine::getHostInfo()
{
    auto* device = deviceManager.getCurrentAudioDevice();

    return makeResult ({{"ok", true},
                        {"sampleRate", getCurrentSampleRate()},
                        {"blockSize", getCurrentBlockSize()},
                        {"pluginCount", knownPlugins.getNumTypes()},
                        {"device", device != nullptr ? device->getName() : juce::String ("none")}});
}

//==============================================================================
juce::Array<juce::PluginDescription> PluginHostEngine::scanPlugins (const juce::FileSearchPath& folders)
{
    // VST3 modules are loaded and queried on the message thread.
    const auto scanned = callOnMessageThread (
        [this, &folders]
        {
            for (auto* format : formatManager.getFormats())
            {
                if (!format->getName().containsIgnoreCase ("VST3"))
                    continue;

                // An empty file: no dead-man's-pedal file is ever written.
                juce::PluginDirectoryScanner scanner (knownPlugins, *format, folders, true, juce::File(),
                                                      true);
                juce::String fileBeingScanned;

                for (;;)
                {
                    // For VST3 the scanner names the next file by its full path.
                    const auto next = scanner.getNextPluginFileThatWillBeScanned();
                    auto module = next.isNotEmpty() ? openVst3Module (next) : nullptr;
                    const auto more = next.isNotEmpty() && module == nullptr
                                          ? scanner.skipNextFile()
                                          : scanner.scanNextFile (true, fileBeingScanned);

                    if (module != nullptr)
                        scannedModules.push_back (std::move (module));

                    if (!more)
                        break;
                }
            }
        });

    juce::ignoreUnused (scanned);
    return knownPlugins.getTypes();
}

juce::var PluginHostEngine::getPluginList()
{
    // The message thread never takes the engine lock (the lock holder may be
    // waiting for it); the catalogue guards its own contents.
    std::optional<juce::ScopedLock> scopedLock;

    if (!juce::MessageManager::existsAndIsCurrentThread())
        scopedLock.emplace (lock);
    juce::Array<juce::var> plugins;

    for (const auto& description : knownPlugins.getTypes())
        plugins.add (makeDescriptionObject (description));

    return plugins;
}

//==============================================================================
juce::String PluginHostEngine::makeInsertKey (const juce::String& trackId, int slot)
{
    return trackId + ":" + juce::String (slot);
}

PluginHostEngine::HostedInsert* PluginHostEngine::findInsert (const juce::String& trackId, int slot)
{
    const auto found = inserts.find (makeInsertKey (trackId, slot));
    return found != inserts.end() ? found->second.get() : nullptr;
}

int PluginHostEngine::prepareInstance (juce::AudioPluginInstance& instance, int channels, double sampleRate)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Bus layouts can only change while the plug-in is not active.
    instance.releaseResources();

    const auto wanted = juce::AudioChannelSet::canonicalChannelSet (channels);
    auto layout = instance.getBusesLayout();

    for (int i = 0; i < layout.inputBuses.size(); ++i)
        layout.inputBuses.getReference (i) = i == 0 ? wanted : juce::AudioChannelSet::disabled();

    for (int i = 0; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) = i == 0 ? wanted : juce::AudioChannelSet::disabled();

    // A plug-in that refuses the layout keeps its own; the chain then widens
    // or narrows the block around it.
    if (instance.checkBusesLayoutSupported (layout))
        instance.setBusesLayout (layout);

    instance.setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
    instance.prepareToPlay (sampleRate, maxBlockSize);

    return juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
}

void PluginHostEngine::closeAllEditorWindows()
{
    JUCE_ASSERT_MESSAGE_THREAD

    for (int i = editorWindows.size(); --i >= 0;)
        editorWindows.remove (i);
}

void PluginHostEngine::deleteInstanceOnMessageThread (std::unique_ptr<juce::AudioPluginInstance>& instance)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (instance == nullptr)
        return;

    for (int i = editorWindows.size(); --i >= 0;)
        if (&editorWindows[i]->instance == instance.get())
            editorWindows.remove (i);

    liveInstances.erase (instance.get());
    instance.reset();
}

juce::var PluginHostEngine::createInsert (const juce::String& trackId, int slot, const juce::String& pluginId)
{
    if (trackId.isEmpty() || slot < 0 || slot >= slotsPerTrack)
        return makeError ("Invalid track or insert slot.");

    std::optional<juce::PluginDescription> description;
    {
        const juce::ScopedLock scopedLock (lock);

        for (const auto& type : knownPlugins.getTypes())
            if (type.createIdentifierString() == pluginId)
            {
                description = type;
                break;
            }
    }

    if (!description.has_value())
        return makeError ("The selected VST3 was not found. Scan plug-ins again.");

    const auto sampleRate = getCurrentSampleRate() > 0.0 ? getCurrentSampleRate() : 44100.0;

    // Created and prepared on the message thread, without the engine lock:
    // loading a module can take a while and must not stall the chain.
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String loadError;
    int processingChannels = 2;

    const auto created = callOnMessageThread (
        [&]
        {
            instance = formatManager.createPluginInstance (*description, sampleRate, maxBlockSize, loadError);

            if (instance == nullptr)
                return;

            liveInstances.insert (instance.get());

            try
            {
                processingChannels = prepareInstance (*instance, 2, sampleRate);
            }
            catch (...)
            {
                // Deleted here, on the message thread, not by the unwinding
                // bridge thread.
                deleteInstanceOnMessageThread (instance);
                throw;
            }
        });

    if (!created)
        return makeError (shuttingDownText);

    if (instance == nullptr)
        return makeError (loadError.isNotEmpty() ? loadError
                                                 : juce::String ("The VST3 could not be loaded."));

    auto record = std::make_unique<HostedInsert>();
    record->insertId = makeInsertKey (trackId, slot) + ":" + juce::Uuid().toString();
    record->trackId = trackId;
    record->slot = slot;
    record->preparedSampleRate = sampleRate;
    record->preparedChannels = 2;
    record->preparedBlockSize = maxBlockSize;
    record->processingChannels = processingChannels;
    record->instance = std::move (instance);

    const juce::ScopedLock scopedLock (lock);
    auto& entry = inserts[makeInsertKey (trackId, slot)];

    if (entry != nullptr)
    {
        const auto replaced = callOnMessageThread (
            [&]
            {
                closeAllEditorWindows();
                deleteInstanceOnMessageThread (entry->instance);
            });

        if (!replaced)
        {
            // The old insert stays; the new instance waits for the destructor.
            orphanedInstances.push_back (std::move (record->instance));
            return makeError (shuttingDownText);
        }
    }

    entry = std::move (record);

    return makeResult ({{"ok", true},
                        {"insertId", entry->insertId},
                        {"name", description->name},
                        {"manufacturer", description->manufacturerName}});
}

juce::var PluginHostEngine::removeInsert (const juce::String& trackId, int slot)
{
    const juce::ScopedLock scopedLock (lock);
    const auto found = inserts.find (makeInsertKey (trackId, slot));
    auto* record = found != inserts.end() ? found->second.get() : nullptr;

    const auto done = callOnMessageThread (
        [&]
        {
            closeAllEditorWindows();

            if (record != nullptr)
                deleteInstanceOnMessageThread (record->instance);
        });

    if (!done)
        return makeError (shuttingDownText);

    if (record != nullptr)
        inserts.erase (found);

    const auto removed = record != nullptr;
    return makeResult ({{"ok", removed}, {"removed", removed}});
}

juce::var PluginHostEngine::setInsertBypassed (const juce::String& trackId, int slot, bool bypassed)
{
    const juce::ScopedLock scopedLock (lock);
    auto* record = findInsert (trackId, slot);

    if (record == nullptr)
        return makeError (insertNotFoundText);

    if (!callOnMessageThread ([&] { record->instance->suspendProcessing (bypassed); }))
        return makeError (shuttingDownText);

    record->bypassed = bypassed;
    return makeResult ({{"ok", true}, {"bypassed", bypassed}});
}

//==============================================================================
juce::var PluginHostEngine::getInsertParameters (const juce::String& trackId, int slot)
{
    const juce::ScopedLock scopedLock (lock);
    auto* record = findInsert (trackId, slot);

    if (record == nullptr)
        return makeError (insertNotFoundText);

    juce::Array<juce::var> list;

    // Names and value texts come from the plug-in's controller, which wants
    // the message thread.
    const auto done = callOnMessageThread (
        [&]
        {
            const auto parameters = record->instance->getParameters();

            for (int index = 0; index < parameters.size(); ++index)
            {
                auto* parameter = parameters[index];
                const auto value = parameter->getValue();

                list.add (makeResult ({{"index", index},
                                       {"name", parameter->getName (128)},
                                       {"value", (double)value},
                                       {"display", parameter->getText (value, 128)},
                                       {"defaultValue", (double)parameter->getDefaultValue()},
                                       {"steps", parameter->getNumSteps()},
                                       {"discrete", parameter->isDiscrete()},
                                       {"boolean", parameter->isBoolean()},
                                       {"automatable", parameter->isAutomatable()}}));
            }
        });

    if (!done)
        return makeError (shuttingDownText);

    return makeResult ({{"ok", true}, {"parameters", list}});
}

juce::var PluginHostEngine::setInsertParameter (const juce::String& trackId, int slot,
                                                const juce::String& parameterText, double value)
{
    const juce::ScopedLock scopedLock (lock);
    auto* record = findInsert (trackId, slot);

    if (record == nullptr)
        return makeError (insertNotFoundText);

    bool found = false;

    const auto done = callOnMessageThread (
        [&]
        {
            const auto parameters = record->instance->getParameters();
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

    if (!done)
        return makeError (shuttingDownText);

    if (!found)
        return makeError ("Plug-in parameter not found.");

    return makeResult ({{"ok", true}, {"parameter", parameterText}, {"value", value}});
}

//==============================================================================
juce::var PluginHostEngine::saveInsertState (const juce::String& trackId, int slot)
{
    const juce::ScopedLock scopedLock (lock);
    auto* record = findInsert (trackId, slot);

    if (record == nullptr)
        return makeError (insertNotFoundText);

    juce::MemoryBlock state;

    if (!callOnMessageThread ([&] { record->instance->getStateInformation (state); }))
        return makeError (shuttingDownText);

    return makeResult ({{"ok", true}, {"state", state.toBase64Encoding()}});
}

juce::var PluginHostEngine::restoreInsertState (const juce::String& trackId, int slot,
                                                const juce::String& stateText)
{
    const juce::ScopedLock scopedLock (lock);
    auto* record = findInsert (trackId, slot);

    if (record == nullptr)
        return makeError (insertNotFoundText);

    // JUCE sizes the block from the count before the "." without any bound.
    juce::MemoryBlock state;

    if (!statetext::checkStateText (viewOf (stateText)).has_value() || !state.fromBase64Encoding (stateText))
        return makeError ("Invalid plug-in state.");

    if (!callOnMessageThread (
            [&] { record->instance->setStateInformation (state.getData(), (int)state.getSize()); }))
        return makeError (shuttingDownText);

    return makeResult ({{"ok", true}});
}

//==============================================================================
juce::var PluginHostEngine::processAudioBlock (const juce::String& trackId, const juce::String& audio,
                                               int channels, int samples, double sampleRate)
{
    if (trackId.isEmpty() || (channels != 1 && channels != 2) || samples < 1 || samples > maxBlockSize)
        return makeError (invalidBlockText);

    if (std::isnan (sampleRate) ||
        (sampleRate > 0.0 && (sampleRate < lowestBlockRate || sampleRate > highestBlockRate)))
        return makeError (invalidBlockText);

    const auto bytes = pcm::decodeBase64 (viewOf (audio));

    if (!bytes.has_value())
        return makeError ("Invalid realtime PCM base64.");

    const auto expectedBytes = (size_t)channels * (size_t)samples * 4;

    if (bytes->size() != expectedBytes)
        return makeError (pcm::makeSizeMessage (bytes->size(), expectedBytes));

    juce::AudioBuffer<float> buffer (channels, samples);
    pcm::deinterleave (bytes->data(), channels, samples, buffer.getArrayOfWritePointers());

    {
        const juce::ScopedLock scopedLock (lock);
        const juce::ScopedNoDenormals noDenormals;
        juce::MidiBuffer midi;
        const auto rate = sampleRate > 0.0 ? sampleRate : getCurrentSampleRate();

        for (int slot = 0; slot < slotsPerTrack; ++slot)
        {
            auto* record = findInsert (trackId, slot);

            if (record == nullptr || record->bypassed)
                continue;

            if (std::abs (record->preparedSampleRate - rate) > 0.5 || record->preparedChannels != channels)
            {
                int processingChannels = channels;

                if (!callOnMessageThread (
                        [&] { processingChannels = prepareInstance (*record->instance, channels, rate); }))
                    return makeError (shuttingDownText);

                record->preparedSampleRate = rate;
                record->preparedChannels = channels;
                record->preparedBlockSize = maxBlockSize;
                record->processingChannels = processingChannels;
            }

            runChainSlot (*record, buffer, midi);
        }
    }

    std::vector<std::uint8_t> out (expectedBytes);
    pcm::interleave (buffer.getArrayOfReadPointers(), channels, samples, out.data());

    return makeResult ({{"ok", true},
                        {"audio", juce::String (pcm::encodeBase64 (out.data(), out.size()))},
                        {"channels", channels},
                        {"samples", samples}});
}

void PluginHostEngine::runChainSlot (HostedInsert& insert, juce::AudioBuffer<float>& buffer,
                                     juce::MidiBuffer& midi)
{
    const auto blockChannels = buffer.getNumChannels();
    const auto samples = buffer.getNumSamples();

    if (insert.processingChannels <= blockChannels)
    {
        insert.instance->processBlock (buffer, midi);
        return;
    }

    // The plug-in kept more channels than the block has: never hand it fewer
    // channels than it processes. Spread the block over its channels and take
    // the block's channels back.
    const auto wide = insert.processingChannels;
    scratchBuffer.setSize (wide, juce::jmax (samples, maxBlockSize), false, false, true);

    for (int channel = 0; channel < wide; ++channel)
        scratchBuffer.copyFrom (channel, 0, buffer, juce::jmin (channel, blockChannels - 1), 0, samples);

    juce::AudioBuffer<float> view (scratchBuffer.getArrayOfWritePointers(), wide, samples);
    insert.instance->processBlock (view, midi);

    for (int channel = 0; channel < blockChannels; ++channel)
        buffer.copyFrom (channel, 0, view, channel, 0, samples);
}

//==============================================================================
juce::var PluginHostEngine::getAudioDevices()
{
    juce::Array<juce::var> devices;

    if (auto* type = deviceManager.getCurrentDeviceTypeObject())
        for (const auto& name : type->getDeviceNames (false))
            devices.add (makeResult ({{"name", name}, {"direction", "output"}}));

    return makeResult ({{"ok", true}, {"devices", devices}});
}

juce::var PluginHostEngine::selectAudioDevice (const juce::String& name)
{
    // Without a current device type JUCE closes whatever is open and reports
    // success for any name; a name that cannot be found is still an error.
    if (deviceManager.getCurrentDeviceTypeObject() == nullptr && name.isNotEmpty())
        return makeError ("No such device: " + name);

    auto setup = deviceManager.getAudioDeviceSetup();
    setup.outputDeviceName = name;

    const auto error = deviceManager.setAudioDeviceSetup (setup, true);

    if (error.isNotEmpty())
        return makeError (error);

    return makeResult ({{"ok", true}, {"device", name}});
}

//==============================================================================
juce::var PluginHostEngine::openInsertEditor (const juce::String& trackId, int slot)
{
    const juce::ScopedLock scopedLock (lock);
    auto* record = findInsert (trackId, slot);

    if (record == nullptr)
        return makeError (insertNotFoundText);

    bool hasDisplay = false;
    bool hasEditor = false;

    const auto asked = callOnMessageThread (
        [&]
        {
            // JUCE builds editors with X11 calls that crash without a display,
            // and asking a VST3 whether it has an editor builds its view.
            hasDisplay = isDisplayAvailable();

            if (hasDisplay)
                hasEditor = record->instance->hasEditor();
        });

    if (!asked)
        return makeError (shuttingDownText);

    if (!hasDisplay)
        return makeError ("No display is available to show the plug-in window.");

    if (!hasEditor)
        return makeError ("This plug-in does not provide its own custom window.");

    auto* instance = record->instance.get();
    std::weak_ptr<bool> alive = aliveToken;

    juce::MessageManager::callAsync (
        [this, instance, alive]
        {
            if (alive.lock() != nullptr)
                showInsertEditor (*this, instance);
        });

    return makeResult ({{"ok", true}, {"opened", true}, {"editor", "vendor"}});
}

void PluginHostEngine::showInsertEditor (PluginHostEngine& engine, juce::AudioPluginInstance* instance)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The insert may have been removed or replaced since the request.
    if (engine.liveInstances.count (instance) == 0)
        return;

    for (auto* window : engine.editorWindows)
        if (&window->instance == instance)
        {
            window->setVisible (true);
            window->toFront (true);
            window->grabKeyboardFocus();
            return;
        }

    auto* editor = instance->createEditorIfNeeded();

    if (editor == nullptr)
        return;

    engine.editorWindows.add (new PluginEditorWindow (*instance, editor));
}

juce::Array<juce::DocumentWindow*> PluginHostEngine::getEditorWindows() const
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::Array<juce::DocumentWindow*> windows;

    for (auto* window : editorWindows)
        windows.add (window);

    return windows;
}
