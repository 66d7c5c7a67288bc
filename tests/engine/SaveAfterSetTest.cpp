// insert.parameter.set then insert.state.save before any block, in process
// and isolated: the saved state and what the plug-in plays afterwards both
// hold the value, also for plug-ins that ignore a process call without
// samples.
#include "EngineTestSupport.h"

#include <FixtureInfo.h>

#include <cmath>

using namespace enginetest;
namespace fixtures = quorval::fixtures;

namespace
{
// A plug-in of the machine's that ignores calls without samples; the cases
// that need it are skipped where it is not installed.
const juce::File zamComp ("/usr/lib/vst3/ZamComp.vst3");

// Sets a parameter, saves the insert at once, and then checks the value along three routes: in the
// saved state, in the audio the insert plays, and in a second insert restored from that state. The
// helpers wrap the engine's bridge calls, and the state text returned by save is handed unchanged
// to restoreInsertState. One test uses a fixture whose output can be computed exactly; the other
// uses an installed plug-in and compares loudness against an untouched copy. Both repeat their
// steps for each entry of isolations, on new track ids.
class SaveAfterSet : public EngineTest
{
protected:
    // Gives the engine its worker executable before a test body can create an insert, so that the
    // "process" cases have it from the start.
    void SetUp() override
    {
        EngineTest::SetUp();
        engine->setWorkerExecutable (juce::File (QUORVAL_INSERT_WORKER));
    }

    // The one fixture bundle these tests start with; the plug-in count expected after the later
    // scan relies on it.
    std::vector<const char*> bundles() const override { return {fixtures::needsSamplesName}; }

    juce::var call (std::function<juce::var()> function) { return callOnBridge (std::move (function)); }

    // Looks the plug-in up by name and creates it in the slot. A refused creation is recorded as a
    // non-fatal failure, so the calling test carries on and its later checks may fail as well.
    juce::var createWith (const juce::String& trackId, int slot, const juce::String& name,
                          const juce::String& isolation)
    {
        const auto id = findPluginId (*engine, name);
        const auto reply = call ([&] { return engine->createInsert (trackId, slot, id, isolation); });
        EXPECT_TRUE ((bool)reply["ok"]) << name << ": " << reply["error"].toString();
        return reply;
    }

    juce::String save (const juce::String& trackId, int slot)
    {
        const auto reply = call ([&] { return engine->saveInsertState (trackId, slot); });
        EXPECT_TRUE ((bool)reply["ok"]) << reply["error"].toString();
        return reply["state"].toString();
    }

    // The fixture's own saved level, out of JUCE's VST3 state wrapper
    // (<VST3PluginState> holding the component's chunk in <IComponent>).
    static double savedLevel (const juce::String& state)
    {
        juce::MemoryBlock block, chunk;
        EXPECT_TRUE (block.fromBase64Encoding (state));
        const auto wrapper = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int)block.getSize());

        if (wrapper != nullptr)
            if (auto* component = wrapper->getChildByName ("IComponent"))
                chunk.fromBase64Encoding (component->getAllSubText().trim());

        // If the wrapper or its IComponent child is missing, chunk is still empty here, no XML
        // comes out of it, and the branch below reports the failure.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int)chunk.getSize());

        if (xml == nullptr || !xml->hasTagName ("QuorvalNeedsSamples"))
        {
            ADD_FAILURE() << "not the fixture's state: " << state;
            // The function returns a value, so a fatal assertion cannot be used. -1 matches no
            // case value, so the caller's comparison fails too.
            return -1.0;
        }

        return xml->getDoubleAttribute ("level");
    }

    // Takes the channels together as one run of samples, so a constant 0.1 gives 0.1. An empty
    // block gives 0 instead of a division by zero.
    static double rms (const std::vector<float>& samples)
    {
        double sum = 0.0;
        for (auto s : samples)
            sum += (double)s * s;
        return samples.empty() ? 0.0 : std::sqrt (sum / (double)samples.size());
    }
};

const char* const isolations[] = {"none", "process"};
} // namespace

