// insert.create, insert.remove and insert.bypass against fixture plug-ins.
#include "EngineTestSupport.h"

#include <FixtureInfo.h>

using namespace enginetest;
namespace fixtures = quorval::fixtures;

namespace
{
// Drives insert creation, replacement, removal and bypass through the engine and judges each step
// from two sides: the typed outcome of the call, and what a short stereo block sounds like
// afterwards. The block comes back unchanged when nothing on the track alters it, and doubled when
// the doubler or a gain set to 1.0 runs once, so the audio tells which insert is live. Plug-in ids
// are looked up by name in the engine's catalogue before they are used to create anything.
const std::vector<float> ramp{0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f, 0.4f, -0.4f};

// Takes a copy, so the shared block stays as it was. Doubling floats of this size is exact, which
// is why callers can compare with EXPECT_EQ instead of a tolerance.
std::vector<float> scaled (const std::vector<float>& values, float factor)
{
    auto result = values;

    for (auto& v : result)
        v *= factor;

    return result;
}

class EngineInserts : public EngineTest
{
};
} // namespace

TEST_F (EngineInserts, CreateRejectsBadAddressesAndUnknownIds)
{
    const auto gainId = findPluginId (*engine, fixtures::gainName);

    struct Case
    {
        const char* trackId;
        int slot;
        juce::String pluginId;
        InsertStatus status;
        const char* format;
    };

    const auto invalid = InsertStatus::invalidTrackOrSlot;
    const auto missing = InsertStatus::pluginNotInCatalogue;
    // The rows with a bad address carry a real plug-in id, so the address alone can be the cause,
    // and they name no format. The upper-case row pins that ids are matched with regard to case.
    const Case cases[] = {
        {"t1", 8, gainId, invalid, ""},
        {"t1", -1, gainId, invalid, ""},
        {"", 0, gainId, invalid, ""},
        {"t1", 0, "VST3-Nothing-0-0", missing, "VST3"},
        {"t1", 0, gainId.toUpperCase(), missing, "VST3"},
        {"t1", 0, "LV2-Nothing-0-0", missing, "LV2"},
        // An id of no format the host knows is named as a VST3, as of old.
        {"t1", 0, "AU-Nothing-0-0", missing, "VST3"},
        {"t1", 0, "", missing, "VST3"},
    };

    for (const auto& c : cases)
    {
        const auto created =
            callOnBridge ([&] { return engine->createInsert (c.trackId, c.slot, c.pluginId); });
        // Stops here on success, because the next lines read error().
        ASSERT_FALSE (created.ok()) << c.trackId << " " << c.slot;
        EXPECT_EQ (created.error().status, c.status) << c.trackId << " " << c.slot;
        EXPECT_EQ (created.error().format, c.format) << c.trackId << " " << c.slot;
    }

    // Nothing was created: the track still passes audio unchanged.
    EXPECT_EQ (processOnBridge (*engine, "t1", ramp, 2), ramp);

    // Before any scan nothing can be found.
    PluginHostEngine fresh;
    // The id is a real one from the other engine's scan, so the refusal comes from this engine's
    // own empty catalogue.
    EXPECT_EQ (statusOf (callOnBridge ([&] { return fresh.createInsert ("t1", 0, gainId); })),
               InsertStatus::pluginNotInCatalogue);
}

TEST_F (EngineInserts, CreateAnswersIdNameAndManufacturer)
{
    const auto created = create ("t1", 2, fixtures::gainName);
    ASSERT_TRUE (created.ok());
    EXPECT_EQ (created.value().name, fixtures::gainName);
    EXPECT_EQ (created.value().manufacturer, fixtures::manufacturer);

    const auto id = created.value().insertId;
    EXPECT_TRUE (id.startsWith ("t1:2:"));
    // The prefix "t1:2:" is 5 characters, followed by 32 lower-case hex digits.
    EXPECT_EQ (id.length(), 5 + 32);
    EXPECT_TRUE (id.substring (5).containsOnly ("0123456789abcdef")) << id;
}

TEST_F (EngineInserts, ReplacingASlotGivesANewInstanceAndId)
{
    const auto first = create ("t1", 0, fixtures::gainName);
    // The gain factor is twice the parameter value: 1.0 doubles the block, and the default 0.5 is
    // unity.
    auto set = callOnBridge ([&] { return engine->setInsertParameter ("t1", 0, "Gain", 1.0); });
    ASSERT_TRUE (set.ok());
    EXPECT_EQ (processOnBridge (*engine, "t1", ramp, 2), scaled (ramp, 2.0f));

    const auto second = create ("t1", 0, fixtures::gainName);
    ASSERT_TRUE (first.ok() && second.ok());
    EXPECT_NE (first.value().insertId, second.value().insertId);
    EXPECT_TRUE (second.value().insertId.startsWith ("t1:0:"));

    // A fresh instance at its default gain (unity): the old one is gone.
    EXPECT_EQ (processOnBridge (*engine, "t1", ramp, 2), ramp);
    const auto parameters = callOnBridge ([&] { return engine->getInsertParameters ("t1", 0); });
    ASSERT_TRUE (parameters.ok());
    EXPECT_FLOAT_EQ ((float)parameters.value()[0].value, 0.5f);
}

