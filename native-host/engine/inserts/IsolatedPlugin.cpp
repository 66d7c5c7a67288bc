/*
 * Runs an insert's plug-in in a worker process and lets the host use it like a local one. Commands
 * travel as messages over a socket: each method builds a request, call() sends it and waits for
 * the one reply, and the method copies the fields it needs. Audio takes another path: process()
 * fills a shared memory block, wakes the worker, waits for its mark and copies the result back. A
 * lost or unreadable exchange ends in stop(), which sets stoppedText, ends the worker and reports
 * it; from then on call() and process() answer stopped at once.
 */
#include "IsolatedPlugin.h"
#include "ParameterIndex.h"
#include "ParameterWire.h"

#include <algorithm>

#include "Deadline.h"
#include "HostEvents.h"
#include "MessageThreadCall.h"
#include "ProcessCores.h"
#include "WorkerPlatform.h"
#include "WorkerReaper.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace
{
// Host threads waiting for a worker's block right now, in this process.
std::atomic<int> blockWaiters{0};

// Counts one waiter while it lives.
struct ScopedBlockWaiter
{
    // fetch_add returns the count before the addition, so the + 1 includes this thread: the first
    // waiter reads 1, a second one 2. Relaxed order is enough, as the count only guides the choice
    // to spin and guards no other data.
    ScopedBlockWaiter() : waiters (blockWaiters.fetch_add (1, std::memory_order_relaxed) + 1) {}
    ~ScopedBlockWaiter() { blockWaiters.fetch_sub (1, std::memory_order_relaxed); }

    // The count as this waiter arrived; it does not follow later arrivals and departures.
    const int waiters;
};

// Thrown for a plug-in exception of a type other than std::exception, so
// the bridge answers as it does for one thrown in the host.
struct ForeignPluginException
{
};

// The original exception cannot cross the process border. A std::exception comes back as a
// runtime_error with the same text but not its type; any other kind comes back as a type that a
// handler for std::exception does not catch.
[[noreturn]] void throwAgain (const juce::String& kind, const juce::String& what)
{
    if (kind == "std")
        throw std::runtime_error (what.toStdString());

    throw ForeignPluginException{};
}

juce::var request (const char* op, std::initializer_list<std::pair<const char*, juce::var>> arguments = {})
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("op", op);

    for (const auto& argument : arguments)
        object->setProperty (argument.first, argument.second);

    // The var holds a counted reference, so it frees the object; call() later adds the origin to
    // this same object.
    return juce::var (object);
}
} // namespace

// Starts nothing: create() does the rest. The reaper is kept by reference and must outlive the
// plug-in, whose destructor may still hand it a process.
IsolatedPlugin::IsolatedPlugin (const juce::PluginDescription& description, WorkerReaper& reaperToUse)
    : name (description.name), manufacturer (description.manufacturerName),
      formatName (description.pluginFormatName), reaper (reaperToUse)
{
}

IsolatedPlugin::~IsolatedPlugin()
{
    // After a stop or a release this finds no pid any more, so a worker is handed to the reaper
    // once.
    endWorker (false);
}

