/*
 * Serves one plug-in for the host from a single thread that sleeps until a control message arrives
 * or an audio block is due. A control message carrying descriptors sets up the shared block and
 * the wake signals, a load request then creates the plug-in, and later requests and blocks are run
 * on it. Audio is processed in place in the shared block, while requests and their replies travel
 * over the control socket. As one thread does both, a request and a block never overlap, and a
 * slow request delays the next block. Plug-in reports leave from the message thread on a socket of
 * their own.
 */
#include "InsertWorker.h"

#include "HostEvents.h"
#include "IdleWakeups.h"
#include "MessageThreadCall.h"
#include "ParameterWire.h"
#include "WorkerNotices.h"
#include "WorkerPlatform.h"

#include <cstring>
#include <exception>
#include <stdexcept>

#if JUCE_PLUGINHOST_LV2
#include "Lv2PluginFormat.h"
#endif

namespace
{
// The returned var shares ownership of the new object by reference count, so nobody deletes it by
// hand.
juce::var makeReply (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* object = new juce::DynamicObject();

    for (const auto& property : properties)
        object->setProperty (property.first, property.second);

    return juce::var (object);
}

// Results are sent only when the call was done. Otherwise they are dropped and the reply says
// shuttingDown, so callers may pass values the plug-in never filled in. Here ok means that the
// call ran, not that it found or accepted anything.
juce::var answer (PluginCall call, std::initializer_list<std::pair<const char*, juce::var>> results = {})
{
    if (call != PluginCall::done)
        return makeReply ({{"ok", false}, {"shuttingDown", true}});

    auto reply = makeReply ({{"ok", true}});

    for (const auto& result : results)
        reply.getDynamicObject()->setProperty (result.first, result.second);

    return reply;
}
} // namespace

InsertWorker::InsertWorker (int controlSocket) : juce::Thread ("Quorval service"), socket (controlSocket)
{
    formats.addFormat (new juce::VST3PluginFormat());
#if JUCE_PLUGINHOST_LV2
    formats.addFormat (new Lv2PluginFormat());
#endif
    // Room for a full block of events, so blocks do not allocate.
    midi.ensureSize ((size_t)workerprotocol::maxMidiBytes + 8 * (size_t)workerprotocol::maxMidiEvents);
}

InsertWorker::~InsertWorker()
{
    // The flag must be set before the wait is interrupted: run() sleeps without a time-out and
    // checks the flag as soon as it wakes.
    signalThreadShouldExit();
    workerplatform::interruptControlWait (socket);

    // A thread stuck in a plug-in cannot be waited for: the process ends.
    if (!waitForThreadToExit (2000))
        std::_Exit (0);

    // The service thread has ended by now, so nothing reads the block or the descriptors any more.
    // The plug-in goes first, while the rest of the worker is still in place.
    releasePlugin();
    workerplatform::unmapSharedMemory (block, sizeof (workerprotocol::AudioBlock));
    workerplatform::closeDescriptor (memory);
    workerplatform::closeDescriptor (wakeWorker);
    workerplatform::closeDescriptor (wakeHost);
    workerplatform::closeDescriptor (socket);
}

void InsertWorker::start()
{
    startThread();
}

// Editors are closed last because the plug-in was created with a reference to them; this happens
// even when no plug-in was loaded.
void InsertWorker::releasePlugin()
{
    if (plugin != nullptr)
    {
        plugin->release();
        plugin.reset();
    }

    editors.closeAll();
}

void InsertWorker::run()
{
    while (!threadShouldExit())
    {
        // No time-out: a request, a block or the destructor ends the wait.
        const auto ready = workerplatform::waitForControlOrWake (socket, wakeWorker, -1);

        if (threadShouldExit())
            return;

        // The two bits are independent. When both are set (ready is 3), the waiting block is
        // served before the request, which may take much longer.
        if ((ready & 2) != 0 && workerplatform::takeWake (wakeWorker))
            serveAudio();

        if ((ready & 1) != 0 && !serveControl())
        {
            // The host closed the channel or is gone: this worker is done.
            juce::JUCEApplicationBase::quit();
            return;
        }
    }
}

