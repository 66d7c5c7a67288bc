#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/*  A child process whose standard output the host reads through a pipe; its
    standard error goes nowhere. It is started as every child of the host is
    (os::spawn): juce::ChildProcess allocates in a forked copy of this
    many-threaded host before exec, where a lock another thread held at the
    fork is never given back.

    read() may run on one thread while another asks isRunning(), kills or
    waits; the pipe stays open until the object goes.
*/
class PipedChild
{
public:
    PipedChild();
    ~PipedChild();

    // arguments[0] is the executable's full path.
    bool start (const juce::StringArray& arguments);

    // Waits for output and returns what has arrived (at least a byte, at most
    // maxBytes); 0 once the pipe has closed (or on an error).
    int read (void* destination, int maxBytes);

    bool isRunning();
    void kill();
    // True once the process has ended (and been collected) within the time.
    bool waitForProcessToFinish (int timeoutMs);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (PipedChild)
};