std::unique_ptr<IsolatedPlugin> IsolatedPlugin::create (const juce::File& workerExecutable,
                                                        const juce::PluginDescription& description,
                                                        double sampleRate, WorkerReaper& reaper,
                                                        juce::String& loadError, Creation& outcome)
{
    // Set first, so that each early return below has to change it only for a shutdown.
    outcome = Creation::failed;

    if (!workerplatform::isSupported())
    {
        loadError = "Process isolation is not available on this platform.";
        return nullptr;
    }

    std::unique_ptr<IsolatedPlugin> plugin (new IsolatedPlugin (description, reaper));
    plugin->sampleRate = sampleRate;

    // Spawned from the message thread: the worker's parent-death signal
    // follows the thread that started it, and that thread lives as long as
    // the host.
    workerplatform::SpawnedWorker spawned;
    const auto parent = juce::String (workerplatform::currentProcessId());

    // The lambda fills spawned through a reference, so the result can be read only after the call
    // has returned true.
    if (!callOnMessageThread (
            [&]
            {
                spawned = workerplatform::spawnWorker (
                    workerExecutable, juce::StringArray{workerprotocol::parentArgument, parent});
            }))
    {
        outcome = Creation::shuttingDown;
        return nullptr;
    }

    // From here on the plug-in owns the process: every return below without it runs the
    // destructor, which closes the socket and hands the pid to the reaper.
    plugin->pid = spawned.pid;
    plugin->socket = std::move (spawned.socket);

    if (plugin->pid < 0)
    {
        loadError = "The plug-in worker could not be started.";
        return nullptr;
    }

    plugin->memory.reset (workerplatform::createSharedMemory (sizeof (workerprotocol::AudioBlock)));
    plugin->wakeWorker.reset (workerplatform::createWakeEvent());
    plugin->wakeHost.reset (workerplatform::createWakeEvent());

    if (plugin->memory)
        plugin->block = static_cast<workerprotocol::AudioBlock*> (
            workerplatform::mapSharedMemory (plugin->memory.get(), sizeof (workerprotocol::AudioBlock)));

    // The block is mapped only from memory that was created, so the null check covers a failure of
    // either step.
    if (plugin->block == nullptr || !plugin->wakeWorker || !plugin->wakeHost)
    {
        loadError = "The plug-in worker could not be started.";
        return nullptr;
    }

    std::unique_ptr<juce::XmlElement> xml (description.createXml());
    // The notice socket's worker end goes along where there is one; the
    // host's copy closes once it has gone.
    workerplatform::Descriptor noticeHostEnd, noticeWorkerEnd;
    const auto withNotices = workerplatform::createNoticePair (noticeHostEnd, noticeWorkerEnd);
    // The descriptors carry no names, so their order is what tells them apart and must match the
    // worker's. The notice end stands last: without a pair, a count of 3 leaves it out and the
    // others keep their places.
    const int descriptors[] = {plugin->memory.get(), plugin->wakeWorker.get(), plugin->wakeHost.get(),
                               noticeWorkerEnd.get()};
    juce::var reply;

    // An exception the plug-in throws while loading leaves create() from here, and the unwinding
    // ends the worker.
    const auto loaded = plugin->call (
        request ("load", {{"description", xml->toString (juce::XmlElement::TextFormat().singleLine())},
                          {"rate", workerprotocol::exactDouble (sampleRate)}}),
        reply, descriptors, withNotices ? 4 : 3);
    // While the host kept this end open as well, the worker's death alone would not close it.
    noticeWorkerEnd.reset();

    if (loaded == PluginCall::shuttingDown)
    {
        outcome = Creation::shuttingDown;
        return nullptr;
    }

    // call() has already ended the worker and written the text, so it only needs passing on.
    if (loaded == PluginCall::stopped)
    {
        loadError = plugin->stoppedText;
        return nullptr;
    }

    // The worker is alive and answered, but without a plug-in; the destructor ends it. The error
    // text may be empty.
    if (!(bool)reply["ok"])
    {
        loadError = reply["error"].toString();
        return nullptr;
    }

    // Kept from the load: readFacts() gives these values again without asking the worker for them.
    plugin->takesMidi = (bool)reply["acceptsMidi"];
    plugin->writesMidi = (bool)reply["producesMidi"];
    plugin->takeLatency (reply);

    // Watched only once the load has succeeded; before that, the host's end closes with this
    // scope.
    if (withNotices)
        plugin->notices = worker_notices::watch (std::move (noticeHostEnd));

    outcome = Creation::created;
    return plugin;
}