void InsertWorker::serveAudio()
{
    if (block == nullptr)
        return;

    // Without a plug-in the block is finished with its audio untouched, so a host waiting for it
    // still gets an answer.
    if (plugin == nullptr)
    {
        if (workerprotocol::finishBlock (*block))
            workerplatform::signalWake (wakeHost);
        return;
    }

    // The counts come from memory the host writes, so each is held to the size of the arrays it
    // indexes. A channel count of 0 becomes 1, while 0 samples is allowed.
    const auto channels = juce::jlimit (1, workerprotocol::maxChannels, (int)block->channels);
    const auto samples = juce::jlimit (0, workerprotocol::maxFrames, (int)block->samples);
    float* channelData[workerprotocol::maxChannels] = {};

    for (int channel = 0; channel < channels; ++channel)
        channelData[channel] = block->audio[channel];

    // The buffer only refers to the shared block's channels: what the plug-in writes is already in
    // place for the host, with no copy back.
    juce::AudioBuffer<float> view (channelData, channels, samples);
    const auto sidechainChannels =
        juce::jlimit (0, workerprotocol::maxChannels, (int)block->sidechainChannels);
    float* sidechainData[workerprotocol::maxChannels] = {};

    for (int channel = 0; channel < sidechainChannels; ++channel)
        sidechainData[channel] = block->sidechain[channel];

    juce::AudioBuffer<float> sidechain (sidechainData, sidechainChannels, samples);
    workerprotocol::readMidi (*block, samples, midi);
    const auto transport = workerprotocol::readPosition (*block);
    // Replaced for every block, so a block without a position clears the last one, and the plug-in
    // then gets no play head at all.
    playHead.position =
        transport.has_value()
            ? juce::Optional<juce::AudioPlayHead::PositionInfo> (BlockPlayHead::toPositionInfo (*transport))
            : juce::nullopt;

    try
    {
        const juce::ScopedNoDenormals noDenormals;
        const auto valueCount =
            juce::jlimit (0, workerprotocol::maxParameterValues, (int)block->parameterCount);

        // Values are handed over in the order the host listed them, and before process(), so that
        // they apply to this block.
        for (int i = 0; i < valueCount; ++i)
        {
            const ParameterValue value{block->parameters[i].index, block->parameters[i].value};
            plugin->setForNextProcess (&value, 1);
        }

        plugin->setSidechainForNextProcess (sidechainChannels > 0 ? &sidechain : nullptr);
        plugin->process (view, midi, playHead.position.hasValue() ? &playHead : nullptr);
        // Latency is read after each processed block, so the host learns of a change without
        // asking for it.
        block->latencySamples = plugin->getLatencyNow();
        block->outcome = workerprotocol::processed;
    }
    catch (const std::exception& e)
    {
        // An exception cannot cross to the host's process, so its kind and text are left in the
        // block and this thread goes on serving.
        block->outcome = workerprotocol::threwStdException;
        std::strncpy (block->message, e.what(), sizeof (block->message) - 1);
        // strncpy adds no terminator when the text fills the space it is given, so the last byte
        // is set by hand; longer messages are cut there.
        block->message[sizeof (block->message) - 1] = 0;
    }
    catch (...)
    {
        block->outcome = workerprotocol::threwOther;
        block->message[0] = 0;
    }

    // Reached after an exception too. Everything the host reads must be in the block before
    // finishBlock() hands it over.
    workerprotocol::writeMidi (*block, midi);

    if (workerprotocol::finishBlock (*block))
        workerplatform::signalWake (wakeHost);
}

