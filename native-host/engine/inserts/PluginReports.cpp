/*
 * Turns a plug-in's listener callbacks into PluginReports and delivers them to a sink on the
 * message thread. Each callback captures what is known at that moment, and postReport queues the
 * rest of the work, which looks up the instance, completes the report and calls the sink. The tap
 * and its queued work share one State, so work still waiting when the tap goes away finds valid
 * memory. attach and detach bracket the instance's use, and detach must come before the tap is
 * destroyed.
 */
#include "PluginReports.h"

namespace
{
// 0: the changes made on this thread are the plug-in's own.
thread_local std::uint64_t hostChangeOrigin = 0;
} // namespace

// The earlier origin is kept so that scopes can nest: leaving origin 7 inside origin 3 puts 3
// back. The mark is per thread, so a change the plug-in makes on another thread meanwhile still
// carries that thread's own origin.
ScopedHostChange::ScopedHostChange (std::uint64_t origin) noexcept : previous (hostChangeOrigin)
{
    hostChangeOrigin = origin;
}

ScopedHostChange::~ScopedHostChange()
{
    hostChangeOrigin = previous;
}

// The lock guards the sink alone, as setSink may run while a report is being delivered.
struct PluginReportTap::State
{
    std::mutex lock;
    PluginReportSink sink;
    // Message thread only: the instance while it is attached.
    juce::AudioPluginInstance* instance = nullptr;
    int latency = 0;
};

PluginReportTap::PluginReportTap() : state (std::make_shared<State>()) {}

PluginReportTap::~PluginReportTap()
{
    jassert (attached == nullptr);
}

void PluginReportTap::attach (juce::AudioPluginInstance& instance)
{
    JUCE_ASSERT_MESSAGE_THREAD
    attached = &instance;
    state->instance = &instance;
    // The starting point for later comparisons: attached at 256 samples, a notice that still finds
    // 256 is dropped, while 512 is reported.
    state->latency = instance.getLatencySamples();
    instance.addListener (this);
}

void PluginReportTap::detach()
{
    // On the message thread, or (an instance the host can no longer delete
    // there) once the message loop has stopped: no report is delivered then.
    if (attached == nullptr)
        return;

    // Waits for a callback in progress (the processor's listener lock).
    attached->removeListener (this);
    attached = nullptr;
    // Queued reports that run after this see null and end without touching the instance.
    state->instance = nullptr;
}

void PluginReportTap::setSink (PluginReportSink sink)
{
    const std::lock_guard<std::mutex> held (state->lock);
    state->sink = std::move (sink);
}

void PluginReportTap::reportNow (const PluginReport& report)
{
    JUCE_ASSERT_MESSAGE_THREAD
    PluginReportSink sink;

    {
        const std::lock_guard<std::mutex> held (state->lock);
        // Copied under the lock and called outside it, so a sink that calls setSink does not
        // deadlock.
        sink = state->sink;
    }

    if (sink)
        sink (report);
}

void PluginReportTap::postReport (PluginReport report, bool readsText)
{
    juce::MessageManager::callAsync (
        [shared = state, report, readsText]() mutable
        {
            auto* instance = shared->instance;

            if (instance == nullptr)
                return;

            if (report.kind == PluginReport::Kind::latencyChanged)
            {
                // Told once per value, however often the plug-in says so.
                report.latencySamples = instance->getLatencySamples();

                if (report.latencySamples == shared->latency)
                    return;

                shared->latency = report.latencySamples;
            }

            // The text is asked for here because the callback may come on another thread, such as
            // the audio thread. It describes the captured value, even if the parameter has moved
            // on since; an index out of range leaves the display unset.
            if (readsText)
                if (auto* parameter = instance->getParameters()[report.index])
                    report.display = parameter->getText ((float)report.value, 128);

            PluginReportSink sink;

            {
                const std::lock_guard<std::mutex> held (shared->lock);
                sink = shared->sink;
            }

            if (sink)
                sink (report);
        });
}

void PluginReportTap::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
{
    PluginReport report;
    report.kind = PluginReport::Kind::parameterChanged;
    // Read now, on the thread that made the change; by the time the queued work runs, the scope
    // that set the origin may have ended.
    report.origin = hostChangeOrigin;
    report.index = index;
    report.value = (double)value;
    postReport (std::move (report), true);
}

void PluginReportTap::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // One notice can carry both flags and then posts two reports, latency first. The latency
    // itself is filled in at delivery.
    if (details.latencyChanged)
    {
        PluginReport report;
        report.kind = PluginReport::Kind::latencyChanged;
        postReport (std::move (report), false);
    }

    if (details.parameterInfoChanged)
    {
        PluginReport report;
        report.kind = PluginReport::Kind::parametersChanged;
        report.origin = hostChangeOrigin;
        postReport (std::move (report), false);
    }
}

void PluginReportTap::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    PluginReport report;
    report.kind = PluginReport::Kind::gestureBegan;
    report.origin = hostChangeOrigin;
    report.index = index;
    postReport (std::move (report), false);
}

void PluginReportTap::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    PluginReport report;
    report.kind = PluginReport::Kind::gestureEnded;
    report.origin = hostChangeOrigin;
    report.index = index;
    postReport (std::move (report), false);
}
