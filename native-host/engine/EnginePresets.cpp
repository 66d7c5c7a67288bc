#include "PluginHostEngine.h"

#include "EngineSupport.h"
#include "PresetFolders.h"
#include "PresetIds.h"
#include "Vst3PresetState.h"

using namespace engine_support;

namespace
{
constexpr const char* presetNotFoundText = "Preset not found.";

bool hasPresetFiles (const InsertPlugin& plugin)
{
    return plugin.getFormatName() == "VST3";
}
} // namespace

void PluginHostEngine::setPresetFolders (const juce::Array<juce::File>& roots)
{
    const juce::ScopedLock scopedLock (lock);
    presetRoots = roots;
}

juce::Array<juce::File> PluginHostEngine::getPresetFolders()
{
    const juce::ScopedLock scopedLock (lock);
    return presetRoots;
}

juce::var PluginHostEngine::listInsertPresets (const juce::String& trackId, int slot)
{
    const juce::ScopedLock commands (inserts.getCommandLock());
    const auto track = findTrack (trackId);
    const auto chain = lockChain (track.get());
    auto* record = findInsert (track.get(), slot);

    if (record == nullptr)
        return makeError (insertNotFoundText);

    juce::StringArray programs;
    const auto call = record->plugin->getPrograms (programs);

    if (call != PluginCall::done)
        return makeError (textOf (call, *record->plugin));

    juce::Array<juce::var> presets;

    // JUCE gives a plug-in without programs one nameless program; it is no
    // preset anybody can choose.
    if (!(programs.size() == 1 && programs[0].isEmpty()))
        for (int index = 0; index < programs.size(); ++index)
            presets.add (makeResult ({{"id", juce::String (presetids::programId (index))},
                                      {"name", programs[index]},
                                      {"kind", "program"}}));

    if (hasPresetFiles (*record->plugin))
        for (const auto& file : preset_folders::list (getPresetFolders(), record->plugin->getManufacturer(),
                                                      record->plugin->getName()))
        {
            auto entry =
                makeResult ({{"id", juce::String (presetids::fileId (file.relativePath.toStdString()))},
                             {"name", file.name}});

            if (file.category.isNotEmpty())
                entry.getDynamicObject()->setProperty ("category", file.category);

            entry.getDynamicObject()->setProperty ("kind", "file");
            presets.add (entry);
        }

    return makeResult ({{"ok", true}, {"presets", presets}});
}

juce::var PluginHostEngine::loadInsertPreset (const juce::String& trackId, int slot,
                                              const juce::String& presetId)
{
    const juce::ScopedLock commands (inserts.getCommandLock());
    const auto track = findTrack (trackId);
    const auto chain = lockChain (track.get());
    auto* record = findInsert (track.get(), slot);

    if (record == nullptr)
        return makeError (insertNotFoundText);

    auto& plugin = *record->plugin;

    if (plugin.getStoppedText().isNotEmpty())
        return makeError (plugin.getStoppedText());

    const auto id = presetids::parse (presetId.toStdString());

    if (!id.has_value())
        return makeError (presetNotFoundText);

    juce::String name;
    juce::MemoryBlock file;

    if (id->kind == presetids::PresetId::Kind::program)
    {
        juce::StringArray programs;
        const auto listed = plugin.getPrograms (programs);

        if (listed != PluginCall::done)
            return makeError (textOf (listed, plugin));

        if (!juce::isPositiveAndBelow (id->program, programs.size()) ||
            (programs.size() == 1 && programs[0].isEmpty()))
            return makeError (presetNotFoundText);

        name = programs[id->program];
    }
    else
    {
        const auto found = hasPresetFiles (plugin)
                               ? preset_folders::resolve (getPresetFolders(), plugin.getManufacturer(),
                                                          plugin.getName(), juce::String (id->path))
                               : std::nullopt;

        if (!found.has_value())
            return makeError (presetNotFoundText);

        if (found->getSize() > preset_folders::maxFileBytes)
            return makeError ("The preset file is too large.");

        if (!found->loadFileAsData (file))
            return makeError ("The preset file could not be read.");

        name = found->getFileNameWithoutExtension();
    }

    // Notes held under the old sound must not keep sounding under the new.
    if (silenceNotes (*record) == PluginCall::shuttingDown)
        return makeError (shuttingDownText);

    if (id->kind == presetids::PresetId::Kind::program)
    {
        bool selected = false;
        const auto call = plugin.selectProgram (id->program, selected);

        if (call != PluginCall::done)
            return makeError (textOf (call, plugin));

        if (!selected)
            return makeError (presetNotFoundText);
    }
    else
    {
        juce::String error;
        const auto call = plugin.importPreset (file, error);

        if (call != PluginCall::done)
            return makeError (textOf (call, plugin));

        if (error.isNotEmpty())
            return makeError (error);
    }

    return makeResult ({{"ok", true}, {"presetId", presetId}, {"name", name}});
}

juce::var PluginHostEngine::exportInsertPreset (const juce::String& trackId, int slot)
{
    const juce::ScopedLock commands (inserts.getCommandLock());
    const auto track = findTrack (trackId);
    const auto chain = lockChain (track.get());
    auto* record = findInsert (track.get(), slot);

    if (record == nullptr)
        return makeError (insertNotFoundText);

    juce::MemoryBlock file;
    juce::String error;
    const auto call = record->plugin->exportPreset (file, error);

    if (call != PluginCall::done)
        return makeError (textOf (call, *record->plugin));

    if (error.isNotEmpty())
        return makeError (error);

    return makeResult ({{"ok", true}, {"preset", juce::Base64::toBase64 (file.getData(), file.getSize())}});
}

juce::var PluginHostEngine::importInsertPreset (const juce::String& trackId, int slot,
                                                const juce::String& preset)
{
    const juce::ScopedLock commands (inserts.getCommandLock());
    const auto track = findTrack (trackId);
    const auto chain = lockChain (track.get());
    auto* record = findInsert (track.get(), slot);

    if (record == nullptr)
        return makeError (insertNotFoundText);

    auto& plugin = *record->plugin;

    if (plugin.getStoppedText().isNotEmpty())
        return makeError (plugin.getStoppedText());

    if (!hasPresetFiles (plugin))
        return makeError (vst3_preset_state::notVst3Text);

    juce::MemoryOutputStream decoded;

    if (preset.isEmpty() || !juce::Base64::convertFromBase64 (decoded, preset))
        return makeError ("The preset is not base64 text.");

    if (silenceNotes (*record) == PluginCall::shuttingDown)
        return makeError (shuttingDownText);

    juce::String error;
    const auto call = plugin.importPreset (decoded.getMemoryBlock(), error);

    if (call != PluginCall::done)
        return makeError (textOf (call, plugin));

    if (error.isNotEmpty())
        return makeError (error);

    return makeResult ({{"ok", true}});
}
