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
class EngineInsertList : public EngineTest
{
protected:
    // Without a track it lists the inserts of all tracks; with one, just that track's.
    std::vector<ListedInsert> list (std::optional<juce::String> trackId = std::nullopt)
    {
        auto listed = callOnBridge ([&] { return engine->listInserts (trackId); });
        EXPECT_TRUE (listed.ok()) << errorOf (listed);
        // A failed listing has already failed the test. The empty vector keeps value() from being
        // called on an error and lets the test go on.
        return listed.ok() ? listed.value() : std::vector<ListedInsert>();
    }

    // "track:slot name bypassed" per entry, in order.
    static juce::StringArray summarise (const std::vector<ListedInsert>& inserts)
    {
        juce::StringArray lines;
        for (const auto& e : inserts)
            lines.add (e.trackId + ":" + juce::String (e.slot) + " " + e.name +
                       (e.bypassed ? " bypassed" : ""));
        return lines;
    }
};
} // namespace

TEST_F (EngineInsertList, FollowsCreateReplaceBypassAndRemove)
{
    EXPECT_TRUE (list().empty());

    // One change to the chains and the full listings expected after it. Steps build on what
    // earlier ones left, so moving or adding one changes the expectations of those that follow.
    struct Step
    {
        const char* what;
        std::function<void()> action;
        juce::StringArray all;    // every track
        juce::StringArray vocals; // track "vocals" only
    };

    // The inner lambda copies its captures, because the returned function is called after
    // createAt's own parameters are gone.
    const auto createAt = [this] (const char* track, int slot, const char* name)
    { return [=] { create (track, slot, name); }; };

    // The expected order is by track, then slot, not by creation: vocals 3 is made first but
    // listed last. The second step creates in the occupied slot vocals 3, so QV Probe takes the
    // place of QV Gain there instead of adding an entry.
    const Step steps[] = {
        {"create out of order",
         [&]
         {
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
        // Adds the step's name to failures in this round, since all steps share the same two
        // checks.
        SCOPED_TRACE (step.what);
        step.action();
        EXPECT_EQ (summarise (list()), step.all);
        EXPECT_EQ (summarise (list (juce::String ("vocals"))), step.vocals);
    }

    // A track without inserts is no error: list() checks that the call succeeded, and the result
    // is just empty.
    EXPECT_TRUE (summarise (list (juce::String ("nobody"))).isEmpty());

    // Each entry: the insert's id as insert.create gave it, the maker, and
    // the plug-in's reported latency, tail, MIDI and channels.
    const auto created = create ("keys", 5, fixtures::gainName);
    const auto listed = list (juce::String ("keys"));
    // Fatal, as is the next check, because the entry and the created insert's value are read right
    // after.
    ASSERT_EQ (listed.size(), 1u);
    ASSERT_TRUE (created.ok());
    const auto& entry = listed[0];
    EXPECT_FALSE (entry.acceptsMidi);
    EXPECT_FALSE (entry.producesMidi);
    EXPECT_EQ (entry.inputChannels, 2);
    EXPECT_EQ (entry.outputChannels, 2);
    EXPECT_EQ (entry.insertId, created.value().insertId);
    EXPECT_EQ (entry.manufacturer, fixtures::manufacturer);
    EXPECT_EQ (entry.slot, 5);
    EXPECT_EQ (entry.latencySamples, 0);
    EXPECT_EQ (entry.tailSeconds, 0.0);
    EXPECT_TRUE (entry.stoppedText.isEmpty());
}

// Needs no fixture, as the conversion is a static function called without an engine.
TEST (EngineInsertListTail, EndlessAndNonsenseTailsStayValidJson)
{
    struct Case
    {
        double reported, listed;
    };

    // JSON has no infinity or NaN, so an endless tail is listed as -1. Other negatives and NaN
    // become 0, which keeps a reported -2 from looking like an endless tail.
    const Case cases[] = {{0.08, 0.08},
                          {0.0, 0.0},
                          {std::numeric_limits<double>::infinity(), -1.0},
                          {-std::numeric_limits<double>::infinity(), 0.0},
                          {std::numeric_limits<double>::quiet_NaN(), 0.0},
                          {-2.0, 0.0}};

    // Compared exactly, so an ordinary tail such as 0.08 has to come through unchanged.
    for (const auto& c : cases)
        EXPECT_EQ (PluginHostEngine::toReportedTailSeconds (c.reported), c.listed) << c.reported;
}