// Handles one request and its reply. False means the channel can no longer be used (nothing
// received, an undecodable request or an unsent reply), and run() then ends the worker.
bool InsertWorker::serveControl()
{
    std::string bytes;
    int descriptors[4] = {-1, -1, -1, -1};
    int received = 0;

    if (workerplatform::receiveMessage (socket, bytes, descriptors, 4, received,
                                        workerprotocol::controlTimeoutMs) != workerplatform::Transfer::done)
        return false;

    // Set-up is taken from a message with at least three descriptors while no block is mapped.
    // From then on the worker owns them and the destructor closes them.
    if (received >= 3 && block == nullptr)
    {
        memory = descriptors[0];
        wakeWorker = descriptors[1];
        wakeHost = descriptors[2];
        block = static_cast<workerprotocol::AudioBlock*> (
            workerplatform::mapSharedMemory (memory, sizeof (workerprotocol::AudioBlock)));

        // The fourth descriptor is optional; without it, load() installs no report sink and no
        // notices are sent.
        if (received == 4)
            noticeSocket.reset (descriptors[3]);
    }
    else
    {
        // Received descriptors are this process's own copies, so those not kept have to be closed
        // or they would pile up with each message.
        for (int i = 0; i < received; ++i)
            workerplatform::closeDescriptor (descriptors[i]);
    }

    const auto request = workerprotocol::decode (bytes);

    if (!request.has_value())
        return false;

    idlewakeups::noteActivity();

    juce::var reply;
    // What the plug-in reports while it runs the request is the change of
    // the client the host runs it for.
    const host_events::ScopedOrigin origin (
        (host_events::Origin)juce::jmax ((juce::int64)0, (juce::int64) (*request)["origin"]));

    try
    {
        // A plug-in that throws costs only this request: the exception becomes an ordinary reply
        // and the channel stays open.
        reply = handle (*request);
    }
    catch (const std::exception& e)
    {
        reply =
            makeReply ({{"ok", false}, {"exception", "std"}, {"what", juce::String::fromUTF8 (e.what())}});
    }
    catch (...)
    {
        reply = makeReply ({{"ok", false}, {"exception", "other"}});
    }

    return workerplatform::sendMessage (socket, workerprotocol::encode (reply), nullptr, 0,
                                        workerprotocol::controlTimeoutMs) == workerplatform::Transfer::done;
}

void InsertWorker::sendNotice (const PluginReport& report)
{
    // From the message thread, which must not hang on a host that reads
    // nothing: a notice that cannot go soon is dropped, and after a failed
    // one no more are sent.
    if (!noticeSocket)
        return;

    if (workerplatform::sendMessage (noticeSocket.get(),
                                     workerprotocol::encode (worker_notices::encode (report)), nullptr, 0,
                                     noticeTimeoutMs) != workerplatform::Transfer::done)
        noticeSocket.reset();
}

juce::var InsertWorker::load (const juce::var& request)
{
    // A worker holds one plug-in at most, and the shared block must be mapped first. A load that
    // failed leaves plugin null, so the host may try again.
    if (block == nullptr || plugin != nullptr)
        return makeReply ({{"ok", false}, {"error", "The plug-in worker was not set up."}});

    juce::PluginDescription description;
    const auto xml = juce::parseXML (request["description"].toString());

    if (xml == nullptr || !description.loadFromXml (*xml))
        return makeReply ({{"ok", false}, {"error", "The plug-in worker was not set up."}});

    juce::String loadError;
    InProcessPlugin::Creation outcome;
    plugin = InProcessPlugin::create (formats, description, workerprotocol::readExactDouble (request["rate"]),
                                      editors, loadError, outcome);

    // Checked before the null test, so that a creation given up during shutdown is not reported as
    // a plug-in that failed to load.
    if (outcome == InProcessPlugin::Creation::shuttingDown)
        return answer (PluginCall::shuttingDown);

    if (plugin == nullptr)
        return makeReply ({{"ok", false}, {"error", loadError}});

    // The sink keeps a pointer to this worker, which is valid because the destructor releases the
    // plug-in before the worker's members go.
    if (noticeSocket)
        plugin->setReportSink ([this] (const PluginReport& report) { sendNotice (report); });

    return makeReply ({{"ok", true},
                       {"acceptsMidi", plugin->acceptsMidi()},
                       {"producesMidi", plugin->producesMidi()},
                       {"latency", plugin->getLatencyNow()}});
}

