// insert.list: what a client that reconnects sees of every track's chain,
// after creating, replacing, bypassing and removing inserts.
#include "EngineTestSupport.h"

#include <FixtureInfo.h>

#include <functional>
#include <limits>
#include <optional>

using namespace enginetest;
namespace fixtures = quorval::fixtures;

namespace
{
// Reads insert.list on the bridge thread and reduces the reply to one short line per entry, so the
// steps can compare whole lists without knowing the generated insert ids.
class EngineInsertList : public EngineTest
{
protected:
    juce::var list (std::optional<juce::String> trackId = std::nullopt)
    {
        // Without a track id the engine gets nullopt and lists every track; with one, only that
        // track's inserts.
        return callOnBridge ([&] { return engine->listInserts (trackId); });
    }

    // "track:slot name bypassed" per entry, in order.
    static juce::StringArray summarise (const juce::var& reply)
    {
        juce::StringArray lines;
        // size() is 0 for a var that is not an array, so a reply without "inserts" also comes out
        // as an empty list.
        for (int i = 0; i < reply["inserts"].size(); ++i)
        {
            const auto& e = reply["inserts"][i];
            lines.add (e["trackId"].toString() + ":" + e["slot"].toString() + " " + e["name"].toString() +
                       ((bool)e["bypassed"] ? " bypassed" : ""));
        }
        return lines;
    }
};
} // namespace

TEST_F (EngineInsertList, FollowsCreateReplaceBypassAndRemove)
{
    // Comparing the whole text pins an empty array, not a missing key, and the order of the keys.
    EXPECT_EQ (juce::JSON::toString (list(), true), "{\"ok\": true, \"inserts\": []}");

    // One change to the chains and the two lists expected after it. Steps share the engine, so
    // each expectation includes what earlier steps left behind.
    struct Step
    {
        const char* what;
        std::function<void()> action;
        juce::StringArray all;    // every track
        juce::StringArray vocals; // track "vocals" only
    };

    // The returned function runs after createAt has returned, so it copies track, slot and name;
    // capturing them by reference would leave them dangling.
    const auto createAt = [this] (const char* track, int slot, const char* name)
    { return [=] { create (track, slot, name); }; };

    const Step steps[] = {
        {"create out of order",
         [&]
         {
             // The trailing () runs the returned function at once. Slot 3 of vocals is created
             // first yet expected last, because the list goes by track and then slot, not by
             // creation.
             createAt ("vocals", 3, fixtures::gainName)();
             createAt ("drums", 0, fixtures::doublerName)();
             createAt ("vocals", 0, fixtures::offsetName)();
         },
         {"drums:0 QV Doubler", "vocals:0 QV Offset", "vocals:3 QV Gain"},
         {"vocals:0 QV Offset", "vocals:3 QV Gain"}},
        {"replace",
         createAt ("vocals", 3, fixtures::probeName),
         {"drums:0 QV Doubler", "vocals:0 QV Offset", "vocals:3 QV Probe"},
         {"vocals:0 QV Offset", "vocals:3 QV Probe"}},
        {"bypass",
         [&] { callOnBridge ([&] { return engine->setInsertBypassed ("vocals", 0, true); }); },
         {"drums:0 QV Doubler", "vocals:0 QV Offset bypassed", "vocals:3 QV Probe"},
         {"vocals:0 QV Offset bypassed", "vocals:3 QV Probe"}},
        {"remove",
         [&] { callOnBridge ([&] { return engine->removeInsert ("vocals", 3); }); },
         {"drums:0 QV Doubler", "vocals:0 QV Offset bypassed"},
         {"vocals:0 QV Offset bypassed"}},
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.action();
        EXPECT_EQ (summarise (list()), step.all);
        EXPECT_EQ (summarise (list (juce::String ("vocals"))), step.vocals);
    }

    EXPECT_TRUE (summarise (list (juce::String ("nobody"))).isEmpty());

    // Each entry: its keys in order, the insert's id as insert.create gave it,
    // the maker, and the plug-in's reported latency and tail.
    const auto created = create ("keys", 5, fixtures::gainName);
    // Asking for "keys" alone makes index 0 the new insert, whatever the other tracks still hold.
    const auto entry = list (juce::String ("keys"))["inserts"][0];
    EXPECT_EQ (propertyNames (entry),
               juce::StringArray ({"trackId", "slot", "insertId", "name", "manufacturer", "bypassed",
                                   "latencySamples", "tailSeconds", "acceptsMidi", "producesMidi",
                                   "inputChannels", "outputChannels"}));
    EXPECT_FALSE ((bool)entry["acceptsMidi"]);
    EXPECT_FALSE ((bool)entry["producesMidi"]);
    EXPECT_EQ ((int)entry["inputChannels"], 2);
    EXPECT_EQ ((int)entry["outputChannels"], 2);
    EXPECT_EQ (entry["insertId"].toString(), created["insertId"].toString());
    EXPECT_EQ (entry["manufacturer"].toString(), fixtures::manufacturer);
    EXPECT_EQ ((int)entry["slot"], 5);
    EXPECT_EQ ((int)entry["latencySamples"], 0);
    EXPECT_EQ ((double)entry["tailSeconds"], 0.0);
}

TEST (EngineInsertListTail, EndlessAndNonsenseTailsStayValidJson)
{
    struct Case
    {
        double reported, listed;
    };

    // JSON has no infinity or NaN. An endless tail is listed as -1, while negative infinity, NaN
    // and -2.0 become 0, so -1 in the list can't be mistaken for a negative length the plug-in
    // reported.
    const Case cases[] = {{0.08, 0.08},
                          {0.0, 0.0},
                          {std::numeric_limits<double>::infinity(), -1.0},
                          {-std::numeric_limits<double>::infinity(), 0.0},
                          {std::numeric_limits<double>::quiet_NaN(), 0.0},
                          {-2.0, 0.0}};

    for (const auto& c : cases)
        EXPECT_EQ (PluginHostEngine::toReportedTailSeconds (c.reported), c.listed) << c.reported;
}
