#pragma once

#include "NativeBridgeServer.h"
#include "PluginHostEngine.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The client program as a child process against a host that lives in the
// test process: a real engine and bridge on an ephemeral port. The test
// thread is the message thread, so it pumps the message loop while the
// client runs (plug-in creation needs it).
namespace client_testing
{
constexpr const char* testToken = "client-test-token";

// A fresh folder, removed at the end.
struct Folder
{
    Folder();
    ~Folder();
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    juce::File folder;
};

class InProcessHost
{
public:
    // HOME becomes a fresh folder whose .vst3 holds links to the given
    // bundles, so the bridge's plugin.scan finds exactly those there.
    explicit InProcessHost (const juce::StringArray& bundlesInHome = {});
    ~InProcessHost();

    int port() const { return boundPort; }

    // Links a bundle into the home folder the host scans: a .vst3 into
    // ~/.vst3, a .lv2 into ~/.lv2.
    void installInHome (const juce::File& bundle);

    // Puts bundles straight into the catalogue (no client needed).
    void scan (const juce::StringArray& bundles);

    // Stops the bridge (in-flight requests are answered or cut off).
    void stopBridge();

    PluginHostEngine engine;
    Folder home;

private:
    std::unique_ptr<NativeBridgeServer> server;
    int boundPort = -1;
};

// Full path of a fixture bundle by plug-in name ("QV Gain"), or of
// Quorval Tune for "Quorval Tune".
juce::File bundleFor (const juce::String& name);

// The LV2 build of Quorval Tune; a nonexistent file where it is not built.
juce::File tuneLv2Bundle();

struct ClientResult
{
    int exitCode = -1; // -1 when it did not end in time
    juce::String out, err;
};

// Environment changes for the child: a value, or nullopt to remove it.
using Environment = std::map<std::string, std::optional<std::string>>;

class ClientProcess
{
public:
    ClientProcess (const juce::StringArray& args, const Environment& environment = {},
                   const juce::File& workingFolder = {});
    ~ClientProcess();

    bool isRunning();
    // Pumps the message loop until the client ends.
    ClientResult wait (int timeoutMs = 120000);
    void sendSignal (int signal);
    juce::String outputSoFar() const;

private:
    int pid = -1;
    int status = -1;
    bool ended = false;
    Folder captures;
};

// Runs `quorval args... --port <port>` to the end.
ClientResult runClient (int port, const juce::StringArray& args, const Environment& environment = {},
                        const juce::File& workingFolder = {});

// Pumps the message loop until the predicate holds or the time is up.
bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs);

// A port nothing listens on.
int closedPort();

// Audio files.
struct AudioData
{
    juce::String formatName;
    int bitsPerSample = 0;
    bool floatingPoint = false;
    double sampleRate = 0;
    juce::AudioBuffer<float> samples;
};

void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate, int bits,
                 int quality = 0);
std::optional<AudioData> readAudio (const juce::File& file);

// Files in a folder whose names contain text (for partial-file leftovers).
juce::StringArray filesIn (const juce::File& folder);
} // namespace client_testing
