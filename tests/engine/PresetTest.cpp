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
// Each value runs a test's whole body once: "none" hosts the plug-in in this process, "process" in
// the worker. The same expectations serve both, so a reply may not depend on where the plug-in
// lives.
const char* const isolations[] = {"none", "process"};

const juce::File zamComp ("/usr/lib/vst3/ZamComp.vst3");
const juce::File mdaBundle ("/usr/lib/lv2/mda.lv2");
const juce::String mdaDetuneUri ("http://drobilla.net/plugins/mda/Detune");

// Interleaved stereo, so the vector holds two values per frame. With constant input, a plug-in
// that only scales by Level gives input times Level, and one output sample is enough to read the
// level off.
std::vector<float> steady (float value, int frames = 64)
{
    return std::vector<float> ((size_t)frames * 2, value);
}

// i / 2 is the frame and i % 2 the channel, so the right channel runs one radian ahead and swapped
// or merged channels would show in a comparison. Sample 3 is frame 1 on the right: 0.3 *
// sin(1.05).
std::vector<float> tone (int frames = 1024)
{
    std::vector<float> block ((size_t)frames * 2);

    for (size_t i = 0; i < block.size(); ++i)
        block[i] = 0.3f * (float)std::sin ((double)(i / 2) * 0.05 + (double)(i % 2));

    return block;
}

// Largest gap between samples at the same place. Blocks of different length count as hugely
// different, which fails the "sounds the same" checks and avoids reading past the shorter one.
double largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return 1.0e9;

    double largest = 0.0;

    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max (largest, std::abs ((double)a[i] - (double)b[i]));

    return largest;
}

// Gives each test an engine that scans a temporary plug-in folder and is pointed at a temporary
// preset root, so the tests know which preset files are there when they count them. Engine
// commands go through call, which hands them to the bridge helper instead of running them straight
// from the test.
class Presets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        internWindowManagerAtoms();
        plugins = std::make_unique<PluginFolder> (
            std::vector<const char*>{fixtures::programsName, fixtures::gainName});

        // Copied beside the fixtures because the scan below is given this one folder.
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
        // The count is thrown away: the scan matters for filling the catalogue that idOf searches
        // later. The var is there only because call works with functions returning one.
        call ([&] { return juce::var ((int)engine->scanPlugins (path).plugins.size()); });
    }

    // The engine goes first, while the plug-in files it has loaded from are still on disk.
    void TearDown() override
    {
        engine.reset();
        plugins.reset();
        presetRoot.deleteRecursively();
    }

    juce::var call (std::function<juce::var()> function) { return callOnBridge (std::move (function)); }

    // Accepts a name, a path or, for the LV2 test, a URI. An unknown plug-in gives an empty id,
    // which createWith reports.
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
        ASSERT_TRUE ((bool)reply["ok"]) << plugin << ": " << reply["error"].toString();
    }

    // Asks the engine afresh on every call, so the value is current rather than remembered from
    // before a load. ASSERT cannot be used in a function that returns a value, hence ADD_FAILURE;
    // the empty var then reads as 0.
    juce::var parameter (const juce::String& trackId, int slot, const juce::String& name)
    {
        const auto list = call ([&] { return engine->getInsertParameters (trackId, slot); })["parameters"];

        for (int i = 0; i < list.size(); ++i)
            if (list[i]["name"].toString() == name)
                return list[i];

        ADD_FAILURE() << "no parameter " << name;
        return {};
    }

    // A snapshot of slot 0 as "name=value" texts, in the engine's order, to be compared as JSON
    // before and after a load.
    juce::var values (const juce::String& trackId)
    {
        juce::Array<juce::var> out;
        const auto list = call ([&] { return engine->getInsertParameters (trackId, 0); })["parameters"];

        for (int i = 0; i < list.size(); ++i)
            out.add (list[i]["name"].toString() + "=" + list[i]["value"].toString());

        return out;
    }

    juce::var presetList (const juce::String& trackId)
    {
        const auto reply = call ([&] { return engine->listInsertPresets (trackId, 0); });
        EXPECT_TRUE ((bool)reply["ok"]) << reply["error"].toString();
        return reply["presets"];
    }

    juce::var load (const juce::String& trackId, const juce::String& presetId)
    {
        return call ([&] { return engine->loadInsertPreset (trackId, 0, presetId); });
    }

    juce::String exported (const juce::String& trackId)
    {
        const auto reply = call ([&] { return engine->exportInsertPreset (trackId, 0); });
        EXPECT_TRUE ((bool)reply["ok"]) << reply["error"].toString();
        return reply["preset"].toString();
    }

    // Takes what exported returns, decodes it and stores the bytes under manufacturer and plug-in
    // name, the layout in which the engine looks for this plug-in's files. Subfolders in the path
    // become categories, so the parent may have to be created.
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

