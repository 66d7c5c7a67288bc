#include "ScanWorkers.h"

#include "Deadline.h"
#include "ExecutableFolder.h"
#include "PipedChild.h"
#include "ScanProtocol.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#if JUCE_WINDOWS
#include <process.h>
#else
#include <unistd.h>
#endif

namespace scan_workers
{
namespace
{
// Each loaded module stays loaded in its scanner, so a scanner takes a
// bounded batch; the argument limit keeps far inside Windows' 32767
// characters of command line.
constexpr int maxBundlesPerScanner = 32;
constexpr int maxArgumentChars = 16000;
// A scanner that dies or stalls before its first bundle is started again,
// this many times in a row at most.
constexpr int startAttempts = 3;
constexpr int pollMs = 50;
// After its last line a scanner ends by itself; after a kill the system ends
// it. Either way this long at most is waited for.
constexpr int endTimeoutMs = 2000;
constexpr int endGraceMs = 500;
// A line longer than this is no line of ours.
constexpr size_t maxLineBytes = 1 << 22;

long currentProcessId()
{
#if JUCE_WINDOWS
    return (long)_getpid();
#else
    return (long)getpid();
#endif
}

bool shouldStop()
{
    return juce::Thread::currentThreadShouldExit();
}

// One running scanner and what it has written. The reading thread shares
// ownership, so a reader still blocked on a pipe that something else holds
// open can be left behind without anything going out from under it.
struct ScannerOutput
{
    PipedChild process;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<juce::String> lines;
    bool ended = false;
};

void readLines (std::shared_ptr<ScannerOutput> output)
{
    std::string line;
    char bytes[4096];

    for (int count; (count = output->process.read (bytes, (int)sizeof (bytes))) > 0;)
    {
        for (int i = 0; i < count; ++i)
        {
            if (bytes[i] != '\n')
            {
                if (line.size() <= maxLineBytes)
                    line += bytes[i];

                continue;
            }

            // A line longer than any of ours is dropped whole: a part of it
            // could still look like a line of ours.
            if (line.size() <= maxLineBytes)
            {
                {
                    const std::lock_guard<std::mutex> guard (output->mutex);
                    output->lines.push_back (juce::String::fromUTF8 (line.data(), (int)line.size()));
                }
                output->changed.notify_all();
            }

            line.clear();
        }
    }

    {
        const std::lock_guard<std::mutex> guard (output->mutex);
        output->ended = true;
    }
    output->changed.notify_all();
}

enum class Wait
{
    line,
    malformed,
    ended,
    timedOut,
    stopped
};

Wait waitForLine (ScannerOutput& output, const Deadline& deadline, juce::String& line)
{
    std::unique_lock<std::mutex> guard (output.mutex);
    std::optional<Deadline> endGraceOver;

    for (;;)
    {
        if (!output.lines.empty())
        {
            line = output.lines.front();
            output.lines.pop_front();
            return Wait::line;
        }

        if (output.ended)
            return Wait::ended;

        if (shouldStop())
            return Wait::stopped;

        // A scanner that has ended but whose pipe stays open (a process its
        // module started holds it) has ended all the same, once what it wrote
        // has had time to arrive.
        if (!output.process.isRunning())
        {
            if (!endGraceOver.has_value())
                endGraceOver = Deadline::in (endGraceMs);
            else if (endGraceOver->hasPassed())
                return Wait::ended;
        }

        const auto left = deadline.remainingMs();

        if (left == 0)
            return Wait::timedOut;

        output.changed.wait_for (guard, std::chrono::milliseconds (juce::jmin (pollMs, left)));
    }
}

class Scanner
{
public:
    Scanner() = default;

    ~Scanner()
    {
        if (reader.joinable())
            end (false);
    }

    bool start (const juce::File& executable, const juce::StringArray& bundles, int first, int count)
    {
        // JUCE asserts over a missing program before it tries to start it.
        if (!executable.existsAsFile())
            return false;

        juce::StringArray arguments{executable.getFullPathName(), juce::String (currentProcessId())};

        for (int i = first; i < first + count; ++i)
            arguments.add (scan_protocol::encodeBundleArgument (bundles[i]));

        output = std::make_shared<ScannerOutput>();

        // Standard error stays unread (it goes nowhere): a crashing module's
        // last words are of no use to the client.
        if (!output->process.start (arguments))
            return false;

        reader = std::thread (readLines, output);
        return true;
    }

