// The insert worker: hosts one plug-in for the native host, which starts it
// with its control socket as descriptor 3 (Linux) or "--control <port>:<secret>"
// to connect back with (Windows), and "--parent <host pid>". It ends when
// that connection closes or the host ends.
#include "IdleWakeupControl.h"
#include "InsertWorker.h"
#include "WorkerPlatform.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>

#if JUCE_WINDOWS
#include <windows.h>
#endif

// A plug-in that crashes is the fault this process exists to contain: in a
// sanitizer build it must still die of its signal at once, as in a normal
// build, so the host reports the crash, instead of spending the host's
// deadline writing a sanitizer report.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0";
}
#endif
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options();
extern "C" const char* __tsan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0";
}
#endif

namespace
{
int controlSocket = -1;

#if JUCE_WINDOWS
// A plug-in's crash ends this process at once: no error-report dialog and no
// debugger, which would keep it alive until the host's deadline.
LONG WINAPI endOnCrash (EXCEPTION_POINTERS*)
{
    ::TerminateProcess (::GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}
#endif

class WorkerApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Quorval Insert Worker"; }
    const juce::String getApplicationVersion() override { return "0.3.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        idleWakeups = std::make_unique<idlewakeups::IdleWakeupControl>();
        worker = std::make_unique<InsertWorker> (controlSocket);
        worker->start();
    }

    void shutdown() override
    {
        worker.reset();
        idleWakeups.reset();
    }

    void systemRequestedQuit() override { quit(); }
    void anotherInstanceStarted (const juce::String&) override {}

private:
    std::unique_ptr<idlewakeups::IdleWakeupControl> idleWakeups;
    std::unique_ptr<InsertWorker> worker;
};

juce::JUCEApplicationBase* createWorkerApplication()
{
    return new WorkerApplication();
}
} // namespace

int main (int argc, char* argv[])
{
    int parent = -1;

    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], workerprotocol::parentArgument) == 0)
            parent = std::atoi (argv[i + 1]);

    // Only the host that started this process may use it.
    if (parent <= 0 || !workerplatform::tieToParent (parent))
        return 1;

    workerplatform::closeInheritedDescriptors();
    controlSocket = workerplatform::controlSocketFromArguments (argc, argv);

    if (controlSocket < 0)
        return 1;

#if JUCE_WINDOWS
    ::SetErrorMode (SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    ::SetUnhandledExceptionFilter (endOnCrash);
#endif

    juce::JUCEApplicationBase::createInstance = &createWorkerApplication;
#if JUCE_WINDOWS
    return juce::JUCEApplicationBase::main(); // reads the command line itself
#else
    return juce::JUCEApplicationBase::main (argc, (const char**)argv);
#endif
}
