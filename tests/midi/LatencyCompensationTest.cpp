// audio.processTracks with "compensateLatency": tracks of different chain
// latencies come out aligned, across blocks, after a bypass, with the latency
// of an isolated insert too; without the key the replies are as before.
#include "FixtureInfo.h"
#include "ServerInProcess.h"

#include <gtest/gtest.h>

using namespace testing_support;
using namespace hardening;
namespace fixtures = quorval::fixtures;

namespace
{
const juce::String testToken = "latency-Tok3n";
constexpr int delay = fixtures::delayLatencySamples;

juce::var list (std::initializer_list<juce::var> items)
{
    juce::Array<juce::var> array;

    for (const auto& item : items)
        array.add (item);

    return array;
}

class LatencyCompensationTest : public ServerInProcessTest
{
protected:
    LatencyCompensationTest()
        : ServerInProcessTest (testToken, {"QV Gain", fixtures::delayName},
                               juce::File (QUORVAL_INSERT_WORKER))
    {
    }

    void create (const juce::String& trackId, int slot, const juce::String& name,
                 const juce::String& isolation = "none")
    {
        const auto reply = call ("insert.create", object ({{"trackId", trackId},
                                                           {"slot", slot},
                                                           {"pluginId", pluginIdByName (catalogue, name)},
                                                           {"isolation", isolation}}));
        ASSERT_TRUE (reply.ok()) << name << ": " << reply.body;
    }

    void bypass (const juce::String& trackId, int slot, bool on)
    {
        ASSERT_TRUE (
            call ("insert.bypass", object ({{"trackId", trackId}, {"slot", slot}, {"bypassed", on}})).ok());
    }

    // One mono block per track, an impulse at `impulse` (or none), through
    // the batch; the reply.
    HttpReply run (const juce::StringArray& trackIds, int samples, int impulse, const juce::var& compensate)
    {
        std::vector<float> block ((size_t)samples, 0.0f);

        if (impulse >= 0)
            block[(size_t)impulse] = 1.0f;

        juce::Array<juce::var> tracks;

        for (const auto& id : trackIds)
            tracks.add (object ({{"trackId", id}, {"channels", 1}, {"audio", encodePcm (block)}}));

        auto payload = object ({{"samples", samples}, {"sampleRate", 48000.0}, {"tracks", tracks}});

        if (!compensate.isVoid())
            payload.getDynamicObject()->setProperty ("compensateLatency", compensate);

        return call ("audio.processTracks", payload);
    }

    // Where each track's impulse came out (-1: not in this block), and its
    // "latencySamples" (-1: absent).
    static std::vector<std::pair<int, int>> impulses (const HttpReply& reply)
    {
        std::vector<std::pair<int, int>> found;

        for (const auto& entry : *reply.json["tracks"].getArray())
        {
            EXPECT_TRUE ((bool)entry["ok"]) << juce::JSON::toString (entry);
            const auto samples = decodePcm (entry["audio"].toString());
            int at = -1;

            for (int i = 0; i < (int)samples.size(); ++i)
                if (samples[(size_t)i] != 0.0f)
                {
                    EXPECT_EQ (at, -1) << "more than one sample sounds";
                    EXPECT_EQ (samples[(size_t)i], 1.0f);
                    at = i;
                }

            found.emplace_back (at, entry.hasProperty ("latencySamples") ? (int)entry["latencySamples"] : -1);
        }

        return found;
    }

    using Expected = std::vector<std::pair<int, int>>;
};

TEST_F (LatencyCompensationTest, TracksComeOutAlignedWithTheLongestChain)
{
    // "plain" has no latency, "one" a delay in process, "two" one in process
    // and one isolated, and a gain between them.
    create ("plain", 0, "QV Gain");
    create ("one", 3, fixtures::delayName);
    create ("two", 0, fixtures::delayName);
    create ("two", 1, "QV Gain");
    create ("two", 2, fixtures::delayName, "process");
    const juce::StringArray ids{"plain", "one", "two", "none"};

    // Without the key: today's replies, each track shifted by its own chain.
    const auto today = run (ids, 512, 10, {});
    ASSERT_TRUE (today.ok()) << today.body;
    EXPECT_EQ (impulses (today), (Expected{{10, -1}, {10 + delay, -1}, {10 + 2 * delay, -1}, {10, -1}}));
    EXPECT_EQ (propertyNames (today.json["tracks"][0]).joinIntoString (","), "ok,audio,channels,samples");
    EXPECT_EQ (impulses (run (ids, 512, -1, false)), (Expected{{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}}));

    // Aligned with "two"; each entry tells its own chain's latency. The
    // first compensated block starts from silence.
    const auto aligned = run (ids, 512, 10, true);
    ASSERT_TRUE (aligned.ok()) << aligned.body;
    const auto at = 10 + 2 * delay;
    EXPECT_EQ (impulses (aligned), (Expected{{at, 0}, {at, delay}, {at, 2 * delay}, {at, 0}}));

    // Late in one block, early in the next: the delays carry over.
    EXPECT_EQ (impulses (run (ids, 256, 250, true)),
               (Expected{{-1, 0}, {-1, delay}, {-1, 2 * delay}, {-1, 0}}));
    const auto carried = 250 + 2 * delay - 256;
    EXPECT_EQ (impulses (run (ids, 256, -1, true)),
               (Expected{{carried, 0}, {carried, delay}, {carried, 2 * delay}, {carried, 0}}));

    // Bypassing the isolated delay: "one" and "two" now lead; the others'
    // alignment follows at once.
    bypass ("two", 2, true);
    const auto after = run (ids, 512, 10, true);
    EXPECT_EQ (impulses (after),
               (Expected{{10 + delay, 0}, {10 + delay, delay}, {10 + delay, delay}, {10 + delay, 0}}));

    // Bypassing both delays of the longer chains: no track is delayed.
    bypass ("two", 0, true);
    bypass ("one", 3, true);
    EXPECT_EQ (impulses (run (ids, 512, 10, true)), (Expected{{10, 0}, {10, 0}, {10, 0}, {10, 0}}));
}

TEST_F (LatencyCompensationTest, ABadKeyOrEntryIsRefusedAsOthersAre)
{
    const auto refused = run ({"a"}, 64, 0, "yes");
    EXPECT_EQ (refused.status, 200);
    EXPECT_EQ (
        juce::JSON::toString (refused.json, true),
        juce::JSON::toString (
            object ({{"ok", false}, {"error", "Invalid \"compensateLatency\": use true or false."}}), true));

    // A track whose block is refused answers alone and aligns nothing.
    create ("d", 0, fixtures::delayName);
    auto payload = object ({{"samples", 64},
                            {"compensateLatency", true},
                            {"tracks", list ({object ({{"trackId", "d"}, {"channels", 17}}),
                                              object ({{"trackId", "e"}, {"channels", 1}})})}});
    const auto reply = call ("audio.processTracks", payload);
    ASSERT_TRUE (reply.ok()) << reply.body;
    EXPECT_EQ (reply.json["tracks"][0]["error"].toString(), "Invalid realtime audio block.");
    EXPECT_FALSE (reply.json["tracks"][0].hasProperty ("latencySamples"));
    EXPECT_EQ ((int)reply.json["tracks"][1]["latencySamples"], 0);
}
} // namespace
