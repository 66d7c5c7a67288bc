/*
 * Sets up both ends of a client test and moves audio to and from files. InProcessHost changes this
 * process's environment, and ClientProcess copies that environment into its child, so the host has
 * to exist before the client is launched. The child writes its output to files in a Folder, and
 * wait reads them back once pumpUntil sees the child end or time runs out. Folder removes its
 * contents on destruction, so results are loaded into strings first.
 */
#include "ClientTestSupport.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace client_testing
{
Folder::Folder()
{
    // Process id plus random hex keeps concurrent test runs apart; a name that is already taken
    // gets a number appended.
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getNonexistentChildFile (
                     "quorval-client-test-" + juce::String (getpid()) + "-" +
                         juce::String::toHexString (juce::Random::getSystemRandom().nextInt()),
                     "", false);
    folder.createDirectory();
}

Folder::~Folder()
{
    // False means symbolic links are not followed: linked bundles lose only their link, and the
    // fixtures they point to stay.
    folder.deleteRecursively (false);
}

juce::File bundleFor (const juce::String& name)
{
    if (name == "Quorval Tune")
        return juce::File (QUORVAL_TUNE_BUNDLE_DIR);
    return juce::File (QUORVAL_FIXTURE_VST3_DIR).getChildFile (name + ".vst3");
}

juce::File tuneLv2Bundle()
{
#ifdef QUORVAL_TUNE_LV2_BUNDLE_DIR
    return juce::File (QUORVAL_TUNE_LV2_BUNDLE_DIR);
#else
    return {};
#endif
}

InProcessHost::InProcessHost (const juce::StringArray& bundlesInHome)
{
    // These change the environment of the test process itself, replacing earlier values, which is
    // how a ClientProcess started later passes them on.
    setenv ("QUORVAL_NATIVE_HOST_TOKEN", testToken, 1);
    setenv ("HOME", home.folder.getFullPathName().toRawUTF8(), 1);
    engine.setScannerExecutable (juce::File (QUORVAL_PLUGIN_SCANNER));
    engine.setWorkerExecutable (juce::File (QUORVAL_INSERT_WORKER));

    home.file (".vst3").createDirectory();
    for (const auto& name : bundlesInHome)
        installInHome (bundleFor (name));

    // Port 0 lets the system choose a free port, so the real one is known only after start; if
    // start fails, port() stays -1.
    server = std::make_unique<NativeBridgeServer> (engine, 0);
    if (server->start())
        boundPort = server->getBoundPort();
}

void InProcessHost::installInHome (const juce::File& bundle)
{
    // Anything without the lv2 extension goes to .vst3. The constructor makes only .vst3, so the
    // folder is created here when needed.
    const auto folder = home.file (bundle.hasFileExtension ("lv2") ? ".lv2" : ".vst3");
    folder.createDirectory();
    bundle.createSymbolicLink (folder.getChildFile (bundle.getFileName()), true);
}

InProcessHost::~InProcessHost()
{
    stopBridge();
}

void InProcessHost::scan (const juce::StringArray& bundles)
{
    // Scanning looks inside folders, so the bundles get a folder of their own.
    const auto folder = home.file ("scan");
    folder.createDirectory();
    // The folder is kept between calls, so a second call scans the bundles linked earlier as well.
    for (const auto& name : bundles)
        bundleFor (name).createSymbolicLink (folder.getChildFile (bundleFor (name).getFileName()), true);

    juce::FileSearchPath folders;
    folders.add (folder);
    engine.scanPlugins (folders);
}

void InProcessHost::stopBridge()
{
    // Resetting an empty pointer does nothing, so a test may stop the bridge early and the
    // destructor can still call this.
    server.reset();
}

bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;

    // The predicate is tested before the clock, so a condition that already holds succeeds even
    // with a timeout of 0.
    while (!predicate())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

ClientProcess::ClientProcess (const juce::StringArray& args, const Environment& environment,
                              const juce::File& workingFolder)
{
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        // Only the first equals sign separates, so "A=b=c" gives the name A and the value "b=c".
        const auto equals = entry.find ('=');
        if (equals != std::string::npos)
            merged[entry.substr (0, equals)] = entry.substr (equals + 1);
    }

    for (const auto& [name, value] : environment)
    {
        if (value)
            merged[name] = *value;
        else
            merged.erase (name);
    }

    std::vector<std::string> entries;
    for (const auto& [k, v] : merged)
        entries.push_back (k + "=" + v);
    // These pointers refer into the strings of entries, which must not change until the spawn is
    // done; the null marks the end of the list.
    std::vector<char*> envp;
    for (auto& e : entries)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    const auto executable =
        juce::SystemStats::getEnvironmentVariable ("QUORVAL_CLIENT_EXECUTABLE", {}).toStdString();
    std::vector<std::string> argStrings{executable};
    for (const auto& a : args)
        argStrings.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& a : argStrings)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    const auto outPath = captures.file ("out.txt").getFullPathName().toStdString();
    const auto errPath = captures.file ("err.txt").getFullPathName().toStdString();
    const auto cwd =
        (workingFolder == juce::File() ? captures.folder : workingFolder).getFullPathName().toStdString();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Standard input is at its end from the start. Output goes to files rather than pipes, so the
    // child cannot block on a full pipe while the test thread pumps messages.
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np (&actions, cwd.c_str());

    // The folder change happens before the program is executed, so a relative executable path
    // would be resolved against cwd. After a failed launch pid is -1, and wait returns at once
    // with exit code -1.
    if (posix_spawn (&pid, executable.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;

    posix_spawn_file_actions_destroy (&actions);
}

ClientProcess::~ClientProcess()
{
    // isRunning collects a child that has already ended, so the signal goes only to a process
    // still holding this pid. The blocking waitpid then keeps a zombie from being left behind.
    if (isRunning())
    {
        ::kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
    }
}

bool ClientProcess::isRunning()
{
    // A pid of -1 would make waitpid or kill address other processes, and a collected child must
    // not be waited for again.
    if (pid <= 0 || ended)
        return false;

    int s = 0;
    if (waitpid (pid, &s, WNOHANG) == pid)
    {
        ended = true;
        // Death by signal is reported as shells do: SIGKILL, number 9, gives 137, while a plain
        // exit with 2 gives 2.
        status = WIFEXITED (s) ? WEXITSTATUS (s) : 128 + WTERMSIG (s);
        return false;
    }

    return true;
}

ClientResult ClientProcess::wait (int timeoutMs)
{
    ClientResult result;
    // On a timeout the exit code stays -1 and the client keeps running until the destructor kills
    // it; whatever it has written so far is still returned.
    if (pumpUntil ([this] { return !isRunning(); }, timeoutMs))
        result.exitCode = status;

    result.out = captures.file ("out.txt").loadFileAsString();
    result.err = captures.file ("err.txt").loadFileAsString();

    // Debug builds of JUCE print their version banner at start-up.
    if (result.err.startsWith ("JUCE v"))
        result.err = result.err.fromFirstOccurrenceOf ("\n", false, false);
    return result;
}

void ClientProcess::sendSignal (int signal)
{
    if (isRunning())
        ::kill (pid, signal);
}

juce::String ClientProcess::outputSoFar() const
{
    return captures.file ("out.txt").loadFileAsString();
}

ClientResult runClient (int port, const juce::StringArray& args, const Environment& environment,
                        const juce::File& workingFolder)
{
    auto withPort = args;
    withPort.add ("--port");
    withPort.add (juce::String (port));
    ClientProcess process (withPort, environment, workingFolder);
    return process.wait();
}

int closedPort()
{
    juce::StreamingSocket socket;
    socket.createListener (0, "127.0.0.1");
    // The port has to be read while the socket is still open.
    const auto port = socket.getBoundPort();
    socket.close();
    return port;
}

void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate, int bits,
                 int quality)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    jassert (format != nullptr);

    // FileOutputStream appends to an existing file, so the old one has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
        stream.get(), sampleRate, (unsigned int)samples.getNumChannels(), bits, {}, quality));
    if (writer != nullptr)
    {
        // A writer that was created owns the stream, so it is released here to avoid a double
        // delete; without a writer, the unique_ptr still frees it.
        stream.release();
        writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
    }
}

std::optional<AudioData> readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return std::nullopt;

    AudioData data;
    data.formatName = reader->getFormatName();
    data.bitsPerSample = (int)reader->bitsPerSample;
    data.floatingPoint = reader->usesFloatingPointData;
    data.sampleRate = reader->sampleRate;
    data.samples.setSize ((int)reader->numChannels, (int)reader->lengthInSamples);
    // Samples arrive as floats however the file stores them, so bitsPerSample and floatingPoint
    // are what reveal the stored format.
    reader->read (&data.samples, 0, (int)reader->lengthInSamples, 0, true, true);
    return data;
}

juce::StringArray filesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles,
                                                            juce::File::FollowSymlinks::no))
        names.add (entry.getFile().getFileName());
    // Directory order is unspecified; the case-sensitive sort gives tests a stable list, with
    // "B.wav" before "a.wav".
    names.sort (false);
    return names;
}
} // namespace client_testing