// Follows one program through every place it should reach: the list, the reply, the parameter, the
// saved state and the sound, then the same in a second insert restored from that state.
TEST_F (Presets, ProgramsAreListedAndLoadingOneSetsParametersSoundAndState)
{
    // Inserts from the first round stay in the engine, so each round takes a track of its own: p0,
    // then p1.
    int track = 0;

    for (const auto* isolation : isolations)
    {
        SCOPED_TRACE (juce::String ("isolation ") + isolation);
        const auto trackId = "p" + juce::String (track++);
        createWith (trackId, 0, fixtures::programsName, isolation);

        const auto presets = presetList (trackId);
        ASSERT_EQ (presets.size(), fixtures::programs::count);

        for (int i = 0; i < fixtures::programs::count; ++i)
        {
            EXPECT_EQ (propertyNames (presets[i]), juce::StringArray ("id", "name", "kind"));
            EXPECT_EQ (presets[i]["id"].toString(), "program:" + juce::String (i));
            EXPECT_EQ (presets[i]["name"].toString(), fixtures::programs::names[i]);
            EXPECT_EQ (presets[i]["kind"].toString(), "program");
        }

        // Two loads in a row, the second going back to a lower program, show that a load replaces
        // the one before it.
        for (const int program : {2, 1})
        {
            const auto expected = fixtures::programs::levels[program];
            const auto loaded = load (trackId, "program:" + juce::String (program));
            ASSERT_TRUE ((bool)loaded["ok"]) << loaded["error"].toString();
            EXPECT_EQ (propertyNames (loaded), juce::StringArray ("ok", "presetId", "name"));
            EXPECT_EQ (loaded["presetId"].toString(), "program:" + juce::String (program));
            EXPECT_EQ (loaded["name"].toString(), fixtures::programs::names[program]);

            // Read before this load is followed by any block, so the load has to update the
            // parameter by itself, not at the next block.
            EXPECT_NEAR ((double)parameter (trackId, 0, "Level")["value"], expected, 1.0e-6);

            // Saved right after the load, before any block: the state holds
            // the program, and a fresh insert given it plays it.
            const auto state =
                call ([&] { return engine->saveInsertState (trackId, 0); })["state"].toString();
            EXPECT_NEAR (processOnBridge (*engine, trackId, steady (0.4f), 2).back(), 0.4 * expected, 1.0e-6);

            // The name is unique per program too, such as p0c2, so the restore starts from an
            // insert that never loaded a preset.
            const auto copyId = trackId + "c" + juce::String (program);
            createWith (copyId, 0, fixtures::programsName, isolation);
            ASSERT_TRUE ((bool)call ([&] { return engine->restoreInsertState (copyId, 0, state); })["ok"]);
            EXPECT_NEAR (processOnBridge (*engine, copyId, steady (0.4f), 2).back(), 0.4 * expected, 1.0e-6);
            EXPECT_NEAR ((double)parameter (copyId, 0, "Level")["value"], expected, 1.0e-6);
        }
    }
}