// One request, one reply. Replies are not numbered, so an exchange must be over before the next
// begins; the insert's track lock sees to that. A caller may use the reply only after done, and
// must expect a plug-in's exception to come out of here.
PluginCall IsolatedPlugin::call (const juce::var& message, juce::var& reply, const int* descriptors,
                                 int descriptorCount)
{
    // A stop is final: the text is not cleared again, and the socket is already closed.
    if (stoppedText.isNotEmpty())
        return PluginCall::stopped;

    // One deadline for the whole exchange: a worker that takes the request
    // slowly gets no fresh time for its answer. Only a load may take longer.
    const auto deadline =
        Deadline::in (message["op"].toString() == "load" ? workerprotocol::controlTimeoutMs
                                                         : workerprotocol::requestTimeoutMs);

    // The worker tells what the plug-in reports while it runs this request
    // as this client's own change.
    if (auto* object = message.getDynamicObject())
        object->setProperty ("origin", (juce::int64)host_events::currentOrigin());

    using workerplatform::Transfer;
    auto sent = workerplatform::sendMessage (socket.get(), workerprotocol::encode (message), descriptors,
                                             descriptorCount, deadline.remainingMs());
    std::string bytes;
    int received = 0;

    // sent keeps a failure of the sending, or else takes the result of the receiving, so the test
    // below covers both halves.
    if (sent == Transfer::done)
        sent = workerplatform::receiveMessage (socket.get(), bytes, nullptr, 0, received,
                                               deadline.remainingMs());

    const auto decoded = sent == Transfer::done ? workerprotocol::decode (bytes) : std::nullopt;

    // Covers a timeout, a closed socket and bytes that do not decode. The worker is given up
    // rather than asked again, since a late reply would be taken for the answer to the next
    // request. Only a timeout is told as not responding; the rest counts as a crash.
    if (!decoded.has_value())
    {
        stop (sent == Transfer::timedOut);
        return PluginCall::stopped;
    }

    reply = *decoded;

    // An exception is a complete answer: the worker goes on and the next request can follow.
    if (reply.hasProperty ("exception"))
        throwAgain (reply["exception"].toString(), reply["what"].toString());

    // Only the host's own message loop decides that the host is shutting
    // down; a worker that says it is going away is an insert that stops.
    if ((bool)reply["shuttingDown"])
    {
        stop (false);
        return PluginCall::stopped;
    }

    return PluginCall::done;
}

// Sets the text before anything else, because it is what keeps call() and process() away from the
// socket and block that endWorker() takes down.
void IsolatedPlugin::stop (bool stoppedResponding)
{
    stoppedText =
        stoppedResponding ? workerprotocol::stoppedRespondingText (name) : workerprotocol::crashedText (name);
    // Asks for a kill: a worker that hangs may not notice that its socket has closed.
    endWorker (true);

    PluginReport report;
    report.kind = PluginReport::Kind::stopped;
    report.text = stoppedText;
    // The sink runs with this lock held, so it must not call setReportSink() on the same plug-in:
    // a std::mutex cannot be locked twice by one thread.
    const std::lock_guard<std::mutex> held (sinkLock);

    if (reportSink)
        reportSink (report);
}

void IsolatedPlugin::setReportSink (PluginReportSink sink)
{
    const std::lock_guard<std::mutex> held (sinkLock);

    // The watcher gets a copy, as the last line moves the sink away. The worker's notices and the
    // report from stop() so reach the same place.
    if (notices != nullptr)
        notices->setSink (sink);

    reportSink = std::move (sink);
}

// Runs from stop(), release() and the destructor, so more than once for one plug-in. It sets no
// stoppedText; that is left to stop().
void IsolatedPlugin::endWorker (bool kill)
{
    notices.reset();

    // Closing the socket tells a healthy worker to end; the reaper waits for
    // it and kills it when it does not.
    socket.reset();
    wakeWorker.reset();
    wakeHost.reset();
    workerplatform::unmapSharedMemory (block, sizeof (workerprotocol::AudioBlock));
    memory.reset();
    block = nullptr;

    // Leaves out a spawn that failed, with its negative pid, and a worker handed over earlier.
    if (pid > 0)
        reaper.add (pid, kill);

    // Forgotten at once: after the process is reaped, the system may give its number to another
    // one.
    pid = -1;
}

