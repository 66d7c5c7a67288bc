// Presets through the engine, in process and isolated: the plug-in's
// programs and .vstpreset files listed and loaded (parameters, sound and
// saved state follow), export and import between inserts, the errors; and
// the same with installed Debian plug-ins where they are there.
#include "EngineTestSupport.h"

#include <FixtureInfo.h>

#include <cmath>

using namespace enginetest;
namespace fixtures = quorval::fixtures;

namespace
{
const char* const isolations[] = {"none", "process"};

const juce::File zamComp ("/usr/lib/vst3/ZamComp.vst3");
const juce::File mdaBundle ("/usr/lib/lv2/mda.lv2");
const juce::String mdaDetuneUri ("http://drobilla.net/plugins/mda/Detune");

std::vector<float> steady (float value, int frames = 64)
{
    return std::vector<float> ((size_t)frames * 2, value);
}

std::vector<float> tone (int frames = 1024)
{
    std::vector<float> block ((size_t)frames * 2);

    for (size_t i = 0; i < block.size(); ++i)
        block[i] = 0.3f * (float)std::sin ((double)(i / 2) * 0.05 + (double)(i % 2));

    return block;
}

double largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return 1.0e9;

    double largest = 0.0;

    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max (largest, std::abs ((double)a[i] - (double)b[i]));

    return largest;
}

class Presets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        internWindowManagerAtoms();
        plugins = std::make_unique<PluginFolder> (
            std::vector<const char*>{fixtures::programsName, fixtures::gainName});

        if (zamComp.isDirectory())
            zamComp.copyDirectoryTo (plugins->folder.getChildFile (zamComp.getFileName()));

        engine = std::make_unique<PluginHostEngine>();
        engine->setScannerExecutable (getScannerExecutable());
        engine->setWorkerExecutable (juce::File (QUORVAL_INSERT_WORKER));
        presetRoot = juce::File::createTempFile ("preset-root");
        ASSERT_TRUE (presetRoot.createDirectory());
        engine->setPresetFolders ({presetRoot});

        juce::FileSearchPath path;
        path.add (plugins->folder);
        call ([&] { return juce::var ((int)engine->scanPlugins (path).plugins.size()); });
    }

    void TearDown() override
    {
        engine.reset();
        plugins.reset();
        presetRoot.deleteRecursively();
    }

    template <typename Job> auto call (Job job) -> decltype (job()) { return callOnBridge (std::move (job)); }

    juce::String idOf (const juce::String& nameOrPath)
    {
        return findEntryId (callOnBridgeTyped ([&] { return engine->getPluginList(); }), nameOrPath);
    }

    void createWith (const juce::String& trackId, int slot, const juce::String& plugin,
                     const juce::String& isolation)
    {
        const auto id = idOf (plugin);
        ASSERT_TRUE (id.isNotEmpty()) << plugin << " is not in the catalogue";
        const auto reply = call ([&] { return engine->createInsert (trackId, slot, id, isolation); });
        ASSERT_TRUE (isOk (reply)) << plugin << ": " << errorOf (reply);
    }

    ParameterInfo parameter (const juce::String& trackId, int slot, const juce::String& name)
    {
        const auto list = parametersOf (call ([&] { return engine->getInsertParameters (trackId, slot); }));

        if (const auto* found = findParameter (list, name))
            return *found;

        ADD_FAILURE() << "no parameter " << name;
        return {};
    }

    juce::StringArray values (const juce::String& trackId)
    {
        juce::StringArray out;

        for (const auto& p : parametersOf (call ([&] { return engine->getInsertParameters (trackId, 0); })))
            out.add (p.name + "=" + juce::String (p.value));

        return out;
    }

    std::vector<PresetEntry> presetList (const juce::String& trackId)
    {
        const auto listed = call ([&] { return engine->listInsertPresets (trackId, 0); });
        EXPECT_TRUE (listed.ok()) << errorOf (listed);
        return listed.ok() ? listed.value() : std::vector<PresetEntry>();
    }

    InsertOutcome<LoadedPreset> load (const juce::String& trackId, const juce::String& presetId)
    {
        return call ([&] { return engine->loadInsertPreset (trackId, 0, presetId); });
    }

    // The exported file as base64, as a client carries it.
    juce::String exported (const juce::String& trackId)
    {
        const auto result = call ([&] { return engine->exportInsertPreset (trackId, 0); });
        EXPECT_TRUE (result.ok()) << errorOf (result);
        return result.ok()
                   ? juce::Base64::toBase64 (result.value().file.getData(), result.value().file.getSize())
                   : juce::String();
    }

    void writePresetFile (const juce::String& relativePath, const juce::String& base64)
    {
        juce::MemoryOutputStream bytes;
        ASSERT_TRUE (juce::Base64::convertFromBase64 (bytes, base64));
        const auto file = presetRoot.getChildFile (fixtures::manufacturer)
                              .getChildFile (fixtures::programsName)
                              .getChildFile (relativePath);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getDataSize()));
    }

    std::unique_ptr<PluginFolder> plugins;
    std::unique_ptr<PluginHostEngine> engine;
    juce::File presetRoot;
};
} // namespace

