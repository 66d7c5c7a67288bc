#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

/*  What a plug-in tells its host unasked, as an insert passes it on: a
    parameter moved by the plug-in, its editor or automation (with the
    gestures it reports around it), its latency or parameter list changed,
    its editor window shown or closed by the user, and (isolated inserts)
    that it stopped.

    origin is 0 for the plug-in's own changes; a change the host made itself
    (a command, a block's parameter values) carries the origin of the client
    whose command made it (host_events::currentOrigin), so clients need not
    hear their own changes back.
*/
struct PluginReport
{
    enum class Kind
    {
        parameterChanged,
        gestureBegan,
        gestureEnded,
        latencyChanged,
        parametersChanged,
        editorOpened,
        editorClosed,
        stopped
    };

    Kind kind = Kind::parameterChanged;
    std::uint64_t origin = 0;
    int index = -1;
    double value = 0.0;
    juce::String display;
    int latencySamples = 0;
    // stopped: the stopped text.
    juce::String text;
};

// Called on whatever thread the insert reports on (InProcessPlugin: the
// message thread); must not wait for anything.
using PluginReportSink = std::function<void (const PluginReport&)>;

// While it lives, parameter changes made on this thread are the host's own,
// by the given origin (InProcessPlugin wraps its own setValueNotifyingHost
// calls in one).
class ScopedHostChange
{
public:
    explicit ScopedHostChange (std::uint64_t origin) noexcept;
    ~ScopedHostChange();
    ScopedHostChange (const ScopedHostChange&) = delete;
    ScopedHostChange& operator= (const ScopedHostChange&) = delete;

private:
    std::uint64_t previous;
};

/*  Listens to one plug-in instance and hands what it reports to a sink.
    The plug-in may call from any thread (its own, the audio thread); the
    call only notes the host's origin and posts the report to the message
    thread, where the value's text is read (a hosted VST3 reads texts on the
    message thread only, and waiting for it from a plug-in's thread could
    deadlock) and the sink is called, in the order the plug-in reported.
    attach and detach run on the message thread; detach before the
    instance is deleted: reports still on their way are dropped.
*/
class PluginReportTap : private juce::AudioProcessorListener
{
public:
    PluginReportTap();
    ~PluginReportTap() override;

    void attach (juce::AudioPluginInstance& instance);
    void detach();

    // Any thread; an empty sink drops reports.
    void setSink (PluginReportSink sink);

    // Message thread: hands a report of the host's own (an editor window
    // shown or closed) to the sink at once.
    void reportNow (const PluginReport& report);

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

    struct State;
    void postReport (PluginReport report, bool readsText);

    std::shared_ptr<State> state;
    juce::AudioPluginInstance* attached = nullptr;
};
