/*
 * Turns what a plug-in reports into events that name its track and slot, and posts them to the
 * engine's hub. The sink built here runs the conversion on each report it is called with.
 */
#include "PluginHostEngine.h"

// Where inserts' reports become the host's events.

namespace host_events
{
Event fromReport (const PluginReport& report, const juce::String& trackId, int slot)
{
    Event event;
    event.trackId = trackId;
    event.slot = slot;
    event.origin = report.origin;

    // Only the fields that belong to the kind are copied; the others keep Event's defaults, so a
    // reader must look at kind first.
    switch (report.kind)
    {
    case PluginReport::Kind::parameterChanged:
        event.kind = Kind::parameterChanged;
        event.parameterIndex = report.index;
        event.value = report.value;
        event.display = report.display;
        break;
    case PluginReport::Kind::gestureBegan:
        event.kind = Kind::gestureBegan;
        event.parameterIndex = report.index;
        break;
    case PluginReport::Kind::gestureEnded:
        event.kind = Kind::gestureEnded;
        event.parameterIndex = report.index;
        break;
    case PluginReport::Kind::latencyChanged:
        event.kind = Kind::latencyChanged;
        event.latencySamples = report.latencySamples;
        break;
    case PluginReport::Kind::parametersChanged:
        event.kind = Kind::parametersChanged;
        break;
    case PluginReport::Kind::editorOpened:
        event.kind = Kind::editorOpened;
        break;
    case PluginReport::Kind::editorClosed:
        event.kind = Kind::editorClosed;
        break;
    case PluginReport::Kind::stopped:
        event.kind = Kind::insertStopped;
        event.text = report.text;
        break;
    }

    return event;
}
} // namespace host_events

PluginReportSink PluginHostEngine::makeReportSink (const juce::String& trackId, int slot)
{
    // The sink holds a plain pointer to hostEvents, which must outlive it. Track and slot are
    // copied in, so they stay as they were when the sink was made.
    return [hub = &hostEvents, trackId, slot] (const PluginReport& report)
    { hub->post (host_events::fromReport (report, trackId, slot)); };
}