TEST_F (Presets, ProgramsAreListedAndLoadingOneSetsParametersSoundAndState)
{
    int track = 0;

    for (const auto* isolation : isolations)
    {
        SCOPED_TRACE (juce::String ("isolation ") + isolation);
        const auto trackId = "p" + juce::String (track++);
        createWith (trackId, 0, fixtures::programsName, isolation);

        const auto presets = presetList (trackId);
        ASSERT_EQ ((int)presets.size(), fixtures::programs::count);

        for (size_t i = 0; i < presets.size(); ++i)
        {
            EXPECT_EQ (presets[i].id, "program:" + juce::String (i));
            EXPECT_EQ (presets[i].name, fixtures::programs::names[i]);
            EXPECT_TRUE (presets[i].category.isEmpty());
            EXPECT_EQ (presets[i].kind, PresetEntry::Kind::program);
        }

        for (const int program : {2, 1})
        {
            const auto expected = fixtures::programs::levels[program];
            const auto loaded = load (trackId, "program:" + juce::String (program));
            ASSERT_TRUE (isOk (loaded)) << errorOf (loaded);
            EXPECT_EQ (loaded.value().name, fixtures::programs::names[program]);

            EXPECT_NEAR (parameter (trackId, 0, "Level").value, expected, 1.0e-6);

            // Saved right after the load, before any block: the state holds
            // the program, and a fresh insert given it plays it.
            const auto state = stateText (call ([&] { return engine->saveInsertState (trackId, 0); }));
            EXPECT_NEAR (processOnBridge (*engine, trackId, steady (0.4f), 2).back(), 0.4 * expected, 1.0e-6);

            const auto copyId = trackId + "c" + juce::String (program);
            createWith (copyId, 0, fixtures::programsName, isolation);
            ASSERT_TRUE (call ([&] { return engine->restoreInsertState (copyId, 0, state); }).ok());
            EXPECT_NEAR (processOnBridge (*engine, copyId, steady (0.4f), 2).back(), 0.4 * expected, 1.0e-6);
            EXPECT_NEAR (parameter (copyId, 0, "Level").value, expected, 1.0e-6);
        }
    }
}

TEST_F (Presets, AnExportedFileImportedIntoAnotherInsertSoundsTheSame)
{
    struct Case
    {
        const char* from;
        const char* to;
    };

    const Case cases[] = {{"none", "process"}, {"process", "none"}, {"none", "none"}};
    int track = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("from ") + c.from + " to " + c.to);
        const auto source = "s" + juce::String (track), target = "t" + juce::String (track++);
        createWith (source, 0, fixtures::programsName, c.from);
        createWith (target, 0, fixtures::programsName, c.to);

        // A value set and exported before any block: the export holds it.
        ASSERT_TRUE (call ([&] { return engine->setInsertParameter (source, 0, "Level", 0.3); }).ok());
        const auto preset = exported (source);

        juce::MemoryOutputStream bytes;
        ASSERT_TRUE (juce::Base64::convertFromBase64 (bytes, preset));
        ASSERT_GT (bytes.getDataSize(), (size_t)48);
        EXPECT_EQ (juce::String::fromUTF8 ((const char*)bytes.getData(), 4), "VST3");

        const auto imported = call ([&] { return engine->importInsertPreset (target, 0, preset); });
        ASSERT_TRUE (isOk (imported)) << errorOf (imported);

        EXPECT_NEAR (parameter (target, 0, "Level").value, 0.3, 1.0e-6);
        const auto input = tone();
        EXPECT_LT (largestDifference (processOnBridge (*engine, source, input, 2),
                                      processOnBridge (*engine, target, input, 2)),
                   1.0e-7);
        EXPECT_NEAR (processOnBridge (*engine, target, steady (0.5f), 2).back(), 0.15, 1.0e-6);
    }
}

