#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

/*  Runs the plug-in scanner (native-host/scanner/) over a list of VST3
    bundles, so that no module is ever loaded into the host by a scan.

    One scanner takes a batch of bundles and loads them one after another. A
    bundle that crashes it or keeps it busy longer than the bundle time-out is
    reported as failed; the scanner is killed if need be, and a fresh one
    carries on with the bundles after it. Every wait on a scanner has a
    deadline and gives up early when the calling juce::Thread is asked to
    exit.
*/
namespace scan_workers
{
inline constexpr int defaultBundleTimeoutMs = 10000;
// A scanner that has not said it is ready within this long (or the bundle
// time-out, when shorter) is taken for one that cannot start, and started
// again: a stalled start costs little even where bundles may take a minute.
inline constexpr int defaultStartTimeoutMs = 10000;

inline constexpr const char* crashedText = "The scanner crashed while loading this module.";
inline constexpr const char* hungText = "The scanner stopped responding while loading this module.";
inline constexpr const char* cannotStartText = "The scanner could not be started.";
inline constexpr const char* malformedText =
    "The scanner sent output for this module that could not be read.";

struct BundleResult
{
    juce::String file;
    juce::Array<juce::PluginDescription> found;
    // Empty when the scanner got through the bundle (found may still be
    // empty: a file that is no plug-in, or that does not load, is no failure
    // of the scanner's).
    juce::String error;
};

// Scans the bundles in order and hands each one's result to report, in the
// same order, as soon as it is known. Returns false when it stopped early
// because the calling thread was asked to exit.
bool scanBundles (const juce::File& scanner, const juce::StringArray& bundles, int bundleTimeoutMs,
                  const std::function<void (const BundleResult&)>& report,
                  int startTimeoutMs = defaultStartTimeoutMs);

// The scanner the host runs: beside its own executable.
juce::File getDefaultScannerExecutable();
} // namespace scan_workers
