// Stand-in for the engine, for the dispatcher fuzz target: the same
// operations the server calls, with no audio, plug-ins or windows behind them.
// It sits before the real engine folder on the include path of that target
// only. Each operation checks its arguments the way the engine's first steps
// do, so fuzzed payloads reach the pure helpers.
#pragma once

#include "BlockRequest.h"
#include "HostResults.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

class PluginHostEngine
{
public:
    HostInfo getHostInfo();
    ScanReport scanPlugins (const juce::FileSearchPath& folders);
    std::vector<CatalogueEntry> getPluginList();
    juce::var createInsert (const juce::String& trackId, int slot, const juce::String& pluginId,
                            const juce::String& isolation = {});
    juce::var removeInsert (const juce::String& trackId, int slot);
    juce::var setInsertBypassed (const juce::String& trackId, int slot, bool bypassed);
    juce::var listInserts (const std::optional<juce::String>& trackId);
    juce::var getInsertParameters (const juce::String& trackId, int slot);
    juce::var setInsertParameter (const juce::String& trackId, int slot, const juce::String& parameter,
                                  double value, const std::optional<juce::String>& text = std::nullopt);
    juce::var saveInsertState (const juce::String& trackId, int slot);
    juce::var restoreInsertState (const juce::String& trackId, int slot, const juce::String& state);
    juce::var listInsertPresets (const juce::String& trackId, int slot);
    juce::var loadInsertPreset (const juce::String& trackId, int slot, const juce::String& presetId);
    juce::var exportInsertPreset (const juce::String& trackId, int slot);
    juce::var importInsertPreset (const juce::String& trackId, int slot, const juce::String& preset);
    juce::var processAudioBlock (const BlockRequest& request);
    juce::var processAudioBlocks (const std::vector<BlockRequest>& requests, bool compensateLatency = false);
    DeviceList getAudioDevices();
    DeviceSelection selectAudioDevice (const juce::String& name);
    juce::var openInsertEditor (const juce::String& trackId, int slot, bool generic = false);

    int calls = 0;
};