TEST_F (Presets, FilesInThePluginsPresetFolderAreListedAndLoaded)
{
    createWith ("maker", 0, fixtures::programsName, "none");
    ASSERT_TRUE (call ([&] { return engine->setInsertParameter ("maker", 0, "Level", 0.6); }).ok());
    writePresetFile ("Soft/Gentle.vstpreset", exported ("maker"));
    ASSERT_TRUE (call ([&] { return engine->setInsertParameter ("maker", 0, "Level", 0.9); }).ok());
    writePresetFile ("Loud.vstpreset", exported ("maker"));

    int track = 0;

    for (const auto* isolation : isolations)
    {
        SCOPED_TRACE (juce::String ("isolation ") + isolation);
        const auto trackId = "f" + juce::String (track++);
        createWith (trackId, 0, fixtures::programsName, isolation);

        const auto presets = presetList (trackId);
        ASSERT_EQ ((int)presets.size(), fixtures::programs::count + 2);
        const auto loud = presets[fixtures::programs::count], gentle = presets[fixtures::programs::count + 1];
        EXPECT_EQ (loud.id, "file:Loud.vstpreset");
        EXPECT_EQ (loud.name, "Loud");
        EXPECT_TRUE (loud.category.isEmpty());
        EXPECT_EQ (loud.kind, PresetEntry::Kind::file);
        EXPECT_EQ (gentle.id, "file:Soft/Gentle.vstpreset");
        EXPECT_EQ (gentle.name, "Gentle");
        EXPECT_EQ (gentle.category, "Soft");
        EXPECT_EQ (gentle.kind, PresetEntry::Kind::file);

        for (const auto& [id, level] :
             {std::pair{"file:Soft/Gentle.vstpreset", 0.6}, std::pair{"file:Loud.vstpreset", 0.9}})
        {
            const auto loaded = load (trackId, id);
            ASSERT_TRUE (isOk (loaded)) << errorOf (loaded);
            EXPECT_NEAR (parameter (trackId, 0, "Level").value, level, 1.0e-6);
            EXPECT_NEAR (processOnBridge (*engine, trackId, steady (0.5f), 2).back(), 0.5 * level, 1.0e-6);
        }
    }
}

