// Helpers for in-process engine tests: a stand-in bridge thread driven while
// the test's main thread (JUCE's message thread) pumps the message loop, a
// folder of fixture plug-in bundles, and PCM block encoding done with JUCE's
// own base64 so the engine's codec is checked against an independent one.
#pragma once

#include "BlockResult.h"
#include "PluginHostEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace enginetest
{
// Runs the job on a fresh juce::Thread while this (message) thread pumps the
// message loop. A job still running after timeoutMs fails the test; the
// thread is then asked to exit, which makes the engine give up waiting for
// the message thread.
// Whatever the job returns; when it never finished, a default value or, for
// an insert operation, shuttingDown.
void runOnBridge (std::function<void()> job, int timeoutMs);

template <typename Job> auto callOnBridge (Job job, int timeoutMs = 120000) -> decltype (job())
{
    using Result = decltype (job());
    std::optional<Result> result;
    runOnBridge ([&] { result.emplace (job()); }, timeoutMs);

    if (result.has_value())
        return std::move (*result);

    if constexpr (std::is_default_constructible_v<Result>)
        return Result{};
    else
        return Result (InsertError{InsertStatus::shuttingDown, {}, {}, {}});
}

// The same for a job with a C++ result. One that did not finish throws
// (the failure is noted already).
template <typename Job> auto callOnBridgeTyped (Job job, int timeoutMs = 120000) -> decltype (job())
{
    std::optional<decltype (job())> result;
    callOnBridge (
        [&]
        {
            result.emplace (job());
            return juce::var();
        },
        timeoutMs);

    if (!result.has_value())
        throw std::runtime_error ("the bridge-thread job gave no result");

    return std::move (*result);
}

// The id of the catalogue entry of that name or path; empty when none.
juce::String findEntryId (const std::vector<CatalogueEntry>& entries, const juce::String& nameOrPath);

// Pumps the message loop for the given time.
void pump (int milliseconds);

// A thread that runs a test's body against the engine while others do the
// same; check notes the first failure for the main thread to report.
class Worker : public juce::Thread
{
public:
    Worker (const juce::String& name, std::function<void (Worker&)> bodyToRun)
        : juce::Thread (name), body (std::move (bodyToRun))
    {
    }

    void run() override
    {
        body (*this);
        finished = true;
    }

    // Sleeps (pumps nothing) until the body has returned or timeoutMs passed.
    bool waitForFinish (int timeoutMs) const
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;

        while (!finished && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (5);

        return finished;
    }

    void check (bool condition, const juce::String& what)
    {
        if (!condition && failures++ == 0)
            firstFailure = what;
    }

    std::function<void (Worker&)> body;
    std::atomic<bool> finished{false};
    std::atomic<int> failures{0};
    juce::String firstFailure;
};

// A bare X server (Xvfb without a window manager) lacks atoms such as
// WM_STATE that JUCE only looks up, never creates; JUCE then sends atom 0 and
// a process without JUCE's application object dies of the X error. Creating
// them first stands in for the window manager. Does nothing without DISPLAY.
void internWindowManagerAtoms();

// Folder of the fixture bundles built by the project.
juce::File getFixtureFolder();

// The plug-in scanner in the build tree.
juce::File getScannerExecutable();

// A fresh temporary folder holding copies of the named fixture bundles
// ("QV Gain" → "QV Gain.vst3"); deleted with the object.
struct PluginFolder
{
    explicit PluginFolder (const std::vector<const char*>& bundles);
    ~PluginFolder();

    // Adds "<name>.vst3" whose module file is garbage.
    void addBrokenBundle (const juce::String& name);

    // Adds a copy of a bundle that misbehaves while loaded (from
    // QUORVAL_FAULTY_FIXTURE_VST3_DIR); returns its path here.
    juce::File addFaultyBundle (const juce::String& name);

    juce::File folder;
};

// The catalogue id of the first entry with this name (empty when none).
juce::String findPluginId (PluginHostEngine& engine, const juce::String& name);

// Quorval Tune set for full correction: fastest retune, no humanize or
// vibrato, all wet; key C chromatic by default, so 450 Hz (A4 + 39 cents)
// goes to 440 Hz. Parameter names and values as the bridge takes them.
const std::vector<std::pair<const char*, double>>& fullCorrectionSettings();

// An insert error's status and detail, for failure messages.
std::string describe (const InsertError& error);

// The status of an insert operation's outcome; std::nullopt when it succeeded.
template <typename Value> std::optional<InsertStatus> statusOf (const InsertOutcome<Value>& outcome)
{
    return outcome.ok() ? std::nullopt : std::optional<InsertStatus> (outcome.error().status);
}

// Whether a reply or an outcome says it went well, and why not (for failure
// messages), alike for both.
bool isOk (const juce::var& reply);
template <typename Value, typename Error> bool isOk (const Outcome<Value, Error>& outcome)
{
    return outcome.ok();
}

std::string errorOf (const juce::var& reply);
template <typename Value> std::string errorOf (const InsertOutcome<Value>& outcome)
{
    return outcome.ok() ? std::string() : describe (outcome.error());
}

// An outcome as one line of text, values and errors alike, for comparing
// two inserts' answers and for failure messages.
std::string showValue (const CreatedInsert& created);
std::string showValue (const RemovedInsert& removed);
std::string showValue (const BypassedInsert& bypassed);
std::string showValue (const std::vector<ParameterInfo>& parameters);
std::string showValue (const SetParameter& set);
std::string showValue (const SavedState& saved);
std::string showValue (const InsertDone&);
std::string showValue (const OpenedEditor& opened);
std::string showValue (const std::vector<ListedInsert>& inserts);
std::string showValue (const std::vector<PresetEntry>& presets);
std::string showValue (const LoadedPreset& loaded);
std::string showValue (const ExportedPreset& exported);

template <typename Value> std::string show (const InsertOutcome<Value>& outcome)
{
    return outcome.ok() ? showValue (outcome.value()) : "error " + describe (outcome.error());
}

// The parameters listed; none when the list failed.
std::vector<ParameterInfo> parametersOf (const InsertOutcome<std::vector<ParameterInfo>>& listed);
// The parameter of that name, or null.
const ParameterInfo* findParameter (const std::vector<ParameterInfo>& parameters, const juce::String& name);

// Whether a removal removed an insert.
bool wasRemoved (const InsertOutcome<RemovedInsert>& removal);

// The error of an outcome; nothing when it succeeded.
template <typename Value> std::optional<InsertError> errorIn (const InsertOutcome<Value>& outcome)
{
    return outcome.ok() ? std::nullopt : std::optional<InsertError> (outcome.error());
}

// A saved state as the text restoreInsertState takes; empty when the save
// failed.
juce::String stateText (const InsertOutcome<SavedState>& saved);

// Property names of a result object, in order.
juce::StringArray propertyNames (const juce::var& object);

// audio.process's engine call on a stand-in bridge thread (as callOnBridge).
BlockOutcome processBlockOnBridge (PluginHostEngine& engine, const BlockRequest& request);
// ... and audio.processTracks's.
BatchOutcome processBatchOnBridge (PluginHostEngine& engine, const std::vector<BlockRequest>& requests);

// A block's or batch's result as a client reads it: the bridge's reply bytes
// for it, parsed (values compared across results, or with what a client of
// old was sent).
juce::var replyOf (const BlockOutcome& block);
juce::var replyOf (const BatchOutcome& batch);

juce::String encodeFloats (const std::vector<float>& interleaved);
std::vector<float> decodeFloats (const juce::String& base64);

// audio.process through the engine on the bridge thread; the reply's floats,
// failing the test when the reply is not ok.
std::vector<float> processOnBridge (PluginHostEngine& engine, const juce::String& trackId,
                                    const std::vector<float>& interleaved, int channels,
                                    double sampleRate = 44100.0);

// An engine whose catalogue holds the given fixture bundles, scanned from the
// bridge thread.
class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates an insert on the bridge thread and checks it was created.
    InsertOutcome<CreatedInsert> create (const juce::String& trackId, int slot,
                                         const juce::String& pluginName);

    virtual std::vector<const char*> bundles() const
    {
        return {"QV Gain", "QV Big Editor", "QV Offset", "QV Doubler", "QV Probe"};
    }

    std::unique_ptr<PluginFolder> plugins;
    std::unique_ptr<PluginHostEngine> engine;
};
} // namespace enginetest
