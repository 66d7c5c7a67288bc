#pragma once

#include "PluginReports.h"
#include "WorkerPlatform.h"

#include <memory>
#include <optional>

/*  A worker's notices: what its plug-in reports unasked (PluginReports.h),
    sent on a socket of their own beside the control socket, so the
    control channel keeps its one-request-one-reply exchange and no byte
    arrives on it while the host waits for a block (WorkerProtocol.h).

    A notice is a length-prefixed JSON object as control messages are:
      notice  "parameterChanged", "gestureBegan", "gestureEnded",
              "latencyChanged", "parametersChanged", "editorOpened" or
              "editorClosed"
      index, value (exact double), display   parameter notices
      latency                                latencyChanged
      origin                                 the host's origin of a change
                                             it asked for, else 0
*/
namespace worker_notices
{
juce::var encode (const PluginReport& report);
// nullopt for anything that is not a notice we know; numbers are kept in
// range (the bytes come from a process that runs plug-in code).
std::optional<PluginReport> decode (const juce::var& message);

// Host side: one thread reads every worker's notice socket and hands each
// notice to its insert's sink. The channel is read while its handle lives;
// once the handle is gone (or setSink ({}) returned) the sink is not
// called again.
class Channel
{
public:
    virtual ~Channel() = default;
    virtual void setSink (PluginReportSink sink) = 0;
};

std::unique_ptr<Channel> watch (workerplatform::Descriptor socket);
} // namespace worker_notices
