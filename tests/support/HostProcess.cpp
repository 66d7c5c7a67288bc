/*
 * Runs a host program as a child process for tests and looks at it from outside.
 * HostProcess::start comes first; after it, isRunning collects the exit status, and waitForExit,
 * the signalling methods and the destructor rely on the pid and exited flag it maintains. The
 * remaining functions keep no state: they probe loopback ports, or read /proc to find and describe
 * processes.
 */
#include "HostProcess.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testing_support
{
TempFolder::TempFolder()
{
    // Parallel test processes must never share a folder: the name carries the
    // process id and a random UUID.
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getChildFile ("quorval-test-" + juce::String (getpid()) + "-" + juce::Uuid().toString());
    folder.createDirectory();
}

TempFolder::~TempFolder()
{
    // Whatever the test left in the folder goes with it.
    folder.deleteRecursively();
}

HostProcess::HostProcess (std::map<std::string, std::string> environment) : env (std::move (environment)) {}

HostProcess::~HostProcess()
{
    // isRunning also collects a child that has already ended, so only a live one is killed. The
    // wait after the kill collects that one too, which would otherwise stay a zombie.
    if (pid > 0 && isRunning())
    {
        kill();
        waitForExit (5000);
    }
}

// The child gets only the variables gathered here, not the whole environment of the test process.
// Both its output streams go to outputFile, which is emptied on each start. Returns false if the
// process could not be spawned.
bool HostProcess::start (const juce::String& executable, const juce::File& outputFile,
                         const juce::StringArray& arguments)
{
    output = outputFile;

    std::map<std::string, std::string> merged;

    // The sanitizer settings travel too, so a sanitized host stops at its
    // first report as the test process does.
    for (const char* name : {"DISPLAY", "XAUTHORITY", "PATH", "LANG", "CCACHE_DISABLE", "ASAN_OPTIONS",
                             "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = std::getenv (name); value != nullptr && removed.count (name) == 0)
            merged[name] = value;

    // These come second so that they win: with LANG=C inherited and LANG=de in env, the child sees
    // de. The removed set filters only the inherited names.
    for (const auto& [k, v] : env)
        merged[k] = v;

    std::vector<std::string> entries;
    for (const auto& [k, v] : merged)
        entries.push_back (k + "=" + v);

    // The pointers are taken only once entries is complete, as a growing vector would move its
    // strings and leave them dangling. The same holds for args and argv below.
    std::vector<char*> envp;
    for (auto& e : entries)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    const auto path = outputFile.getFullPathName().toStdString();
    posix_spawn_file_actions_addopen (&actions, 1, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the opening of descriptor 1: standard error then shares its file offset, so the
    // two streams do not overwrite each other.
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);

    const auto exe = executable.toStdString();
    std::vector<std::string> args{exe};
    for (const auto& a : arguments)
        args.push_back (a.toStdString());

    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    // posix_spawn does not search PATH, so the executable has to be given as a path.
    const auto result = posix_spawn (&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);

    if (result != 0)
    {
        // The pid > 0 checks elsewhere then treat this as no process; passing -1 to ::kill would
        // signal every process it may reach.
        pid = -1;
        return false;
    }

    exited = false;
    return true;
}

bool HostProcess::isRunning()
{
    if (pid <= 0 || exited)
        return false;

    int status = 0;
    // WNOHANG returns 0 at once while the child runs. Once it has ended, waitpid yields its status
    // a single time, so the result is stored in exitStatus and exited stops further calls.
    const auto r = waitpid (pid, &status, WNOHANG);

    if (r == pid)
    {
        exited = true;
        // An exit with code 3 is stored as 3; death by a signal is stored as -1.
        exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        return false;
    }

    return r == 0;
}

// Polls every 20 ms. A result of -1 can mean a timeout, death by a signal or no started process;
// after a timeout the child is left running.
int HostProcess::waitForExit (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;

    while (isRunning())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return -1;

        juce::Thread::sleep (20);
    }

    return exited ? exitStatus : -1;
}

void HostProcess::terminate()
{
    // Once the child has been collected, the system may give its pid to another process, so exited
    // must be checked before signalling. An ended child not yet collected still holds its pid.
    if (pid > 0 && !exited)
        ::kill (pid, SIGTERM);
}

void HostProcess::signal (int signalNumber)
{
    if (pid > 0 && !exited)
        ::kill (pid, signalNumber);
}

void HostProcess::kill()
{
    // Only sends the signal; call waitForExit afterwards to collect the child.
    if (pid > 0 && !exited)
        ::kill (pid, SIGKILL);
}

juce::String HostProcess::getOutput() const
{
    return output.loadFileAsString();
}

bool isPortOpen (int port)
{
    juce::StreamingSocket socket;
    // This is a real connection, so the server sees a client that connects and leaves without
    // sending anything.
    return socket.connect ("127.0.0.1", port, 200);
}

bool waitForPort (int port, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        if (isPortOpen (port))
            return true;

        juce::Thread::sleep (50);
    }

    return false;
}

juce::String hostExecutable()
{
    return juce::SystemStats::getEnvironmentVariable ("QUORVAL_HOST_EXECUTABLE", {});
}
juce::Array<int> findChildProcesses (int parentPid, const juce::String& namePrefix)
{
    juce::Array<int> found;

    for (const auto& entry :
         juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName().getIntValue();

        // Names in /proc that are not numbers, such as "sys", convert to 0 and are skipped.
        if (pid <= 0)
            continue;

        // "<pid> (<name>) <state> <ppid> ...": the name may hold spaces and
        // brackets, so fields are counted from the last ')'.
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        // For "812 (a (b) c) S 700" the name is "a (b) c" and rest starts with "S", "700", so
        // rest[1] is the parent's pid.
        const auto name =
            stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
        const auto rest =
            juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");

        // The kernel keeps 15 characters of a process name, so "quorval-plugin-scanner" is
        // compared as "quorval-plugin-". An empty prefix matches every child. A process that ended
        // during the walk yields no fields and fails the size check.
        if (rest.size() > 1 && rest[1].getIntValue() == parentPid &&
            name.startsWith (namePrefix.substring (0, 15)))
            found.add (pid);
    }

    return found;
}

juce::Array<int> findScannerProcesses (int parentPid)
{
    return findChildProcesses (parentPid, "quorval-plugin-scanner");
}

juce::String describeProcesses (int rootPid)
{
    juce::String text;
    // Taking from the front and adding children at the end lists the tree level by level, parents
    // first.
    juce::Array<int> pending{rootPid};

    while (!pending.isEmpty())
    {
        const auto pid = pending.removeAndReturn (0);
        const juce::File process ("/proc/" + juce::String (pid));

        if (!process.isDirectory())
            continue;

        const auto arguments =
            process.getChildFile ("cmdline").loadFileAsString().replaceCharacter ('\0', ' ');
        text << "process " << pid << ": " << arguments.trim() << "\n";

        // Each thread's name, state and where in the kernel it waits.
        for (const auto& task : juce::RangedDirectoryIterator (process.getChildFile ("task"), false, "*",
                                                               juce::File::findDirectories))
        {
            const auto folder = task.getFile();
            const auto stat = folder.getChildFile ("stat").loadFileAsString();
            // The first letter after the name is the state, such as R for running or S for
            // sleeping.
            const auto state = stat.fromLastOccurrenceOf (")", false, false).trim().substring (0, 1);
            text << "  thread " << folder.getFileName() << " "
                 << folder.getChildFile ("comm").loadFileAsString().trim() << " " << state << " "
                 << folder.getChildFile ("wchan").loadFileAsString().trim() << "\n";
        }

        pending.addArray (findChildProcesses (pid, {}));
    }

    return text;
}
} // namespace testing_support