// Both inserts hold the same plug-in, since a preset file is tied to its class id. The pairs cross
// the process boundary each way and once stay within the test's process.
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
        ASSERT_TRUE ((bool)call ([&] { return engine->setInsertParameter (source, 0, "Level", 0.3); })["ok"]);
        const auto preset = exported (source);

        juce::MemoryOutputStream bytes;
        ASSERT_TRUE (juce::Base64::convertFromBase64 (bytes, preset));
        ASSERT_GT (bytes.getDataSize(), (size_t)48);
        EXPECT_EQ (juce::String::fromUTF8 ((const char*)bytes.getData(), 4), "VST3");

        const auto imported = call ([&] { return engine->importInsertPreset (target, 0, preset); });
        ASSERT_TRUE ((bool)imported["ok"]) << imported["error"].toString();
        EXPECT_EQ (propertyNames (imported), juce::StringArray ("ok"));

        EXPECT_NEAR ((double)parameter (target, 0, "Level")["value"], 0.3, 1.0e-6);
        const auto input = tone();
        EXPECT_LT (largestDifference (processOnBridge (*engine, source, input, 2),
                                      processOnBridge (*engine, target, input, 2)),
                   1.0e-7);
        // The comparison above would also pass if both inserts were wrong in the same way, so this
        // pins the level itself: 0.5 * 0.3 = 0.15.
        EXPECT_NEAR (processOnBridge (*engine, target, steady (0.5f), 2).back(), 0.15, 1.0e-6);
    }
}

TEST_F (Presets, FilesInThePluginsPresetFolderAreListedAndLoaded)
{
    // One insert makes both files: its Level is set to 0.6 for Gentle and then 0.9 for Loud, with
    // an export after each change. The files have to be there before the lists are asked for.
    createWith ("maker", 0, fixtures::programsName, "none");
    ASSERT_TRUE ((bool)call ([&] { return engine->setInsertParameter ("maker", 0, "Level", 0.6); })["ok"]);
    writePresetFile ("Soft/Gentle.vstpreset", exported ("maker"));
    ASSERT_TRUE ((bool)call ([&] { return engine->setInsertParameter ("maker", 0, "Level", 0.9); })["ok"]);
    writePresetFile ("Loud.vstpreset", exported ("maker"));

    int track = 0;

    for (const auto* isolation : isolations)
    {
        SCOPED_TRACE (juce::String ("isolation ") + isolation);
        const auto trackId = "f" + juce::String (track++);
        createWith (trackId, 0, fixtures::programsName, isolation);

        const auto presets = presetList (trackId);
        ASSERT_EQ (presets.size(), fixtures::programs::count + 2);
        // Files follow the programs and are ordered by relative path, not by display name:
        // "Loud.vstpreset" comes before "Soft/Gentle.vstpreset", though Gentle sorts ahead of
        // Loud.
        const auto loud = presets[fixtures::programs::count], gentle = presets[fixtures::programs::count + 1];
        EXPECT_EQ (propertyNames (loud), juce::StringArray ("id", "name", "kind"));
        EXPECT_EQ (loud["id"].toString(), "file:Loud.vstpreset");
        EXPECT_EQ (loud["name"].toString(), "Loud");
        EXPECT_EQ (loud["kind"].toString(), "file");
        EXPECT_EQ (propertyNames (gentle), juce::StringArray ("id", "name", "category", "kind"));
        EXPECT_EQ (gentle["id"].toString(), "file:Soft/Gentle.vstpreset");
        EXPECT_EQ (gentle["category"].toString(), "Soft");

        for (const auto& [id, level] :
             {std::pair{"file:Soft/Gentle.vstpreset", 0.6}, std::pair{"file:Loud.vstpreset", 0.9}})
        {
            const auto loaded = load (trackId, id);
            ASSERT_TRUE ((bool)loaded["ok"]) << loaded["error"].toString();
            EXPECT_EQ (loaded["presetId"].toString(), id);
            EXPECT_NEAR ((double)parameter (trackId, 0, "Level")["value"], level, 1.0e-6);
            EXPECT_NEAR (processOnBridge (*engine, trackId, steady (0.5f), 2).back(), 0.5 * level, 1.0e-6);
        }
    }
}

