// device.list, device.select and the device's rate and block size, without
// sound hardware: two clock-less ALSA null devices ("Test Null A", "Test Null
// B"; null-devices.asoundrc, nothing here depends on their timing), no device
// at all, or a paced JACK dummy server at 48000 Hz started by the test under
// its own name and stopped by its process id. Every test picks its devices
// through the environment before its engine first scans for them.
#include "EngineTestSupport.h"

#include <FixtureInfo.h>
#include <ProbeLayout.h>

#include <csignal>
#include <cstdlib>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace enginetest;
namespace fixtures = quorval::fixtures;
namespace probe = quorval::fixtures::probe;

namespace
{
// No JACK server of anyone else's is ever found.
void useAlsaDevices (const char* configPath)
{
    ::setenv ("ALSA_CONFIG_PATH", configPath, 1);
    ::setenv ("JACK_DEFAULT_SERVER", ("quorval-engine-none-" + juce::String ((int)::getpid())).toRawUTF8(),
              1);
}

void useNullDevices()
{
    useAlsaDevices ("/usr/share/alsa/alsa.conf:" QUORVAL_ENGINE_NULL_DEVICES);
}

class JackServer
{
public:
    JackServer()
    {
        name = "quorval-engine-" + juce::String ((int)::getpid());
        useAlsaDevices ("/dev/null");
        ::setenv ("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
        ::setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);

        pid = ::fork();

        if (pid == 0)
        {
            ::execlp ("jackd", "jackd", "-n", name.toRawUTF8(), "--no-realtime", "-d", "dummy", "-r", "48000",
                      "-p", "256", (char*)nullptr);
            ::_exit (127);
        }

        juce::ChildProcess wait;
        ready = pid > 0 && wait.start (juce::StringArray{"jack_wait", "-s", name, "-w", "-t", "10"}) &&
                wait.waitForProcessToFinish (15000) && wait.getExitCode() == 0;
    }

    ~JackServer()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            int status = 0;
            ::waitpid (pid, &status, 0);
        }
    }

    juce::String name;
    pid_t pid = -1;
    bool ready = false;
};

class EngineJackDevice : public EngineTest
{
};

} // namespace

TEST (EngineAlsaDevices, NothingIsListedBeforeTheDeviceManagerHasAType)
{
    useNullDevices();
    PluginHostEngine engine;
    EXPECT_EQ (callOnBridgeTyped ([&] { return engine.getAudioDevices(); }).outputs, juce::StringArray());

    // With no device type to look in, any name is not found (the framework
    // would report success).
    const auto unknown = callOnBridgeTyped ([&] { return engine.selectAudioDevice ("Test Null A"); });
    ASSERT_FALSE (unknown.ok());
    EXPECT_EQ (unknown.error().status, DeviceStatus::notFound);
    EXPECT_EQ (unknown.error().name, "Test Null A");
}

TEST (EngineAlsaDevices, StartsTheDefaultListsBothAndSwitchesByName)
{
    useNullDevices();
    PluginHostEngine engine;
    EXPECT_EQ (engine.startAudio(), "");

    auto info = callOnBridgeTyped ([&] { return engine.getHostInfo(); });
    EXPECT_EQ (info.deviceName, "Test Null A");
    EXPECT_GT (info.sampleRate, 0.0);
    EXPECT_GT (info.blockSize, 0);
    EXPECT_EQ (info.sampleRate, engine.getCurrentSampleRate());
    EXPECT_EQ (info.blockSize, engine.getCurrentBlockSize());

    const auto names = callOnBridgeTyped ([&] { return engine.getAudioDevices(); }).outputs;
    EXPECT_TRUE (names.contains ("Test Null A")) << names.joinIntoString (", ");
    EXPECT_TRUE (names.contains ("Test Null B")) << names.joinIntoString (", ");

    const auto selected = callOnBridgeTyped ([&] { return engine.selectAudioDevice ("Test Null B"); });
    ASSERT_TRUE (selected.ok()) << selected.error().detail;
    EXPECT_EQ (selected.value().name, "Test Null B");
    EXPECT_EQ (callOnBridgeTyped ([&] { return engine.getHostInfo(); }).deviceName, "Test Null B");

    // A name the list did not give: the framework refuses it with its own
    // text.
    const auto unknown = callOnBridgeTyped ([&] { return engine.selectAudioDevice ("Test Null Z"); });
    ASSERT_FALSE (unknown.ok());
    EXPECT_EQ (unknown.error().status, DeviceStatus::refused);
    EXPECT_EQ (unknown.error().detail, "No such device: Test Null Z");
    EXPECT_EQ (unknown.error().name, "Test Null Z");
}