TEST_F (SaveAfterSet, APluginThatIgnoresEmptyCallsSavesAndPlaysTheValueJustSet)
{
    struct Case
    {
        const char* what;
        // With 0, the insert has had no block from the test when its parameter is set.
        int framesBefore; // audio.process frames before the set
        double value;
    };

    const Case cases[] = {
        {"fresh insert", 0, 0.25},
        {"after audio", 256, 0.75},
    };

    // Gives each combination of isolation and case a track of its own, n0 to n3, so nothing
    // carries over from an earlier one.
    int track = 0;

    for (const auto* isolation : isolations)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.what) + ", isolation " + isolation);
            const auto trackId = "n" + juce::String (track++);
            createWith (trackId, 0, fixtures::needsSamplesName, isolation);

            if (c.framesBefore > 0)
                processOnBridge (*engine, trackId, std::vector<float> ((size_t)c.framesBefore * 2, 0.1f), 2);

            const auto set = call ([&] { return engine->setInsertParameter (trackId, 0, "Level", c.value); });
            ASSERT_TRUE ((bool)set["ok"]) << set["error"].toString();

            // Nothing may be played between the set and this save. A block with samples would give
            // the plug-in another chance to take the value and hide a lost change.
            const auto state = save (trackId, 0);
            EXPECT_NEAR (savedLevel (state), c.value, 1.0e-6) << "the save lost the change";

            // The plug-in plays the value too: out = in × 2 × level.
            const auto played = processOnBridge (*engine, trackId, std::vector<float> (64 * 2, 0.1f), 2);
            ASSERT_FALSE (played.empty());
            // For an input of 0.1 the expected output is 0.05 at level 0.25 and 0.15 at level
            // 0.75.
            EXPECT_NEAR (played.back(), 0.2 * c.value, 1.0e-5) << "the plug-in never heard the change";

            // A fresh insert given the state plays it as well.
            createWith (trackId, 1, fixtures::needsSamplesName, isolation);
            // The original must go before the restored copy is measured, because both slots are on
            // one track and would run in series: at level 0.25 the input 0.1 would come out as
            // 0.025 instead of 0.05.
            call ([&] { return engine->removeInsert (trackId, 0); });
            ASSERT_TRUE ((bool)call ([&] { return engine->restoreInsertState (trackId, 1, state); })["ok"]);
            const auto restored = processOnBridge (*engine, trackId, std::vector<float> (64 * 2, 0.1f), 2);
            ASSERT_FALSE (restored.empty());
            EXPECT_NEAR (restored.back(), 0.2 * c.value, 1.0e-5);
            call ([&] { return engine->removeInsert (trackId, 1); });
        }
    }
}

TEST_F (SaveAfterSet, AnInstalledDpfPluginKeepsTheValueThroughSaveAndRestore)
{
    // A VST3 bundle is a directory here, so a plain file of that name counts as not installed.
    if (!zamComp.isDirectory())
        GTEST_SKIP() << zamComp.getFullPathName() << " is not installed (Debian's zam-plugins)";

    // Copied into the test's own folder, so that the scan can be limited to that folder and leaves
    // out whatever else the machine has.
    zamComp.copyDirectoryTo (plugins->folder.getChildFile (zamComp.getFileName()));
    juce::FileSearchPath path;
    path.add (plugins->folder);
    // The fixture bundle plus the copied one.
    ASSERT_EQ ((int)call ([&] { return juce::var ((int)engine->scanPlugins (path).plugins.size()); }), 2);

    const auto input = []
    {
        std::vector<float> block (512 * 2);
        // Dividing the index by 2 as an integer gives both channels of a frame the same value. At
        // 0.06 radians per frame a cycle lasts about 105 frames, so a block holds nearly five.
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = 0.05f * (float)std::sin ((double)(i / 2) * 0.06);
        return block;
    }();

    int track = 0;

    for (const auto* isolation : isolations)
    {
        SCOPED_TRACE (juce::String ("isolation ") + isolation);
        const auto trackId = "z" + juce::String (track++);
        createWith (trackId, 0, "ZamComp", isolation);

        // Makeup gain: plainly louder when it is heard.
        const auto set = call ([&] { return engine->setInsertParameter (trackId, 0, "Makeup", 0.5); });
        ASSERT_TRUE ((bool)set["ok"]) << set["error"].toString();
        const auto state = save (trackId, 0);

        // For track z0 these are z0r and z0p. Separate tracks keep the three inserts from
        // processing each other's output.
        const auto restoredId = trackId + "r", plainId = trackId + "p";
        createWith (restoredId, 0, "ZamComp", isolation);
        ASSERT_TRUE ((bool)call ([&] { return engine->restoreInsertState (restoredId, 0, state); })["ok"]);
        const auto parameters =
            call ([&] { return engine->getInsertParameters (restoredId, 0); })["parameters"];
        // Stays void if no parameter has that name, which converts to 0.0 and fails the check
        // below.
        juce::var makeup;
        for (int i = 0; i < parameters.size(); ++i)
            if (parameters[i]["name"].toString() == "Makeup")
                makeup = parameters[i]["value"];
        EXPECT_NEAR ((double)makeup, 0.5, 0.01) << "the saved state lost the change";

        // The set insert, the restored one and an untouched one, side by side.
        createWith (plainId, 0, "ZamComp", isolation);
        double set0 = 0, restored = 0, plain = 0;
        // Each pass overwrites the three levels, so the fourth block alone is judged and
        // differences at the start do not count. The inserts get the same input in step, which
        // keeps the levels comparable.
        for (int block = 0; block < 4; ++block)
        {
            set0 = rms (processOnBridge (*engine, trackId, input, 2));
            restored = rms (processOnBridge (*engine, restoredId, input, 2));
            plain = rms (processOnBridge (*engine, plainId, input, 2));
        }

        // A factor of 1.5 is about 3.5 dB, a margin that small differences between two copies
        // would not reach.
        EXPECT_GT (set0, plain * 1.5) << "the plug-in never heard the change";
        EXPECT_GT (restored, plain * 1.5) << "the restored copy does not play the change";
        for (const auto& id : {trackId, restoredId, plainId})
            call ([&] { return engine->removeInsert (id, 0); });
    }
}
