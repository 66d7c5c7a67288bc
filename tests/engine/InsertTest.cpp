// insert.create, insert.remove and insert.bypass against fixture plug-ins.
#include "EngineTestSupport.h"

#include <FixtureInfo.h>

using namespace enginetest;
namespace fixtures = quorval::fixtures;

namespace
{
const std::vector<float> ramp{0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f, 0.4f, -0.4f};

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
        const char* error;
    };

    const Case cases[] = {
        {"t1", 8, gainId, "Invalid track or insert slot."},
        {"t1", -1, gainId, "Invalid track or insert slot."},
        {"", 0, gainId, "Invalid track or insert slot."},
        {"t1", 0, "VST3-Nothing-0-0", "The selected VST3 was not found. Scan plug-ins again."},
        {"t1", 0, gainId.toUpperCase(), "The selected VST3 was not found. Scan plug-ins again."},
        {"t1", 0, "LV2-Nothing-0-0", "The selected LV2 plug-in was not found. Scan plug-ins again."},
        // An id of no format the host knows keeps the text of old.
        {"t1", 0, "AU-Nothing-0-0", "The selected VST3 was not found. Scan plug-ins again."},
        {"t1", 0, "", "The selected VST3 was not found. Scan plug-ins again."},
    };

    for (const auto& c : cases)
    {
        const auto reply =
            callOnBridge ([&] { return engine->createInsert (c.trackId, c.slot, c.pluginId); });
        EXPECT_EQ (propertyNames (reply), juce::StringArray ({"ok", "error"}));
        EXPECT_FALSE ((bool)reply["ok"]);
        EXPECT_EQ (reply["error"].toString(), c.error) << c.trackId << " " << c.slot;
    }

    // Nothing was created: the track still passes audio unchanged.
    EXPECT_EQ (processOnBridge (*engine, "t1", ramp, 2), ramp);

    // Before any scan nothing can be found.
    PluginHostEngine fresh;
    const auto reply = callOnBridge ([&] { return fresh.createInsert ("t1", 0, gainId); });
    EXPECT_EQ (reply["error"].toString(), "The selected VST3 was not found. Scan plug-ins again.");
}

TEST_F (EngineInserts, CreateAnswersIdNameAndManufacturer)
{
    const auto reply = create ("t1", 2, fixtures::gainName);
    EXPECT_EQ (propertyNames (reply), juce::StringArray ({"ok", "insertId", "name", "manufacturer"}));
    EXPECT_EQ (reply["name"].toString(), fixtures::gainName);
    EXPECT_EQ (reply["manufacturer"].toString(), fixtures::manufacturer);

    const auto id = reply["insertId"].toString();
    EXPECT_TRUE (id.startsWith ("t1:2:"));
    EXPECT_EQ (id.length(), 5 + 32);
    EXPECT_TRUE (id.substring (5).containsOnly ("0123456789abcdef")) << id;
}

TEST_F (EngineInserts, ReplacingASlotGivesANewInstanceAndId)
{
    const auto first = create ("t1", 0, fixtures::gainName);
    auto set = callOnBridge ([&] { return engine->setInsertParameter ("t1", 0, "Gain", 1.0); });
    ASSERT_TRUE ((bool)set["ok"]);
    EXPECT_EQ (processOnBridge (*engine, "t1", ramp, 2), scaled (ramp, 2.0f));

    const auto second = create ("t1", 0, fixtures::gainName);
    EXPECT_NE (first["insertId"], second["insertId"]);
    EXPECT_TRUE (second["insertId"].toString().startsWith ("t1:0:"));

    // A fresh instance at its default gain (unity): the old one is gone.
    EXPECT_EQ (processOnBridge (*engine, "t1", ramp, 2), ramp);
    const auto parameters = callOnBridge ([&] { return engine->getInsertParameters ("t1", 0); });
    EXPECT_FLOAT_EQ ((float)(double)parameters["parameters"][0]["value"], 0.5f);
}