TEST_F (EngineInserts, TheSamePluginInTwoSlotsGivesIndependentInstances)
{
    const auto a = create ("t1", 0, fixtures::gainName);
    const auto b = create ("t1", 1, fixtures::gainName);
    ASSERT_TRUE (a.ok() && b.ok());
    EXPECT_NE (a.value().insertId, b.value().insertId);

    // Addresses the parameter by its index as text, where the test above uses its name.
    ASSERT_TRUE (callOnBridge ([&] { return engine->setInsertParameter ("t1", 1, "0", 1.0); }).ok());

    const auto slot0 = callOnBridge ([&] { return engine->getInsertParameters ("t1", 0); });
    const auto slot1 = callOnBridge ([&] { return engine->getInsertParameters ("t1", 1); });
    ASSERT_TRUE (slot0.ok() && slot1.ok());
    EXPECT_FLOAT_EQ ((float)slot0.value()[0].value, 0.5f);
    EXPECT_FLOAT_EQ ((float)slot1.value()[0].value, 1.0f);
    // The slots run in series: unity in slot 0 times 2 in slot 1 gives 2. Had the set reached both
    // instances, the factor would be 4.
    EXPECT_EQ (processOnBridge (*engine, "t1", ramp, 2), scaled (ramp, 2.0f));
}

TEST_F (EngineInserts, AFailedLoadLeavesTheSlotsInsertInPlace)
{
    // The doubler makes the old insert audible: an emptied slot or a gain at its default would
    // both give the plain block.
    create ("t1", 0, fixtures::doublerName);
    const auto gainId = findPluginId (*engine, fixtures::gainName);

    // The catalogue still lists the module, but its bundle is gone.
    const auto bundle = plugins->folder.getChildFile ("QV Gain.vst3");
    ASSERT_TRUE (bundle.isDirectory());
    ASSERT_TRUE (bundle.deleteRecursively());

    // Not in the catalogue any more, as far as loading it can tell.
    EXPECT_EQ (statusOf (callOnBridge ([&] { return engine->createInsert ("t1", 0, gainId); })),
               InsertStatus::pluginNotInCatalogue);

    EXPECT_EQ (processOnBridge (*engine, "t1", ramp, 2), scaled (ramp, 2.0f));
}

TEST_F (EngineInserts, RemoveAnswersWhetherSomethingWasRemoved)
{
    create ("t1", 3, fixtures::doublerName);

    const auto removed = callOnBridge ([&] { return engine->removeInsert ("t1", 3); });
    ASSERT_TRUE (removed.ok());
    EXPECT_TRUE (removed.value().removed);
    EXPECT_EQ (processOnBridge (*engine, "t1", ramp, 2), ramp);

    // Slot 3 is empty by now, and 9 and -1 are no slots at all. Removal answers ok with removed
    // false for these, where creation refuses a bad slot with an error.
    for (const auto slot : {3, 9, -1})
    {
        const auto again = callOnBridge ([&] { return engine->removeInsert ("t1", slot); });
        ASSERT_TRUE (again.ok()) << slot;
        EXPECT_FALSE (again.value().removed) << slot;
    }
}

TEST_F (EngineInserts, BypassSkipsTheInsertAndAReplacementStartsUnbypassed)
{
    // Unlike removal, bypassing an empty slot is an error.
    const auto missing = callOnBridge ([&] { return engine->setInsertBypassed ("t1", 0, true); });
    EXPECT_EQ (statusOf (missing), InsertStatus::insertNotFound);

    create ("t1", 0, fixtures::doublerName);

    const auto on = callOnBridge ([&] { return engine->setInsertBypassed ("t1", 0, true); });
    ASSERT_TRUE (on.ok());
    EXPECT_TRUE (on.value().bypassed);
    EXPECT_EQ (processOnBridge (*engine, "t1", ramp, 2), ramp);

    const auto off = callOnBridge ([&] { return engine->setInsertBypassed ("t1", 0, false); });
    ASSERT_TRUE (off.ok());
    EXPECT_FALSE (off.value().bypassed);
    EXPECT_EQ (processOnBridge (*engine, "t1", ramp, 2), scaled (ramp, 2.0f));

    // Bypass must be on when the replacement is created. Doubled audio afterwards then shows that
    // the flag went with the old insert and was not kept by the slot.
    ASSERT_TRUE (callOnBridge ([&] { return engine->setInsertBypassed ("t1", 0, true); }).ok());
    create ("t1", 0, fixtures::doublerName);
    EXPECT_EQ (processOnBridge (*engine, "t1", ramp, 2), scaled (ramp, 2.0f));
}