    ScannerOutput& getOutput() { return *output; }

    // Lets a scanner that finished its batch end by itself, kills one that
    // did not, and collects it.
    void end (bool finishedBatch)
    {
        auto& process = output->process;

        if (finishedBatch)
            process.waitForProcessToFinish (endTimeoutMs);

        // A process that was seen to end has been collected; its id may
        // belong to someone else by now, so it is never killed after that.
        if (process.isRunning())
            process.kill();

        process.waitForProcessToFinish (endTimeoutMs);

        // The pipe closes with the scanner unless a process the module
        // started holds it open; the reader is then left to end with it.
        std::unique_lock<std::mutex> guard (output->mutex);

        if (output->changed.wait_for (guard, std::chrono::milliseconds (endTimeoutMs),
                                      [this] { return output->ended; }))
        {
            guard.unlock();
            reader.join();
        }
        else
        {
            guard.unlock();
            reader.detach();
        }
    }

private:
    std::shared_ptr<ScannerOutput> output;
    std::thread reader;
};
} // namespace

bool scanBundles (const juce::File& scannerExecutable, const juce::StringArray& bundles, int bundleTimeoutMs,
                  const std::function<void (const BundleResult&)>& report, int startTimeoutMs)
{
    int next = 0;
    int failedStarts = 0;

    const auto reportRestFailed = [&]
    {
        for (; next < bundles.size(); ++next)
            report ({bundles[next], {}, cannotStartText});
    };

    while (next < bundles.size())
    {
        if (shouldStop())
            return false;

        const auto count =
            scan_protocol::countBundlesForOneScanner (bundles, next, maxBundlesPerScanner, maxArgumentChars);
        Scanner scanner;

        if (!scanner.start (scannerExecutable, bundles, next, count))
        {
            reportRestFailed();
            return true;
        }

        // The bundle the scanner is in (begun, not done), counted from next.
        int current = -1;
        int finished = 0;
        BundleResult result;
        auto deadline = Deadline::in (juce::jmin (startTimeoutMs, bundleTimeoutMs));
        auto wait = Wait::line;

        while (finished < count)
        {
            juce::String text;
            wait = waitForLine (scanner.getOutput(), deadline, text);

            if (wait != Wait::line)
                break;

            const auto line = scan_protocol::parseLine (text);

            if (!line.has_value())
                continue;

            // Steps out of order are ignored: the scanner works through its
            // bundles strictly in turn.
            if (line->kind == scan_protocol::LineKind::ready && current < 0 && finished == 0)
                deadline = Deadline::in (bundleTimeoutMs);
            else if (line->kind == scan_protocol::LineKind::begin && current < 0 && line->bundle == finished)
            {
                current = line->bundle;
                result = {bundles[next + current], {}, {}};
                deadline = Deadline::in (bundleTimeoutMs);
            }
            else if (line->kind == scan_protocol::LineKind::plugin && line->bundle == current)
            {
                auto description = scan_protocol::decodeDescription (line->payload);

                // Whatever wrote that is not the scanner at work: the
                // scanner is ended and the bundle fails.
                if (!description.has_value())
                {
                    wait = Wait::malformed;
                    break;
                }

                result.found.add (*description);
            }
            else if (line->kind == scan_protocol::LineKind::done && line->bundle == current)
            {
                report (result);
                current = -1;
                ++finished;
                deadline = Deadline::in (bundleTimeoutMs);
            }
        }

        scanner.end (finished == count);

        if (wait == Wait::stopped)
            return false;

        if (current >= 0)
        {
            report ({bundles[next + current],
                     {},
                     wait == Wait::timedOut    ? hungText
                     : wait == Wait::malformed ? malformedText
                                               : crashedText});
            ++finished;
        }

        next += finished;

        if (finished > 0)
            failedStarts = 0;
        else if (++failedStarts >= startAttempts)
        {
            reportRestFailed();
            return true;
        }
    }

    return true;
}

juce::File getDefaultScannerExecutable()
{
#if JUCE_WINDOWS
    const char* fileName = "quorval-plugin-scanner.exe";
#else
    const char* fileName = "quorval-plugin-scanner";
#endif
    return getExecutableFolder().getChildFile (fileName);
}
} // namespace scan_workers
