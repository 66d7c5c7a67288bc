/*
 * Lists, loads, exports and imports the presets of one insert. Presets come from two sources: the
 * plug-in's own programs, and files found under the preset folders, which count for VST3 plug-ins
 * only. Listing gives each preset an id that names its source, and loading parses that id to
 * choose between selectProgram and importPreset. Both loading paths first check and gather what
 * they need, then silence held notes, and only then change the sound.
 */
#include "PluginHostEngine.h"

#include "PresetFolders.h"
#include "PresetIds.h"

namespace
{
// Decides both whether the preset folders are searched and whether importInsertPreset accepts
// data. Export does not ask it and leaves the answer to the plug-in.
bool hasPresetFiles (const InsertPlugin& plugin)
{
    return plugin.getFormatName() == "VST3";
}
} // namespace

void PluginHostEngine::setPresetFolders (const juce::Array<juce::File>& roots)
{
    // The engine lock guards presetRoots here and in getPresetFolders.
    const juce::ScopedLock scopedLock (lock);
    presetRoots = roots;
}

juce::Array<juce::File> PluginHostEngine::getPresetFolders()
{
    // Returns a copy, so callers search the folders without holding the engine lock.
    const juce::ScopedLock scopedLock (lock);
    return presetRoots;
}

InsertOutcome<std::vector<PresetEntry>> PluginHostEngine::listInsertPresets (const juce::String& trackId,
                                                                             int slot)
{
    return inserts.withInsert (
        trackId, slot,
        [&] (HostedInsert& record) -> InsertOutcome<std::vector<PresetEntry>>
        {
            auto& plugin = *record.plugin;
            juce::StringArray programs;
            const auto call = plugin.getPrograms (programs);

            if (call != PluginCall::done)
                return callError (call, plugin);

            // Programs come first, in the plug-in's order, and files after them. A program's id is
            // built from its index, so it means the same program only while the plug-in keeps that
            // order.
            std::vector<PresetEntry> presets;

            // JUCE gives a plug-in without programs one nameless program; it
            // is no preset anybody can choose.
            if (!(programs.size() == 1 && programs[0].isEmpty()))
                for (int index = 0; index < programs.size(); ++index)
                    presets.push_back ({juce::String (presetids::programId (index)),
                                        programs[index],
                                        {},
                                        PresetEntry::Kind::program});

            // The id is made from the path relative to a preset folder, not the full path. Loading
            // resolves it against the folders set at that time, so an id listed earlier can stop
            // matching once setPresetFolders has been called.
            if (hasPresetFiles (plugin))
                for (const auto& file :
                     preset_folders::list (getPresetFolders(), plugin.getManufacturer(), plugin.getName()))
                    presets.push_back ({juce::String (presetids::fileId (file.relativePath.toStdString())),
                                        file.name, file.category, PresetEntry::Kind::file});

            return presets;
        });
}

