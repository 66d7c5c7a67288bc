#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <set>
#include <string>

// Runs the real host executable as a child process with its own HOME and
// environment, and captures what it prints.
namespace testing_support
{
// A fresh folder for one test (removed on destruction).
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    const juce::File& get() const { return folder; }

private:
    juce::File folder;
};

class HostProcess
{
public:
    // Environment given to the child: the parent's DISPLAY/XAUTHORITY/PATH
    // plus these (HOME should be set by the test).
    explicit HostProcess (std::map<std::string, std::string> environment);
    ~HostProcess();

    // Leaves a variable of the parent's out of the child's environment
    // (DISPLAY, to start the host without a display).
    void unsetVariable (const std::string& name) { removed.insert (name); }

    // Arguments follow the executable (a program run through Wine, say).
    bool start (const juce::String& executable, const juce::File& outputFile,
                const juce::StringArray& arguments = {});
    bool isRunning();
    // Waits for exit; returns the exit code, or -1 on time-out / signal.
    int waitForExit (int timeoutMs);
    void terminate(); // SIGTERM
    void signal (int signalNumber);
    void kill(); // SIGKILL
    int getPid() const { return pid; }
    juce::String getOutput() const;

private:
    std::map<std::string, std::string> env;
    std::set<std::string> removed;
    juce::File output;
    int pid = -1;
    int exitStatus = -1;
    bool exited = false;
};

// Polls until something accepts connections on 127.0.0.1:port.
bool waitForPort (int port, int timeoutMs);
bool isPortOpen (int port);

// Path of the built host executable (from QUORVAL_HOST_EXECUTABLE).
juce::String hostExecutable();

// Process ids of the children of parentPid, running or ended but not yet
// collected, whose program file name starts with the given text (from /proc;
// at most the first 15 characters of the name count).
juce::Array<int> findChildProcesses (int parentPid, const juce::String& namePrefix);

// The children of parentPid that are plug-in scanners.
juce::Array<int> findScannerProcesses (int parentPid);

// The process and its descendants, each thread's name, state and kernel wait:
// what a test prints when the host stops answering.
juce::String describeProcesses (int rootPid);
} // namespace testing_support