PluginCall IsolatedPlugin::readFacts (InsertFacts& facts)
{
    juce::var reply;
    const auto result = call (request ("info"), reply);

    if (result == PluginCall::done)
    {
        // The facts get the number as sent, while the copy that takeLatency() keeps in latencyNow
        // is limited.
        facts.latencySamples = (int)reply["latency"];
        takeLatency (reply);
        facts.tailSeconds = workerprotocol::readExactDouble (reply["tail"]);
        facts.acceptsMidi = takesMidi;
        facts.producesMidi = writesMidi;
        // Numbers from the worker, shown as they are but never nonsense.
        facts.inputChannels = juce::jlimit (0, 64, (int)reply["inputs"]);
        facts.outputChannels = juce::jlimit (0, 64, (int)reply["outputs"]);
        facts.buses = bus_list::fromWire (reply["buses"]);
    }

    return result;
}

PluginCall IsolatedPlugin::prepare (int channels, double rate, int sidechainChannels)
{
    juce::var reply;
    const auto result = call (request ("prepare", {{"channels", channels},
                                                   {"rate", workerprotocol::exactDouble (rate)},
                                                   {"sidechain", sidechainChannels}}),
                              reply);

    if (result == PluginCall::done)
    {
        // Kept only after a preparation that worked, because process() works out its time limit
        // from this rate.
        sampleRate = rate;
        takeLatency (reply);
        // What the worker turned on, which may differ from what was asked for; limited to the
        // channels the block can carry.
        sidechainInputs = juce::jlimit (0, workerprotocol::maxChannels, (int)reply["sidechain"]);
    }

    return result;
}

// Sleeps until the worker has marked this block, the worker is gone or the time is up. If the mark
// is already there, the loop is skipped and the answer is ready.
workerplatform::WaitOutcome IsolatedPlugin::waitUntilFinished (std::uint32_t sequence, int timeoutMs)
{
    const auto deadline = Deadline::in (timeoutMs);
    // Raised before the first look at the mark. The other way round, a worker that finishes
    // between the two steps could find nobody asleep and send no wake-up.
    __atomic_store_n (&block->hostSleeping, 1u, __ATOMIC_SEQ_CST);
    auto outcome = workerplatform::WaitOutcome::ready;

    // A wake-up can be left over from a block whose mark was seen while
    // spinning, so only the mark says this block is done.
    while (!workerprotocol::isFinished (*block, sequence))
    {
        // Worked out anew on each turn, so that left-over wake-ups do not lengthen the wait.
        const auto left = deadline.remainingMs();
        outcome = left > 0 ? workerplatform::waitForWake (wakeHost.get(), socket.get(), left)
                           : workerplatform::WaitOutcome::timedOut;

        if (outcome != workerplatform::WaitOutcome::ready)
            break;
    }

    // Reached on every outcome, as the loop leaves by break and not by return.
    __atomic_store_n (&block->hostSleeping, 0u, __ATOMIC_SEQ_CST);
    return outcome;
}

