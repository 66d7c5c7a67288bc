#pragma once

#include "BlockResult.h"
#include "CommandReply.h"

#include <juce_core/juce_core.h>

#include <optional>

class PluginHostEngine;

/*  The bridge's commands, one family per file. Each family answers the
    commands it knows and gives nothing for the others, so the dispatcher
    (CommandDispatch.cpp) tries them in turn. Only these files turn the
    payload into engine calls and the engine's results into replies.
*/
namespace bridge::commands
{
// host.hello, device.*, plugin.scan, plugin.list, transport.sync.
std::optional<juce::var> runHostCommand (PluginHostEngine& engine, const juce::FileSearchPath& pluginFolders,
                                         const juce::String& command, const juce::var& payload);

// insert.* and editor.open.
std::optional<juce::var> runInsertCommand (PluginHostEngine& engine, const juce::String& command,
                                           const juce::var& payload);

// audio.process and audio.processTracks: replies written as JSON bytes.
std::optional<Reply> runAudioCommand (PluginHostEngine& engine, const juce::String& command,
                                      const juce::var& payload);

// audio.process's block as the engine gives it, before its reply is written
// (a stream session sends the samples as they are).
BlockOutcome runAudioBlock (PluginHostEngine& engine, const juce::var& payload);

// events.wait: a long poll on the host's events (HostEvents.h).
std::optional<juce::var> runEventCommand (PluginHostEngine& engine, const juce::String& command,
                                          const juce::var& payload);
} // namespace bridge::commands