InsertOutcome<LoadedPreset> PluginHostEngine::loadInsertPreset (const juce::String& trackId, int slot,
                                                                const juce::String& presetId)
{
    return inserts.withInsert (trackId, slot,
                               [&] (HostedInsert& record) -> InsertOutcome<LoadedPreset>
                               {
                                   auto& plugin = *record.plugin;

                                   // Tested before the id is parsed, so a stopped insert answers
                                   // with its stopped text even when the id is bad.
                                   if (plugin.getStoppedText().isNotEmpty())
                                       return callError (PluginCall::stopped, plugin);

                                   const auto id = presetids::parse (presetId.toStdString());

                                   if (!id.has_value())
                                       return insertError (InsertStatus::presetNotFound);

                                   // Both are filled before any note is silenced: an unknown id or
                                   // an unreadable file returns early and leaves the plug-in
                                   // playing as it was. For a program, file stays empty and is not
                                   // used.
                                   juce::String name;
                                   juce::MemoryBlock file;

                                   if (id->kind == presetids::PresetId::Kind::program)
                                   {
                                       // The programs are asked for again rather than remembered
                                       // from the listing. With three programs the indices 0 to 2
                                       // pass and 3 is refused; a single nameless program is
                                       // refused too, since the listing leaves it out.
                                       juce::StringArray programs;
                                       const auto listed = plugin.getPrograms (programs);

                                       if (listed != PluginCall::done)
                                           return callError (listed, plugin);

                                       if (!juce::isPositiveAndBelow (id->program, programs.size()) ||
                                           (programs.size() == 1 && programs[0].isEmpty()))
                                           return insertError (InsertStatus::presetNotFound);

                                       name = programs[id->program];
                                   }
                                   else
                                   {
                                       // A plug-in without preset files gets nullopt here, so a
                                       // file id sent to it ends as presetNotFound, just like a
                                       // path that does not resolve.
                                       const auto found =
                                           hasPresetFiles (plugin)
                                               ? preset_folders::resolve (
                                                     getPresetFolders(), plugin.getManufacturer(),
                                                     plugin.getName(), juce::String (id->path))
                                               : std::nullopt;

                                       if (!found.has_value())
                                           return insertError (InsertStatus::presetNotFound);

                                       // The size is checked before loading because loadFileAsData
                                       // reads the whole file into memory.
                                       if (found->getSize() > preset_folders::maxFileBytes)
                                           return insertError (InsertStatus::presetFileTooLarge);

                                       if (!found->loadFileAsData (file))
                                           return insertError (InsertStatus::presetFileUnreadable);

                                       name = found->getFileNameWithoutExtension();
                                   }

                                   // Notes held under the old sound must not keep sounding under the
                                   // new.
                                   if (silenceNotes (record) == PluginCall::shuttingDown)
                                       return insertError (InsertStatus::shuttingDown);

                                   if (id->kind == presetids::PresetId::Kind::program)
                                   {
                                       // The index was in range above, yet the plug-in can still
                                       // decline it. By then the held notes have already been
                                       // ended.
                                       bool selected = false;
                                       const auto call = plugin.selectProgram (id->program, selected);

                                       if (call != PluginCall::done)
                                           return callError (call, plugin);

                                       if (!selected)
                                           return insertError (InsertStatus::presetNotFound);
                                   }
                                   else
                                   {
                                       // A call that is done can still carry a refusal: the result
                                       // covers reaching the plug-in, the error text what it said
                                       // about the data.
                                       juce::String error;
                                       const auto call = plugin.importPreset (file, error);

                                       if (call != PluginCall::done)
                                           return callError (call, plugin);

                                       if (error.isNotEmpty())
                                           return insertError (InsertStatus::presetRefused, error);
                                   }

                                   return LoadedPreset{name};
                               });
}

InsertOutcome<ExportedPreset> PluginHostEngine::exportInsertPreset (const juce::String& trackId, int slot)
{
    return inserts.withInsert (trackId, slot,
                               [&] (HostedInsert& record) -> InsertOutcome<ExportedPreset>
                               {
                                   ExportedPreset exported;
                                   juce::String error;
                                   const auto call = record.plugin->exportPreset (exported.file, error);

                                   if (call != PluginCall::done)
                                       return callError (call, *record.plugin);

                                   // The plug-in's reason goes back as the detail; exported.file
                                   // is returned only when this text is empty.
                                   if (error.isNotEmpty())
                                       return insertError (InsertStatus::presetRefused, error);

                                   return exported;
                               });
}

InsertOutcome<InsertDone> PluginHostEngine::importInsertPreset (const juce::String& trackId, int slot,
                                                                const juce::String& preset)
{
    return inserts.withInsert (trackId, slot,
                               [&] (HostedInsert& record) -> InsertOutcome<InsertDone>
                               {
                                   auto& plugin = *record.plugin;

                                   if (plugin.getStoppedText().isNotEmpty())
                                       return callError (PluginCall::stopped, plugin);

                                   // Refused before decoding, so a plug-in of another format gets
                                   // this answer whatever the text holds.
                                   if (!hasPresetFiles (plugin))
                                       return insertError (InsertStatus::presetNeedsVst3);

                                   juce::MemoryOutputStream decoded;

                                   // Empty text needs its own test, because JUCE decodes it
                                   // successfully to no bytes.
                                   if (preset.isEmpty() || !juce::Base64::convertFromBase64 (decoded, preset))
                                       return insertError (InsertStatus::presetNotBase64);

                                   // Notes end only after the text has decoded, so a malformed
                                   // request does not cut the sound. A plug-in that stops during
                                   // this step is reported by importPreset below.
                                   if (silenceNotes (record) == PluginCall::shuttingDown)
                                       return insertError (InsertStatus::shuttingDown);

                                   juce::String error;
                                   const auto call = plugin.importPreset (decoded.getMemoryBlock(), error);

                                   if (call != PluginCall::done)
                                       return callError (call, plugin);

                                   if (error.isNotEmpty())
                                       return insertError (InsertStatus::presetRefused, error);

                                   return InsertDone{};
                               });
}