// Blocks the calling thread until the worker has finished or is given up. On a stop, buffer and
// midi are still as they came, since both are written only after the wait.
PluginCall IsolatedPlugin::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                    juce::AudioPlayHead* playHead)
{
    if (stoppedText.isNotEmpty())
        return PluginCall::stopped;

    // Channels and samples beyond the block's size are neither sent nor written back; they keep
    // their input.
    const auto channels = juce::jmin (buffer.getNumChannels(), workerprotocol::maxChannels);
    const auto samples = juce::jmin (buffer.getNumSamples(), workerprotocol::maxFrames);

    // A new number for each block, so that the mark left by block 7 cannot end the wait for block
    // 8.
    const auto sequence = ++blockSequence;
    block->channels = channels;
    block->samples = samples;
    // Reset each time, or the outcome of an earlier block that threw could be read again.
    block->outcome = workerprotocol::processed;
    block->sequence = sequence;

    for (int channel = 0; channel < channels; ++channel)
        std::memcpy (block->audio[channel], buffer.getReadPointer (channel),
                     sizeof (float) * (size_t)samples);

    // Taken and cleared in one step: the source is good for this call only, and its pointer may
    // not be valid later.
    const auto* const sidechainNow = std::exchange (sidechain, nullptr);
    // A source shorter than the block is left out as a whole, since the copy would read past its
    // end: 256 frames for a block of 512 give 0 channels.
    const auto sidechainChannels =
        sidechainNow != nullptr && sidechainNow->getNumSamples() >= samples
            ? juce::jmin (sidechainNow->getNumChannels(), workerprotocol::maxChannels)
            : 0;
    block->sidechainChannels = sidechainChannels;

    for (int channel = 0; channel < sidechainChannels; ++channel)
        std::memcpy (block->sidechain[channel], sidechainNow->getReadPointer (channel),
                     sizeof (float) * (size_t)samples);

    workerprotocol::writeMidi (*block, midi);
    // The play head is an object of this process, so its position is written into the block before
    // the worker starts.
    workerprotocol::writePosition (*block, playHead);
    const auto valueCount = juce::jmin ((int)nextValues.size(), workerprotocol::maxParameterValues);

    for (int i = 0; i < valueCount; ++i)
        block->parameters[i] = {nextValues[(size_t)i].index, nextValues[(size_t)i].value};

    block->parameterCount = valueCount;
    // clear() keeps the vector's memory, so setForNextProcess() allocates on the realtime path
    // only when more values come than it has held before.
    nextValues.clear();
    // Must come after all writes to the block, as the worker may start reading at once.
    workerplatform::signalWake (wakeWorker.get());

    // A spin takes a core: only while each waiting thread and its worker can
    // have one, so the workers never wait for cores the host burns.
    const ScopedBlockWaiter waiter;
    const auto spin = process_cores::maySpin (waiter.waiters, cores);

    // Spins for a short while if a core is free for it and sleeps only if the mark has not come by
    // then. Without leave to spin it goes straight to sleep.
    if (!(spin &&
          workerprotocol::spinUntilFinished (*block, sequence, workerprotocol::audioSpinMicroseconds)))
    {
        switch (waitUntilFinished (sequence, workerprotocol::audioTimeoutMs (samples, sampleRate)))
        {
        case workerplatform::WaitOutcome::ready:
            break;
        case workerplatform::WaitOutcome::peerGone:
            // stop() unmaps the block, so the method has to return without touching it again.
            stop (false);
            return PluginCall::stopped;
        case workerplatform::WaitOutcome::timedOut:
            stop (true);
            return PluginCall::stopped;
        }
    }

    for (int channel = 0; channel < channels; ++channel)
        std::memcpy (buffer.getWritePointer (channel), block->audio[channel],
                     sizeof (float) * (size_t)samples);

    workerprotocol::readMidi (*block, samples, midi);
    // A number from the worker: kept to what a delay line can hold.
    latencyNow = juce::jlimit (0, maxLatency, (int)block->latencySamples);
    const auto outcome = block->outcome;

    // Thrown only after audio, MIDI and latency are taken over, so the buffer then holds what the
    // worker left in the block. The insert is not stopped by it.
    if (outcome != workerprotocol::processed)
        throwAgain (outcome == workerprotocol::threwStdException ? "std" : "other",
                    workerprotocol::readBlockMessage (*block));

    return PluginCall::done;
}

// A reply without a latency leaves the last known one in place; a negative number becomes 0.
void IsolatedPlugin::takeLatency (const juce::var& reply)
{
    if (reply.hasProperty ("latency"))
        latencyNow = juce::jlimit (0, maxLatency, (int)reply["latency"]);
}

