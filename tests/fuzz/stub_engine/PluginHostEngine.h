// Stand-in for the engine, for the dispatcher fuzz target: the same
// operations the server calls, with no audio, plug-ins or windows behind them.
// It sits before the real engine folder on the include path of that target
// only. Each operation checks its arguments the way the engine's first steps
// do, so fuzzed payloads reach the pure helpers.
#pragma once

#include "BlockRequest.h"
#include "BlockResult.h"
#include "HostEvents.h"
#include "HostResults.h"
#include "InsertResults.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

class PluginHostEngine
{
public:
    HostInfo getHostInfo();
    ScanReport scanPlugins (const juce::FileSearchPath& folders);
    std::vector<CatalogueEntry> getPluginList();
    InsertOutcome<CreatedInsert> createInsert (const juce::String& trackId, int slot,
                                               const juce::String& pluginId,
                                               const juce::String& isolation = {});
    InsertOutcome<RemovedInsert> removeInsert (const juce::String& trackId, int slot);
    InsertOutcome<BypassedInsert> setInsertBypassed (const juce::String& trackId, int slot, bool bypassed);
    InsertOutcome<std::vector<ListedInsert>> listInserts (const std::optional<juce::String>& trackId);
    InsertOutcome<std::vector<ParameterInfo>> getInsertParameters (const juce::String& trackId, int slot);
    InsertOutcome<SetParameter> setInsertParameter (const juce::String& trackId, int slot,
                                                    const juce::String& parameter, double value,
                                                    const std::optional<juce::String>& text = std::nullopt);
    InsertOutcome<SavedState> saveInsertState (const juce::String& trackId, int slot);
    InsertOutcome<InsertDone> restoreInsertState (const juce::String& trackId, int slot,
                                                  const juce::String& state);
    InsertOutcome<std::vector<PresetEntry>> listInsertPresets (const juce::String& trackId, int slot);
    InsertOutcome<LoadedPreset> loadInsertPreset (const juce::String& trackId, int slot,
                                                  const juce::String& presetId);
    InsertOutcome<ExportedPreset> exportInsertPreset (const juce::String& trackId, int slot);
    InsertOutcome<InsertDone> importInsertPreset (const juce::String& trackId, int slot,
                                                  const juce::String& preset);
    BlockOutcome processAudioBlock (const BlockRequest& request);
    BatchOutcome processAudioBlocks (const std::vector<BlockRequest>& requests,
                                     bool compensateLatency = false, std::vector<BlockOutcome> results = {});
    DeviceList getAudioDevices();
    DeviceSelection selectAudioDevice (const juce::String& name);
    InsertOutcome<OpenedEditor> openInsertEditor (const juce::String& trackId, int slot,
                                                  bool generic = false);

    host_events::EventHub& getEvents() noexcept { return hostEvents; }

    int calls = 0;
    host_events::EventHub hostEvents;
};