TEST_F (Presets, BadRequestsAnswerASentenceAndChangeNothing)
{
    createWith ("gain", 0, fixtures::gainName, "none");
    const auto otherPlugins = exported ("gain");
    {
        // A file cut short: its header promises a chunk list past the end.
        juce::MemoryOutputStream bytes;
        ASSERT_TRUE (juce::Base64::convertFromBase64 (bytes, otherPlugins));
        writePresetFile ("Broken.vstpreset", juce::Base64::toBase64 (bytes.getData(), 60));
    }
    // Outside this plug-in's folder, where an id with ".." would lead.
    presetRoot.getChildFile (fixtures::manufacturer)
        .getChildFile ("Elsewhere.vstpreset")
        .replaceWithText ("x");

    const auto notAFile = juce::Base64::toBase64 ("hello");
    int track = 0;

    for (const auto* isolation : isolations)
    {
        SCOPED_TRACE (juce::String ("isolation ") + isolation);
        const auto trackId = "e" + juce::String (track++);
        createWith (trackId, 0, fixtures::programsName, isolation);
        ASSERT_TRUE (call ([&] { return engine->setInsertParameter (trackId, 0, "Level", 0.7); }).ok());

        struct Case
        {
            const char* what;
            std::function<std::optional<InsertError>()> command;
            InsertStatus status;
            // The plug-in's own text, for a file it refused.
            const char* detail = "";
        };

        const auto notFound = InsertStatus::insertNotFound;
        const auto noPreset = InsertStatus::presetNotFound;
        const auto refused = InsertStatus::presetRefused;
        const auto notBase64 = InsertStatus::presetNotBase64;

        const Case cases[] = {
            {"list, empty slot", [&] { return errorIn (engine->listInsertPresets (trackId, 1)); }, notFound},
            {"list, unknown track", [&] { return errorIn (engine->listInsertPresets ("nobody", 0)); },
             notFound},
            {"load, empty slot", [&] { return errorIn (engine->loadInsertPreset (trackId, 1, "program:0")); },
             notFound},
            {"export, empty slot", [&] { return errorIn (engine->exportInsertPreset (trackId, 9)); },
             notFound},
            {"import, empty slot",
             [&] { return errorIn (engine->importInsertPreset (trackId, 1, otherPlugins)); }, notFound},
            {"program past the end",
             [&] { return errorIn (engine->loadInsertPreset (trackId, 0, "program:3")); }, noPreset},
            {"negative program",
             [&] { return errorIn (engine->loadInsertPreset (trackId, 0, "program:-1")); }, noPreset},
            {"no kind", [&] { return errorIn (engine->loadInsertPreset (trackId, 0, "Half")); }, noPreset},
            {"empty id", [&] { return errorIn (engine->loadInsertPreset (trackId, 0, "")); }, noPreset},
            {"missing file",
             [&] { return errorIn (engine->loadInsertPreset (trackId, 0, "file:Missing.vstpreset")); },
             noPreset},
            {"climbing out",
             [&] { return errorIn (engine->loadInsertPreset (trackId, 0, "file:../Elsewhere.vstpreset")); },
             noPreset},
            {"absolute path",
             [&]
             {
                 return errorIn (engine->loadInsertPreset (
                     trackId, 0,
                     "file:" +
                         presetRoot.getChildFile ("Quorval Test/Elsewhere.vstpreset").getFullPathName()));
             },
             noPreset},
            {"damaged file",
             [&] { return errorIn (engine->loadInsertPreset (trackId, 0, "file:Broken.vstpreset")); },
             refused, "The preset's chunk list is missing or damaged."},
            {"empty import", [&] { return errorIn (engine->importInsertPreset (trackId, 0, "")); },
             notBase64},
            {"not base64", [&] { return errorIn (engine->importInsertPreset (trackId, 0, "not base64!")); },
             notBase64},
            {"not a preset file", [&] { return errorIn (engine->importInsertPreset (trackId, 0, notAFile)); },
             refused, "The preset is not a .vstpreset file."},
            {"another plug-in's",
             [&] { return errorIn (engine->importInsertPreset (trackId, 0, otherPlugins)); }, refused,
             "The preset is for another plug-in."},
        };

        for (const auto& c : cases)
        {
            const auto error = call (c.command);
            ASSERT_TRUE (error.has_value()) << c.what;
            EXPECT_EQ (error->status, c.status) << c.what << ": " << describe (*error);
            EXPECT_EQ (error->detail, c.detail) << c.what;
        }

        EXPECT_NEAR (parameter (trackId, 0, "Level").value, 0.7, 1.0e-6);
        EXPECT_NEAR (processOnBridge (*engine, trackId, steady (0.5f), 2).back(), 0.35, 1.0e-6);
    }
}