void IsolatedPlugin::setForNextProcess (const ParameterValue* values, int count)
{
    // Adds to the values already waiting, so several calls before one block all count, in their
    // order. process() empties the list.
    nextValues.insert (nextValues.end(), values, values + count);
}

PluginCall IsolatedPlugin::resolveParameters (const juce::StringArray& texts, std::vector<int>& indices)
{
    // Filled first, so that each text has an entry even if the request fails or the reply is
    // short.
    indices.assign ((size_t)texts.size(), -1);

    // Indices alone need no request once the count is known: the worker's
    // plug-in keeps the parameter list it was made with.
    if (parameterCount >= 0 &&
        std::all_of (texts.begin(), texts.end(),
                     [] (const juce::String& t) { return t.containsOnly ("0123456789"); }))
    {
        for (int i = 0; i < texts.size(); ++i)
        {
            const auto index = resolveParameterIndex (texts[i], {});
            // With 10 parameters, index 3 stands and index 12 becomes -1.
            indices[(size_t)i] = juce::isPositiveAndBelow (index, parameterCount) ? index : -1;
        }

        return PluginCall::done;
    }

    // One text that is not all digits sends the whole list to the worker, in a single request.
    juce::Array<juce::var> list;

    for (const auto& text : texts)
        list.add (text);

    juce::var reply;
    const auto result = call (request ("resolveParameters", {{"texts", list}}), reply);

    if (result == PluginCall::done)
    {
        // Only as many entries as both lists have are taken: 2 indices for 3 texts leave the third
        // at -1. Other negative numbers become -1 too.
        if (const auto* found = reply["indices"].getArray())
            for (int i = 0; i < juce::jmin (found->size(), texts.size()); ++i)
                indices[(size_t)i] = juce::jmax (-1, (int)found->getReference (i));

        // Once known, the count lets later lists of plain indices be answered above without a
        // request.
        if (reply.hasProperty ("count"))
            parameterCount = juce::jmax (0, (int)reply["count"]);
    }

    return result;
}

PluginCall IsolatedPlugin::setBypassed (bool bypassed)
{
    juce::var reply;
    // The reply's content is not needed, but it has to be read: left in the socket, it would
    // answer the next request.
    return call (request ("bypass", {{"bypassed", bypassed}}), reply);
}

// Appends without clearing, unlike getPrograms(), so the caller passes an empty list.
PluginCall IsolatedPlugin::getParameters (std::vector<ParameterInfo>& list)
{
    juce::var reply;
    const auto result = call (request ("parameters"), reply);

    if (result == PluginCall::done)
        if (const auto* parameters = reply["parameters"].getArray())
            for (const auto& parameter : *parameters)
                list.push_back (parameter_wire::read (parameter));

    return result;
}

// 1.5 goes out as 1.0 and -0.2 as 0.0. NaN is tested apart because its comparisons are all false,
// so jlimit would let it through.
PluginCall IsolatedPlugin::setParameter (const juce::String& parameterText, double value, bool& found)
{
    // Set before the call, which may throw or find the worker stopped.
    found = false;
    juce::var reply;
    // Clamped here as the worker would: NaN and infinities have no JSON form.
    const auto clamped = std::isnan (value) ? 0.0 : juce::jlimit (0.0, 1.0, value);
    const auto result = call (request ("setParameter", {{"parameter", parameterText},
                                                        {"value", workerprotocol::exactDouble (clamped)}}),
                              reply);

    if (result == PluginCall::done)
        found = (bool)reply["found"];

    return result;
}

PluginCall IsolatedPlugin::setParameterFromText (const juce::String& parameterText,
                                                 const juce::String& valueText, ParameterTextOutcome& outcome)
{
    // Cleared first, so that nothing of an earlier answer remains when the call fails.
    outcome = {};
    juce::var reply;
    const auto result =
        call (request ("setParameterText", {{"parameter", parameterText}, {"text", valueText}}), reply);

    if (result == PluginCall::done)
    {
        outcome.found = (bool)reply["found"];
        outcome.name = reply["name"].toString();
        outcome.taken = (bool)reply["taken"];
        outcome.value = workerprotocol::readExactDouble (reply["value"]);
        outcome.display = reply["display"].toString();
    }

    return result;
}

