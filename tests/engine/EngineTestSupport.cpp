/*
 * Gives engine tests the two threads they need: engine calls run on a short-lived second thread
 * while the test's own thread keeps the JUCE message loop turning, so a call that waits for the
 * message thread can finish. Around that sit temporary plug-in folders, lookups in the scanned
 * catalogue and a base64 PCM codec. The fixture ties them together: SetUp copies bundles, builds
 * an engine and scans the folder, tests then create inserts by plug-in name, and TearDown destroys
 * the engine before its files.
 */
#include "EngineTestSupport.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace enginetest
{
namespace
{
class BridgeStandIn : public juce::Thread
{
public:
    explicit BridgeStandIn (std::function<juce::var()> jobToRun)
        : juce::Thread ("Quorval test bridge"), job (std::move (jobToRun))
    {
    }

    void run() override
    {
        // The result must be stored before the atomic flag is set: whoever sees finished as true
        // may then read the plain result without a lock.
        result = job();
        finished = true;
    }

    std::function<juce::var()> job;
    juce::var result;
    std::atomic<bool> finished{false};
};
} // namespace

void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

juce::var callOnBridge (std::function<juce::var()> job, int timeoutMs)
{
    BridgeStandIn bridge (std::move (job));
    bridge.startThread();

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;

    // Pumping in 2 ms slices notices a finished job quickly, and keeps serving messages the job
    // may itself be waiting for.
    while (!bridge.finished && juce::Time::getMillisecondCounter() < deadline)
        pump (2);

    if (!bridge.finished)
    {
        ADD_FAILURE() << "A bridge-thread operation did not finish within " << timeoutMs << " ms";
        // This only raises a flag that the job's code has to look at, so the loop below pumps for
        // up to 500 x 10 ms = 5 s more to let the job unwind.
        bridge.signalThreadShouldExit();

        for (int i = 0; i < 500 && !bridge.finished; ++i)
            pump (10);
    }

    // The thread object lives on this stack frame, so it has to end before the return. After a
    // normal finish this wait is short; a thread still running after 10 s is killed by JUCE.
    bridge.stopThread (10000);
    return bridge.result;
}

void internWindowManagerAtoms()
{
    const auto* displayName = std::getenv ("DISPLAY");

    if (displayName == nullptr || *displayName == 0)
        return;

    // Static, so the library stays loaded as long as the connection below that was opened through
    // it.
    static juce::DynamicLibrary x11;

    // The handle check opens the library once per process. Without libX11 the function quietly
    // does nothing.
    if (x11.getNativeHandle() == nullptr && !x11.open ("libX11.so.6"))
        return;

    using OpenDisplay = void* (*)(const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);

    auto openDisplay = reinterpret_cast<OpenDisplay> (x11.getFunction ("XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (x11.getFunction ("XInternAtom"));

    if (openDisplay == nullptr || internAtom == nullptr)
        return;

    // The connection stays open for the whole run: Xvfb forgets its atoms
    // when its last client leaves.
    static void* display = nullptr;

    if (display == nullptr)
        display = openDisplay (displayName);

    if (display != nullptr)
    {
        // The last argument, 0, is only_if_exists, so a missing atom is created. An atom that
        // already exists is just looked up, which makes a repeat from each SetUp harmless.
        for (const auto* name :
             {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
              "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE_ABOVE", "_NET_FRAME_EXTENTS", "_NET_WM_NAME",
              "_NET_WM_ICON", "_MOTIF_WM_HINTS", "_NET_WM_STATE_FULLSCREEN"})
            internAtom (display, name, 0);
    }
}

juce::File getFixtureFolder()
{
    return juce::File (QUORVAL_FIXTURE_VST3_DIR);
}

PluginFolder::PluginFolder (const std::vector<const char*>& bundles)
{
    // Unique across parallel test processes: process id and a random UUID.
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getChildFile ("quorval-engine-plugins-" + juce::String (getpid()) + "-" +
                                juce::Uuid().toString());
    folder.createDirectory();

    for (const auto* bundle : bundles)
    {
        const auto source = getFixtureFolder().getChildFile (juce::String (bundle) + ".vst3");
        EXPECT_TRUE (source.isDirectory()) << "missing fixture " << source.getFullPathName();
        source.copyDirectoryTo (folder.getChildFile (source.getFileName()));
    }
}

PluginFolder::~PluginFolder()
{
    folder.deleteRecursively();
}

void PluginFolder::addBrokenBundle (const juce::String& name)
{
    // Follows the VST3 bundle layout for Linux, so the name "Broken" gives
    // Broken.vst3/Contents/x86_64-linux/Broken.so: right in its layout, with a module that cannot
    // be loaded.
    const auto module = folder.getChildFile (name + ".vst3/Contents/x86_64-linux/" + name + ".so");
    module.getParentDirectory().createDirectory();
    module.replaceWithText ("this is not a shared library\n");
}

juce::File PluginFolder::addFaultyBundle (const juce::String& name)
{
    const auto source = juce::File (QUORVAL_FAULTY_FIXTURE_VST3_DIR).getChildFile (name + ".vst3");
    const auto target = folder.getChildFile (name + ".vst3");
    EXPECT_TRUE (source.copyDirectoryTo (target)) << "missing fixture " << source.getFullPathName();
    return target;
}

juce::File getScannerExecutable()
{
    return juce::File (QUORVAL_PLUGIN_SCANNER);
}

const std::vector<std::pair<const char*, double>>& fullCorrectionSettings()
{
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid.
    static const std::vector<std::pair<const char*, double>> settings{{"correction", 1.0},
                                                                      {"Retune Speed", 0.0},
                                                                      {"humanize", 0.0},
                                                                      {"natural vibrato", 0.0},
                                                                      {"mix", 1.0}};
    return settings;
}

juce::String findPluginId (PluginHostEngine& engine, const juce::String& name)
{
    return findEntryId (callOnBridgeTyped ([&] { return engine.getPluginList(); }), name);
}

juce::String findEntryId (const std::vector<CatalogueEntry>& entries, const juce::String& nameOrPath)
{
    // Names and paths are compared exactly, case included, and the first match wins when two
    // entries share a name.
    for (const auto& entry : entries)
        if (entry.name == nameOrPath || entry.path == nameOrPath)
            return entry.id;

    return {};
}

juce::StringArray propertyNames (const juce::var& object)
{
    juce::StringArray names;

    if (auto* dynamicObject = object.getDynamicObject())
        for (const auto& property : dynamicObject->getProperties())
            names.add (property.name.toString());

    return names;
}

juce::String encodeFloats (const std::vector<float>& interleaved)
{
    juce::MemoryOutputStream bytes;

    // Four bytes per float: 1.0f is written as 00 00 80 3F and a block of just that float encodes
    // to "AACAPw==".
    for (auto value : interleaved)
        bytes.writeFloat (value); // little-endian

    return juce::Base64::toBase64 (bytes.getData(), bytes.getDataSize());
}

std::vector<float> decodeFloats (const juce::String& base64)
{
    juce::MemoryOutputStream bytes;
    EXPECT_TRUE (juce::Base64::convertFromBase64 (bytes, base64));

    // The false makes the stream read the buffer in place instead of copying it, so bytes has to
    // outlive it.
    juce::MemoryInputStream in (bytes.getData(), bytes.getDataSize(), false);
    std::vector<float> values;

    // An incomplete float at the end is dropped: 10 bytes give two values.
    while (in.getNumBytesRemaining() >= 4)
        values.push_back (in.readFloat());

    return values;
}

std::vector<float> processOnBridge (PluginHostEngine& engine, const juce::String& trackId,
                                    const std::vector<float>& interleaved, int channels, double sampleRate)
{
    // Samples are counted per channel: 512 interleaved floats in 2 channels are 256 samples. The
    // channel count must not be zero.
    const auto samples = (int)interleaved.size() / channels;
    const auto audio = encodeFloats (interleaved);
    const auto reply = callOnBridge (
        [&] { return engine.processAudioBlock (trackId, audio, channels, samples, sampleRate); });

    EXPECT_TRUE ((bool)reply["ok"]) << reply["error"].toString();
    EXPECT_EQ ((int)reply["channels"], channels);
    EXPECT_EQ ((int)reply["samples"], samples);
    return decodeFloats (reply["audio"].toString());
}

void EngineTest::SetUp()
{
    internWindowManagerAtoms();
    plugins = std::make_unique<PluginFolder> (bundles());
    engine = std::make_unique<PluginHostEngine>();
    engine->setScannerExecutable (getScannerExecutable());

    juce::FileSearchPath path;
    path.add (plugins->folder);
    // The scanner path has to be set before this scan. One plug-in is expected per bundle, and
    // bundles() is virtual, so a derived fixture's own list is what gets counted.
    const auto found = callOnBridgeTyped ([&] { return engine->scanPlugins (path).plugins.size(); });
    EXPECT_EQ (found, bundles().size());
}

void EngineTest::TearDown()
{
    // The engine goes first, while the bundles it scanned still exist on disk; deleting the folder
    // comes after.
    engine.reset();
    plugins.reset();
}

juce::var EngineTest::create (const juce::String& trackId, int slot, const juce::String& pluginName)
{
    const auto id = findPluginId (*engine, pluginName);
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions cannot be used in a
    // function that returns a value.
    EXPECT_TRUE (id.isNotEmpty()) << "no catalogue entry for " << pluginName;

    const auto reply = callOnBridge ([&] { return engine->createInsert (trackId, slot, id); });
    EXPECT_TRUE ((bool)reply["ok"]) << reply["error"].toString();
    return reply;
}
} // namespace enginetest
