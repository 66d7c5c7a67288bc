// Helpers for in-process engine tests: a stand-in bridge thread driven while
// the test's main thread (JUCE's message thread) pumps the message loop, a
// folder of fixture plug-in bundles, and PCM block encoding done with JUCE's
// own base64 so the engine's codec is checked against an independent one.
#pragma once

#include "PluginHostEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace enginetest
{
// Runs the job on a fresh juce::Thread while this (message) thread pumps the
// message loop. A job still running after timeoutMs fails the test; the
// thread is then asked to exit, which makes the engine give up waiting for
// the message thread.
juce::var callOnBridge (std::function<juce::var()> job, int timeoutMs = 120000);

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

// Property names of a result object, in order.
juce::StringArray propertyNames (const juce::var& object);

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

    // Creates an insert on the bridge thread and checks the reply is ok.
    juce::var create (const juce::String& trackId, int slot, const juce::String& pluginName);

    virtual std::vector<const char*> bundles() const
    {
        return {"QV Gain", "QV Big Editor", "QV Offset", "QV Doubler", "QV Probe"};
    }

    std::unique_ptr<PluginFolder> plugins;
    std::unique_ptr<PluginHostEngine> engine;
};
} // namespace enginetest