PluginCall IsolatedPlugin::getState (juce::MemoryBlock& state)
{
    juce::var reply;
    const auto result = call (request ("getState"), reply);

    // A state that does not decode is no state: answering with a part of it
    // would hand the client something it cannot restore.
    if (result == PluginCall::done && !state.fromBase64Encoding (reply["state"].toString()))
    {
        // Ends the insert and not just this command; a reply that lacks the state comes here as
        // well.
        stop (false);
        return PluginCall::stopped;
    }

    return result;
}

PluginCall IsolatedPlugin::setState (const juce::MemoryBlock& state)
{
    juce::var reply;
    // This is JUCE's own text form, the byte count and a dot before the data, and not standard
    // Base64. The other side has to read it with fromBase64Encoding.
    return call (request ("setState", {{"state", state.toBase64Encoding()}}), reply);
}

PluginCall IsolatedPlugin::getPrograms (juce::StringArray& names)
{
    names.clear();
    juce::var reply;
    const auto result = call (request ("programs"), reply);

    if (result == PluginCall::done)
        if (const auto* list = reply["names"].getArray())
            for (const auto& programName : *list)
                names.add (programName.toString());

    return result;
}

PluginCall IsolatedPlugin::selectProgram (int index, bool& found)
{
    found = false;
    juce::var reply;
    // The index goes out unchecked; the worker, which has the program list, decides through found.
    const auto result = call (request ("selectProgram", {{"index", index}}), reply);

    if (result == PluginCall::done)
        found = (bool)reply["found"];

    return result;
}

PluginCall IsolatedPlugin::exportPreset (juce::MemoryBlock& file, juce::String& error)
{
    file.reset();
    juce::var reply;
    const auto result = call (request ("exportPreset"), reply);

    // Leaves error untouched: the result alone tells that the worker stopped.
    if (result != PluginCall::done)
        return result;

    // done with an error text means that the plug-in has no preset to give; the file then stays
    // empty.
    error = reply["error"].toString();

    // As for a state: a file that does not decode would be no file.
    if (error.isEmpty() && !file.fromBase64Encoding (reply["preset"].toString()))
    {
        stop (false);
        return PluginCall::stopped;
    }

    return result;
}

// A refused file also answers done, so the caller has to look at error, which is empty when the
// file was taken.
PluginCall IsolatedPlugin::importPreset (const juce::MemoryBlock& file, juce::String& error)
{
    juce::var reply;
    const auto result = call (request ("importPreset", {{"preset", file.toBase64Encoding()}}), reply);

    if (result == PluginCall::done)
        error = reply["error"].toString();

    return result;
}

PluginCall IsolatedPlugin::queryEditor (bool& hasDisplay, bool& hasEditor)
{
    hasDisplay = false;
    hasEditor = false;
    juce::var reply;
    // Asked of the worker, because its process is the one that would show the window.
    const auto result = call (request ("queryEditor"), reply);

    if (result == PluginCall::done)
    {
        hasDisplay = (bool)reply["hasDisplay"];
        hasEditor = (bool)reply["hasEditor"];
    }

    return result;
}

PluginCall IsolatedPlugin::showEditor (bool generic)
{
    juce::var reply;
    return call (request ("showEditor", {{"generic", generic}}), reply);
}

PluginCall IsolatedPlugin::closeEditor()
{
    juce::var reply;
    return call (request ("closeEditor"), reply);
}

// A wanted end: no report is sent and stoppedText stays empty. The socket and the block are gone
// afterwards, so no request or process() may follow.
PluginCall IsolatedPlugin::release()
{
    endWorker (false);
    return PluginCall::done;
}