TEST_F (Presets, AnInstalledLv2PluginsPresetsLoadAsPrograms)
{
    if (!mdaBundle.isDirectory())
        GTEST_SKIP() << "mda-lv2 is not installed";

    int track = 0;

    for (const auto* isolation : isolations)
    {
        SCOPED_TRACE (juce::String ("isolation ") + isolation);
        const auto trackId = "m" + juce::String (track++);
        createWith (trackId, 0, mdaDetuneUri, isolation);

        const auto presets = presetList (trackId);
        juce::String outOfTune;

        for (const auto& preset : presets)
        {
            EXPECT_EQ (preset.kind, PresetEntry::Kind::program);

            if (preset.name == "Out Of Tune")
                outOfTune = preset.id;
        }

        ASSERT_TRUE (outOfTune.isNotEmpty()) << showValue (presets);
        const auto input = tone();
        const auto before = values (trackId);
        const auto soundBefore = processOnBridge (*engine, trackId, input, 2);

        const auto loaded = load (trackId, outOfTune);
        ASSERT_TRUE (isOk (loaded)) << errorOf (loaded);
        EXPECT_EQ (loaded.value().name, "Out Of Tune");
        EXPECT_NE (values (trackId), before);
        // Its detune moves from 0.2 to 0.8: what comes out differs.
        EXPECT_GT (largestDifference (processOnBridge (*engine, trackId, input, 2), soundBefore), 1.0e-3);

        // Export: the plug-in's own refusal; import: refused before it is
        // asked. Both say the same words.
        const auto exportedPreset = call ([&] { return engine->exportInsertPreset (trackId, 0); });
        ASSERT_FALSE (exportedPreset.ok());
        EXPECT_EQ (exportedPreset.error().status, InsertStatus::presetRefused);
        EXPECT_EQ (exportedPreset.error().detail, "Preset files need a VST3 plug-in.");
        EXPECT_EQ (statusOf (call ([&] { return engine->importInsertPreset (trackId, 0, "VlNUMw=="); })),
                   InsertStatus::presetNeedsVst3);
    }
}

TEST_F (Presets, AnInstalledVst3PluginsProgramsLoadAndItsStateCrossesAsAFile)
{
    if (!zamComp.isDirectory())
        GTEST_SKIP() << zamComp.getFullPathName() << " is not installed (Debian's zam-plugins)";

    int track = 0;

    for (const auto* isolation : isolations)
    {
        SCOPED_TRACE (juce::String ("isolation ") + isolation);
        const auto trackId = "z" + juce::String (track++);
        createWith (trackId, 0, "ZamComp", isolation);
        const auto presets = presetList (trackId);
        ASSERT_GT (presets.size(), 1u) << showValue (presets);

        // Its program list is a VST3 program-change parameter: loading a
        // program moves it there.
        for (int i = (int)presets.size() - 1; i >= 0; --i)
        {
            const auto& preset = presets[(size_t)i];
            EXPECT_TRUE (preset.name.isNotEmpty());
            const auto loaded = load (trackId, preset.id);
            ASSERT_TRUE (isOk (loaded)) << errorOf (loaded);
            EXPECT_EQ (loaded.value().name, preset.name);
            EXPECT_NEAR (parameter (trackId, 0, "Current Program").value,
                         (double)i / ((int)presets.size() - 1), 1.0e-6);
        }

        // A value set, exported and imported into a fresh insert: the copy
        // has it and sounds the same.
        ASSERT_TRUE (call ([&] { return engine->setInsertParameter (trackId, 0, "Makeup", 0.5); }).ok());
        const auto copyId = trackId + "c";
        createWith (copyId, 0, "ZamComp", isolation);
        const auto file = exported (trackId);
        const auto imported = call ([&] { return engine->importInsertPreset (copyId, 0, file); });
        ASSERT_TRUE (isOk (imported)) << errorOf (imported);

        for (const auto* name : {"Attack", "Release", "Ratio", "Threshold", "Makeup"})
            EXPECT_EQ (parameter (copyId, 0, name).value, parameter (trackId, 0, name).value) << name;

        EXPECT_NEAR (parameter (copyId, 0, "Makeup").value, 0.5, 0.01);
        const auto input = tone();
        std::vector<float> original, copy;

        // Its gain follows a level detector: compare once both have settled.
        for (int block = 0; block < 4; ++block)
        {
            original = processOnBridge (*engine, trackId, input, 2);
            copy = processOnBridge (*engine, copyId, input, 2);
        }

        EXPECT_LT (largestDifference (original, copy), 1.0e-4);
    }
}