// Runs on the service thread and picks the plug-in call by name. Load comes first as the one
// request that works without a plug-in; past the check below it, every branch may use plugin
// freely.
juce::var InsertWorker::handle (const juce::var& request)
{
    const auto op = request["op"].toString();

    if (op == "load")
        return load (request);

    if (plugin == nullptr)
        return makeReply ({{"ok", false}, {"error", "No plug-in is loaded."}});

    if (op == "info")
    {
        InsertFacts facts;
        const auto call = plugin->readFacts (facts);
        return answer (call, {{"latency", facts.latencySamples},
                              {"tail", workerprotocol::exactDouble (facts.tailSeconds)},
                              {"inputs", facts.inputChannels},
                              {"outputs", facts.outputChannels},
                              {"buses", bus_list::toWire (facts.buses)}});
    }

    if (op == "prepare")
    {
        // The sidechain width is limited to what the shared block can carry. The reply gives the
        // latency and sidechain inputs as they are after preparing, which may differ from what was
        // asked.
        const auto call =
            plugin->prepare ((int)request["channels"], workerprotocol::readExactDouble (request["rate"]),
                             juce::jlimit (0, workerprotocol::maxChannels, (int)request["sidechain"]));
        return answer (call,
                       {{"latency", plugin->getLatencyNow()}, {"sidechain", plugin->getSidechainInputs()}});
    }

    if (op == "bypass")
        return answer (plugin->setBypassed ((bool)request["bypassed"]));

    if (op == "parameters")
    {
        std::vector<ParameterInfo> parameters;
        const auto call = plugin->getParameters (parameters);
        juce::Array<juce::var> list;

        for (const auto& parameter : parameters)
            list.add (parameter_wire::write (parameter));

        return answer (call, {{"parameters", list}});
    }

    if (op == "setParameter")
    {
        // An unknown parameter is not a failed call: the reply is then ok with found false.
        bool found = false;
        const auto call = plugin->setParameter (request["parameter"].toString(),
                                                workerprotocol::readExactDouble (request["value"]), found);
        return answer (call, {{"found", found}});
    }

    if (op == "resolveParameters")
    {
        juce::StringArray texts;

        // getArray() gives null when the property is missing or not a list; the plug-in is then
        // asked to resolve an empty list.
        if (const auto* list = request["texts"].getArray())
            for (const auto& text : *list)
                texts.add (text.toString());

        std::vector<int> indices;
        const auto call = plugin->resolveParameters (texts, indices);
        juce::Array<juce::var> found;

        for (const auto index : indices)
            found.add (index);

        return answer (call, {{"indices", found}, {"count", plugin->getParameterCount()}});
    }

    if (op == "setParameterText")
    {
        ParameterTextOutcome outcome;
        const auto call = plugin->setParameterFromText (request["parameter"].toString(),
                                                        request["text"].toString(), outcome);
        // Found and taken are separate answers: a parameter can exist and still not accept the
        // text.
        return answer (call, {{"found", outcome.found},
                              {"name", outcome.name},
                              {"taken", outcome.taken},
                              {"value", workerprotocol::exactDouble (outcome.value)},
                              {"display", outcome.display}});
    }

    if (op == "getState")
    {
        juce::MemoryBlock state;
        const auto call = plugin->getState (state);
        // This is JUCE's own text form, the byte count, a dot and then the data, not standard
        // Base64. Only fromBase64Encoding() reads it back.
        return answer (call, {{"state", state.toBase64Encoding()}});
    }

    if (op == "setState")
    {
        juce::MemoryBlock state;
        state.fromBase64Encoding (request["state"].toString());
        return answer (plugin->setState (state));
    }

    if (op == "programs")
    {
        juce::StringArray names;
        const auto call = plugin->getPrograms (names);
        juce::Array<juce::var> list;

        for (const auto& programName : names)
            list.add (programName);

        return answer (call, {{"names", list}});
    }

    if (op == "selectProgram")
    {
        bool found = false;
        const auto call = plugin->selectProgram ((int)request["index"], found);
        return answer (call, {{"found", found}});
    }

    if (op == "exportPreset")
    {
        juce::MemoryBlock file;
        juce::String error;
        const auto call = plugin->exportPreset (file, error);
        // A preset that could not be written still gives an ok reply, so the host has to look at
        // the error text as well.
        return answer (call, {{"preset", file.toBase64Encoding()}, {"error", error}});
    }

    if (op == "importPreset")
    {
        juce::MemoryBlock file;
        juce::String error;

        // The host sent it; a text that does not decode is refused as a file
        // would be, never handed on in part.
        if (!file.fromBase64Encoding (request["preset"].toString()))
            return answer (PluginCall::done, {{"error", "The preset is not a .vstpreset file."}});

        const auto call = plugin->importPreset (file, error);
        return answer (call, {{"error", error}});
    }

    if (op == "queryEditor")
    {
        bool hasDisplay = false;
        bool hasEditor = false;
        const auto call = plugin->queryEditor (hasDisplay, hasEditor);
        return answer (call, {{"hasDisplay", hasDisplay}, {"hasEditor", hasEditor}});
    }

    // A request without the generic property reads as false.
    if (op == "showEditor")
        return answer (plugin->showEditor ((bool)request["generic"]));

    if (op == "closeEditor")
        return answer (plugin->closeEditor());

    // An unknown name is answered rather than treated as a broken channel, so the worker keeps
    // running.
    return makeReply ({{"ok", false}, {"error", "Unknown request."}});
}
