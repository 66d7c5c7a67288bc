// The plug-in scanner: loads the VST3 bundles and reads the LV2 folders it is
// given, one after another, and writes their descriptions for the host that
// started it (ScanProtocol.h). Whatever a bundle does while it loads (crash, hang) ends
// or stalls this process only; the host notices and carries on without it.
#include "Lv2Discovery.h"
#include "ScanProtocol.h"
#include "ScannerProcess.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>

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
void writeLine (std::FILE* output, const juce::String& line)
{
    std::fputs ((line + "\n").toRawUTF8(), output);
    // The host times each bundle from its begin line: it must not wait in a buffer.
    std::fflush (output);
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 2)
    {
        std::fputs ("Started by Quorval Native Host to scan plug-ins; not meant to be run by hand.\n",
                    stderr);
        return 2;
    }

    scanner_process::endWithParent (std::atol (argv[1]));
    auto* output = scanner_process::takeProtocolOutput();
    scanner_process::closeInheritedHandles (output);

    // Some modules want a message manager on the thread that loads them.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::VST3PluginFormat format;
#if JUCE_PLUGINHOST_LV2
    Lv2Discovery lv2;
#endif
    writeLine (output, scan_protocol::makeReadyLine());

    for (int i = 2; i < argc; ++i)
    {
        const auto bundle = i - 2;
        const auto path = scan_protocol::decodeBundleArgument (argv[i]);
        writeLine (output, scan_protocol::makeBeginLine (bundle));

        juce::OwnedArray<juce::PluginDescription> found;

        const auto lv2Folder = scan_protocol::getLv2Folder (path);

        if (lv2Folder.isNotEmpty())
        {
#if JUCE_PLUGINHOST_LV2
            lv2.describeFolder (lv2Folder, found);
#endif
        }
        else if (path.isNotEmpty())
            format.findAllTypesForFile (found, path);

        for (const auto* description : found)
            writeLine (output, scan_protocol::makePluginLine (bundle, *description));

        writeLine (output, scan_protocol::makeDoneLine (bundle));
    }

    scanner_process::endNow (0);
}