TEST_F (EngineInserts, TheSamePluginInTwoSlotsGivesIndependentInstances)
{
    const auto a = create ("t1", 0, fixtures::gainName);
    const auto b = create ("t1", 1, fixtures::gainName);
    EXPECT_NE (a["insertId"], b["insertId"]);

    ASSERT_TRUE ((bool)callOnBridge ([&] { return engine->setInsertParameter ("t1", 1, "0", 1.0); })["ok"]);

    const auto slot0 = callOnBridge ([&] { return engine->getInsertParameters ("t1", 0); });
    const auto slot1 = callOnBridge ([&] { return engine->getInsertParameters ("t1", 1); });
    EXPECT_FLOAT_EQ ((float)(double)slot0["parameters"][0]["value"], 0.5f);
    EXPECT_FLOAT_EQ ((float)(double)slot1["parameters"][0]["value"], 1.0f);
    EXPECT_EQ (processOnBridge (*engine, "t1", ramp, 2), scaled (ramp, 2.0f));
}

TEST_F (EngineInserts, AFailedLoadLeavesTheSlotsInsertInPlace)
{
    create ("t1", 0, fixtures::doublerName);
    const auto gainId = findPluginId (*engine, fixtures::gainName);

    // The catalogue still lists the module, but its bundle is gone.
    const auto bundle = plugins->folder.getChildFile ("QV Gain.vst3");
    ASSERT_TRUE (bundle.isDirectory());
    ASSERT_TRUE (bundle.deleteRecursively());

    const auto reply = callOnBridge ([&] { return engine->createInsert ("t1", 0, gainId); });
    EXPECT_FALSE ((bool)reply["ok"]);
    EXPECT_TRUE (reply["error"].toString().isNotEmpty());

    EXPECT_EQ (processOnBridge (*engine, "t1", ramp, 2), scaled (ramp, 2.0f));
}

TEST_F (EngineInserts, RemoveAnswersWhetherSomethingWasRemoved)
{
    create ("t1", 3, fixtures::doublerName);

    const auto removed = callOnBridge ([&] { return engine->removeInsert ("t1", 3); });
    EXPECT_EQ (propertyNames (removed), juce::StringArray ({"ok", "removed"}));
    EXPECT_TRUE ((bool)removed["ok"]);
    EXPECT_TRUE ((bool)removed["removed"]);
    EXPECT_EQ (processOnBridge (*engine, "t1", ramp, 2), ramp);

    for (const auto slot : {3, 9, -1})
    {
        const auto again = callOnBridge ([&] { return engine->removeInsert ("t1", slot); });
        EXPECT_EQ (propertyNames (again), juce::StringArray ({"ok", "removed"}));
        EXPECT_FALSE ((bool)again["ok"]);
        EXPECT_FALSE ((bool)again["removed"]);
    }
}

TEST_F (EngineInserts, BypassSkipsTheInsertAndAReplacementStartsUnbypassed)
{
    const auto missing = callOnBridge ([&] { return engine->setInsertBypassed ("t1", 0, true); });
    EXPECT_EQ (missing["error"].toString(), "Insert not found.");

    create ("t1", 0, fixtures::doublerName);

    const auto on = callOnBridge ([&] { return engine->setInsertBypassed ("t1", 0, true); });
    EXPECT_EQ (propertyNames (on), juce::StringArray ({"ok", "bypassed"}));
    EXPECT_TRUE ((bool)on["bypassed"]);
    EXPECT_EQ (processOnBridge (*engine, "t1", ramp, 2), ramp);

    const auto off = callOnBridge ([&] { return engine->setInsertBypassed ("t1", 0, false); });
    EXPECT_FALSE ((bool)off["bypassed"]);
    EXPECT_EQ (processOnBridge (*engine, "t1", ramp, 2), scaled (ramp, 2.0f));

    ASSERT_TRUE ((bool)callOnBridge ([&] { return engine->setInsertBypassed ("t1", 0, true); })["ok"]);
    create ("t1", 0, fixtures::doublerName);
    EXPECT_EQ (processOnBridge (*engine, "t1", ramp, 2), scaled (ramp, 2.0f));
}