TEST (EngineWithoutDevices, StartReportsTheMissingDeviceAndEverythingElseWorks)
{
    // JUCE opens nothing and reports no error; the engine says so.
    useAlsaDevices ("/dev/null");
    PluginHostEngine engine;
    EXPECT_EQ (engine.startAudio(), "No audio output device is available.");

    const auto info = callOnBridgeTyped ([&] { return engine.getHostInfo(); });
    EXPECT_EQ (info.deviceName, "");
    EXPECT_EQ (info.sampleRate, 44100.0);
    EXPECT_EQ (info.blockSize, 512);
    EXPECT_EQ (callOnBridgeTyped ([&] { return engine.getAudioDevices(); }).outputs, juce::StringArray());

    // Blocks still go through.
    EXPECT_EQ (processOnBridge (engine, "t1", {0.5f, -0.5f}, 2, 0.0), (std::vector<float>{0.5f, -0.5f}));

    // Selecting a device that does not exist is not reported as success.
    const auto unknown = callOnBridgeTyped ([&] { return engine.selectAudioDevice ("Test Null Z"); });
    ASSERT_FALSE (unknown.ok());
    EXPECT_EQ (unknown.error().status, DeviceStatus::refused);
    EXPECT_EQ (unknown.error().detail, "No such device: Test Null Z");
}

TEST_F (EngineJackDevice, ADeviceAtAnotherRateIsReportedAndBlocksAtRateZeroFollowIt)
{
    create ("t1", 0, fixtures::probeName);

    // Prepared at 44100 Hz while no device has run.
    auto out = processOnBridge (*engine, "t1", std::vector<float> (32, 0.0f), 2, 0.0);
    const auto prepared = out[probe::prepareCount * 2];
    EXPECT_FLOAT_EQ (out[probe::sampleRateKHz * 2], 44.1f);

    JackServer server;
    ASSERT_TRUE (server.ready) << "jackd did not start";

    EXPECT_EQ (engine->startAudio(), "");

    auto info = callOnBridgeTyped ([&] { return engine->getHostInfo(); });
    EXPECT_EQ (info.deviceName, "system");
    EXPECT_EQ (info.sampleRate, 48000.0);
    EXPECT_EQ (info.blockSize, 256);
    EXPECT_EQ (callOnBridgeTyped ([&] { return engine->getAudioDevices(); }).outputs,
               juce::StringArray ({"system"}));

    out = processOnBridge (*engine, "t1", std::vector<float> (32, 0.0f), 2, 0.0);
    EXPECT_EQ (out[probe::prepareCount * 2], prepared + 1.0f);
    EXPECT_FLOAT_EQ (out[probe::sampleRateKHz * 2], 48.0f);

    // Selecting the running device again restarts it through the callbacks.
    const auto selected = callOnBridgeTyped ([&] { return engine->selectAudioDevice ("system"); });
    EXPECT_TRUE (selected.ok()) << selected.error().detail;
    info = callOnBridgeTyped ([&] { return engine->getHostInfo(); });
    EXPECT_EQ (info.deviceName, "system");
    EXPECT_EQ (info.sampleRate, 48000.0);

    // The engine closes the device before the server goes away.
    engine.reset();
}