// Sends one bad request after another to an insert with a known Level, then checks that the value
// is still there. Nothing is reset between requests, so a change made by any of them can still
// show at the end.
TEST_F (Presets, BadRequestsAnswerASentenceAndChangeNothing)
{
    createWith ("gain", 0, fixtures::gainName, "none");
    // A complete preset file, but of the gain plug-in: it passes the format checks and is refused
    // only for its class id.
    const auto otherPlugins = exported ("gain");
    {
        // A file cut short: its header promises a chunk list past the end.
        juce::MemoryOutputStream bytes;
        ASSERT_TRUE (juce::Base64::convertFromBase64 (bytes, otherPlugins));
        // 60 bytes are the full header and 12 bytes after it. The file also comes from the gain
        // plug-in, yet the expected answer names the chunk list, so the damage has to be found
        // before the class ids are compared.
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
        ASSERT_TRUE (
            (bool)call ([&] { return engine->setInsertParameter (trackId, 0, "Level", 0.7); })["ok"]);

        struct Case
        {
            const char* what;
            // Held as a function so that it runs on the bridge, inside call, and not while the
            // table is built.
            std::function<juce::var()> command;
            const char* error;
        };

        // The lambdas hold trackId by reference, so they are run within the same pass of the loop.
        // "program:3" is just past the end because the fixture's programs are 0, 1 and 2. A
        // missing insert is reported ahead of any trouble with the preset: the import into slot 1
        // carries another plug-in's file and still answers "Insert not found."
        const Case cases[] = {
            {"list, empty slot", [&] { return engine->listInsertPresets (trackId, 1); }, "Insert not found."},
            {"list, unknown track", [&] { return engine->listInsertPresets ("nobody", 0); },
             "Insert not found."},
            {"load, empty slot", [&] { return engine->loadInsertPreset (trackId, 1, "program:0"); },
             "Insert not found."},
            {"export, empty slot", [&] { return engine->exportInsertPreset (trackId, 9); },
             "Insert not found."},
            {"import, empty slot", [&] { return engine->importInsertPreset (trackId, 1, otherPlugins); },
             "Insert not found."},
            {"program past the end", [&] { return engine->loadInsertPreset (trackId, 0, "program:3"); },
             "Preset not found."},
            {"negative program", [&] { return engine->loadInsertPreset (trackId, 0, "program:-1"); },
             "Preset not found."},
            {"no kind", [&] { return engine->loadInsertPreset (trackId, 0, "Half"); }, "Preset not found."},
            {"empty id", [&] { return engine->loadInsertPreset (trackId, 0, ""); }, "Preset not found."},
            {"missing file", [&] { return engine->loadInsertPreset (trackId, 0, "file:Missing.vstpreset"); },
             "Preset not found."},
            {"climbing out",
             [&] { return engine->loadInsertPreset (trackId, 0, "file:../Elsewhere.vstpreset"); },
             "Preset not found."},
            {"absolute path",
             [&]
             {
                 return engine->loadInsertPreset (
                     trackId, 0,
                     "file:" +
                         presetRoot.getChildFile ("Quorval Test/Elsewhere.vstpreset").getFullPathName());
             },
             "Preset not found."},
            {"damaged file", [&] { return engine->loadInsertPreset (trackId, 0, "file:Broken.vstpreset"); },
             "The preset's chunk list is missing or damaged."},
            {"empty import", [&] { return engine->importInsertPreset (trackId, 0, ""); },
             "The preset is not base64 text."},
            {"not base64", [&] { return engine->importInsertPreset (trackId, 0, "not base64!"); },
             "The preset is not base64 text."},
            {"not a preset file", [&] { return engine->importInsertPreset (trackId, 0, notAFile); },
             "The preset is not a .vstpreset file."},
            {"another plug-in's", [&] { return engine->importInsertPreset (trackId, 0, otherPlugins); },
             "The preset is for another plug-in."},
        };

        for (const auto& c : cases)
        {
            const auto reply = call (c.command);
            EXPECT_FALSE ((bool)reply["ok"]) << c.what;
            EXPECT_EQ (reply["error"].toString(), c.error) << c.what;
        }

        EXPECT_NEAR ((double)parameter (trackId, 0, "Level")["value"], 0.7, 1.0e-6);
        // The sound has to be unchanged as well as the reported value: 0.5 * 0.7 = 0.35.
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

        // Finds the preset by name, as its number depends on the order in which the plug-in's
        // presets are listed.
        for (int i = 0; i < presets.size(); ++i)
        {
            EXPECT_EQ (presets[i]["kind"].toString(), "program");

            if (presets[i]["name"].toString() == "Out Of Tune")
                outOfTune = presets[i]["id"].toString();
        }

        ASSERT_TRUE (outOfTune.isNotEmpty()) << juce::JSON::toString (presets);
        const auto input = tone();
        const auto before = values (trackId);
        const auto soundBefore = processOnBridge (*engine, trackId, input, 2);

        const auto loaded = load (trackId, outOfTune);
        ASSERT_TRUE ((bool)loaded["ok"]) << loaded["error"].toString();
        EXPECT_EQ (loaded["name"].toString(), "Out Of Tune");
        EXPECT_NE (juce::JSON::toString (values (trackId)), juce::JSON::toString (before));
        // Its detune moves from 0.2 to 0.8: what comes out differs.
        EXPECT_GT (largestDifference (processOnBridge (*engine, trackId, input, 2), soundBefore), 1.0e-3);

        // Both directions are refused with the same sentence, because the .vstpreset format
        // belongs to VST3 and this insert is an LV2 plug-in. The insert itself is fine, as the
        // load above shows.
        for (const auto& reply : {call ([&] { return engine->exportInsertPreset (trackId, 0); }),
                                  call ([&] { return engine->importInsertPreset (trackId, 0, "VlNUMw=="); })})
        {
            EXPECT_FALSE ((bool)reply["ok"]);
            EXPECT_EQ (reply["error"].toString(), "Preset files need a VST3 plug-in.");
        }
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
        // At least two programs are needed, as the check below divides by size() - 1.
        ASSERT_GT (presets.size(), 1) << juce::JSON::toString (presets);

        // Its program list is a VST3 program-change parameter: loading a
        // program moves it there.
        for (int i = presets.size() - 1; i >= 0; --i)
        {
            EXPECT_TRUE (presets[i]["name"].toString().isNotEmpty());
            const auto loaded = load (trackId, presets[i]["id"].toString());
            ASSERT_TRUE ((bool)loaded["ok"]) << loaded["error"].toString();
            EXPECT_EQ (loaded["name"], presets[i]["name"]);
            // The parameter's value runs from 0 to 1, so program i of n sits at i / (n - 1): with
            // five programs, program 2 gives 0.5 and the last one 1.
            EXPECT_NEAR ((double)parameter (trackId, 0, "Current Program")["value"],
                         (double)i / (presets.size() - 1), 1.0e-6);
        }

        // A value set, exported and imported into a fresh insert: the copy
        // has it and sounds the same.
        ASSERT_TRUE (
            (bool)call ([&] { return engine->setInsertParameter (trackId, 0, "Makeup", 0.5); })["ok"]);
        const auto copyId = trackId + "c";
        createWith (copyId, 0, "ZamComp", isolation);
        const auto file = exported (trackId);
        const auto imported = call ([&] { return engine->importInsertPreset (copyId, 0, file); });
        ASSERT_TRUE ((bool)imported["ok"]) << imported["error"].toString();

        for (const auto* name : {"Attack", "Release", "Ratio", "Threshold", "Makeup"})
            EXPECT_EQ (parameter (copyId, 0, name)["value"], parameter (trackId, 0, name)["value"]) << name;

        EXPECT_NEAR ((double)parameter (copyId, 0, "Makeup")["value"], 0.5, 0.01);
        const auto input = tone();
        // Overwritten on every pass, so only the fourth block is compared. Both inserts get the
        // same blocks in the same number, which keeps their detectors in step.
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
