// insert.parameter.list / insert.parameter.set and insert.state.save /
// insert.state.restore against fixture plug-ins.
#include "EngineTestSupport.h"

#include <FixtureInfo.h>

using namespace enginetest;
namespace fixtures = quorval::fixtures;
namespace offset = quorval::fixtures::offset;

namespace
{
// Checks parameter listing and setting, and saving and restoring state, mostly on an offset
// plug-in that the set-up puts in track t1, slot 0. The helpers run engine calls through
// callOnBridge and hand back typed outcomes, so a test can look at the status, the listed values
// or the processed audio. State travels as text: it is saved from one insert, restored into the
// same or another one, and compared with a later save. A second fixture further down uses a
// plug-in that counts the samples it has processed, to show what a save feeds it.
class EngineParameters : public EngineTest
{
protected:
    // The insert goes where the default arguments of the helpers below point, so tests can leave
    // out track and slot.
    void SetUp() override
    {
        EngineTest::SetUp();
        create ("t1", 0, fixtures::offsetName);
    }

    // Returns the outcome unchecked, for tests that expect a refusal; parameters() is the variant
    // that reports a failure.
    InsertOutcome<std::vector<ParameterInfo>> list (const juce::String& trackId = "t1", int slot = 0)
    {
        return callOnBridge ([&] { return engine->getInsertParameters (trackId, slot); });
    }

    // The parameters, failing the test when there are none to list.
    std::vector<ParameterInfo> parameters (const juce::String& trackId = "t1", int slot = 0)
    {
        auto listed = list (trackId, slot);
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value. The empty list returned on failure makes callers check the size before indexing.
        EXPECT_TRUE (listed.ok()) << errorOf (listed);
        return listed.ok() ? listed.value() : std::vector<ParameterInfo>();
    }

    InsertOutcome<SetParameter> set (const juce::String& parameter, double value,
                                     const juce::String& trackId = "t1", int slot = 0)
    {
        return callOnBridge ([&] { return engine->setInsertParameter (trackId, slot, parameter, value); });
    }

    // Fetches a new list on each call, so it sees the value after the latest set. The -1.0 for a
    // missing index lies outside the 0 to 1 range of parameter values and can't match an expected
    // one.
    double valueAt (int index, const juce::String& trackId = "t1", int slot = 0)
    {
        const auto all = parameters (trackId, slot);
        return juce::isPositiveAndBelow (index, (int)all.size()) ? all[(size_t)index].value : -1.0;
    }
};

using EngineState = EngineParameters;
} // namespace

TEST_F (EngineParameters, ListsEveryParameterWithItsFigures)
{
    const auto all = parameters();
    // At least, not exactly: the host may list more parameters than the fixture declares itself.
    // The assertion also guards the fixed indexes used below.
    ASSERT_GE ((int)all.size(), offset::ownParameterCount);

    for (int i = 0; i < (int)all.size(); ++i)
    {
        EXPECT_EQ (all[(size_t)i].index, i);
        // A label only where the plug-in reports a unit: Drive's "dB".
        EXPECT_EQ (all[(size_t)i].label, i == offset::driveIndex ? "dB" : "") << i;
    }

    EXPECT_EQ (all[offset::offsetIndex].name, "Offset");
    EXPECT_EQ (all[offset::mixIndex].name, "Mix");
    EXPECT_DOUBLE_EQ (all[offset::mixIndex].defaultValue, 1.0);
    EXPECT_EQ (all[offset::invertIndex].name, "Invert");
    EXPECT_EQ (all[offset::invertIndex].display, "Off");
    EXPECT_EQ (all[offset::modeIndex].display, "Add");
    EXPECT_TRUE (all[offset::modeIndex].discrete);
    EXPECT_EQ (all[offset::modeIndex].steps, 2);

    EXPECT_EQ (statusOf (list ("t1", 1)), InsertStatus::insertNotFound);
}

TEST_F (EngineParameters, ResolvesIndexOrNameClampsAndEchoesTheValue)
{
    struct Case
    {
        const char* parameter;
        double value;
        int index; // -1: "Plug-in parameter not found."
        double stored;
    };

    // An index in digits or a name in either case finds a parameter, and an empty text finds the
    // first one. "2a" is not read as 2. The cases share one insert, so Offset stands at 1.0 when
    // -0.2 arrives, and the stored 0.0 shows that the clamped value was really written.
    const Case cases[] = {
        {"3", 1.0, offset::invertIndex, 1.0},
        {"", 0.75, offset::offsetIndex, 0.75},
        {"mix", 0.25, offset::mixIndex, 0.25},
        {"MIX", 0.5, offset::mixIndex, 0.5},
        {"Offset", 1.7, offset::offsetIndex, 1.0},
        {"offset", -0.2, offset::offsetIndex, 0.0},
        {"-1", 0.5, -1, 0.0},
        {"2a", 0.5, -1, 0.0},
        {"999", 0.5, -1, 0.0},
    };

    for (const auto& c : cases)
    {
        const auto reply = set (c.parameter, c.value);

        if (c.index < 0)
        {
            EXPECT_EQ (statusOf (reply), InsertStatus::parameterNotFound) << c.parameter;
            continue;
        }

        ASSERT_TRUE (reply.ok()) << c.parameter << errorOf (reply);
        // The reply echoes the value as sent, not as stored: 1.7 comes back as 1.7 while the list
        // shows 1.0. There is no display, since the set was given a number and no text.
        EXPECT_EQ (reply.value().value, c.value);
        EXPECT_FALSE (reply.value().display.has_value());
        EXPECT_NEAR (valueAt (c.index), c.stored, 1.0e-6) << c.parameter;
    }

    EXPECT_EQ (statusOf (set ("0", 0.5, "t1", 7)), InsertStatus::insertNotFound);
}

TEST_F (EngineParameters, ASetShowsInTheListAndTheAudio)
{
    ASSERT_TRUE (isOk (set ("Mode", 1.0)));
    ASSERT_TRUE (isOk (set ("Offset", 0.5)));

    const auto all = parameters();
    ASSERT_GE ((int)all.size(), offset::ownParameterCount);
    EXPECT_EQ (all[offset::modeIndex].display, "Subtract");
    EXPECT_DOUBLE_EQ (all[offset::offsetIndex].value, 0.5);

    // One stereo frame with 0.5 subtracted: 1.0 becomes 0.5 and 0.0 becomes -0.5. These values are
    // exact in binary, so no tolerance is needed.
    EXPECT_EQ (processOnBridge (*engine, "t1", {1.0f, 0.0f}, 2), (std::vector<float>{0.5f, -0.5f}));
}

// EngineState is an alias of EngineParameters, so the same set-up has already filled t1, slot 0;
// the alias just gives these tests a suite name of their own.
TEST_F (EngineState, SaveRestoreRoundTripsAndMovesToAnotherInsert)
{
    ASSERT_TRUE (isOk (set ("Offset", 0.25)));
    ASSERT_TRUE (isOk (set ("Invert", 1.0)));

    const auto saved = callOnBridge ([&] { return engine->saveInsertState ("t1", 0); });
    const auto state = stateText (saved);
    // The text is a decimal byte count, a dot, then the encoded data.
    EXPECT_TRUE (state.upToFirstOccurrenceOf (".", false, false).containsOnly ("0123456789"));

    const auto restored = callOnBridge ([&] { return engine->restoreInsertState ("t1", 0, state); });
    EXPECT_TRUE (isOk (restored));
    EXPECT_EQ (stateText (callOnBridge ([&] { return engine->saveInsertState ("t1", 0); })), state);

    create ("t2", 3, fixtures::offsetName);
    ASSERT_TRUE (isOk (callOnBridge ([&] { return engine->restoreInsertState ("t2", 3, state); })));
    EXPECT_NEAR (valueAt (offset::offsetIndex, "t2", 3), 0.25, 1.0e-6);
    // Offset 0.25 is added and Invert flips the sign: -(0.5 + 0.25) is -0.75 and -(0.0 + 0.25) is
    // -0.25. Both settings therefore came over with the state, to another track and slot.
    EXPECT_EQ (processOnBridge (*engine, "t2", {0.5f, 0.0f}, 2), (std::vector<float>{-0.75f, -0.25f}));
}

TEST_F (EngineState, RefusesTextsWithoutDotOrWithAnUnboundedSizeAndTouchesNothing)
{
    ASSERT_TRUE (isOk (set ("Offset", 0.25)));
    const auto before = stateText (callOnBridge ([&] { return engine->saveInsertState ("t1", 0); }));

    // Covers a missing dot, negative sizes, a size too large for 32 bits, and sizes far beyond the
    // data that follows: "2097153.A" claims over two million bytes with one character behind it.
    // "0." is not among them, because an empty block is accepted, as the next test shows.
    for (const auto* text :
         {"", "no dot here", "-1.", "-20.AAAA", "99999999999.", "2000000000.", "2097153.A"})
    {
        const auto reply = callOnBridge ([&] { return engine->restoreInsertState ("t1", 0, text); });
        EXPECT_FALSE (isOk (reply)) << text;
        EXPECT_EQ (statusOf (reply), InsertStatus::invalidState) << text;
    }

    EXPECT_EQ (stateText (callOnBridge ([&] { return engine->saveInsertState ("t1", 0); })), before);
    // Uses a text known to be valid, so the absent insert is the reason for the refusal.
    EXPECT_EQ (statusOf (callOnBridge ([&] { return engine->restoreInsertState ("t9", 0, before); })),
               InsertStatus::insertNotFound);
    EXPECT_EQ (statusOf (callOnBridge ([&] { return engine->saveInsertState ("t9", 0); })),
               InsertStatus::insertNotFound);
}

TEST_F (EngineState, AnEmptyBlockIsHandedOverAndIgnoredByThePlugin)
{
    ASSERT_TRUE (isOk (set ("Offset", 0.25)));
    const auto reply = callOnBridge ([&] { return engine->restoreInsertState ("t1", 0, "0."); });
    EXPECT_TRUE (isOk (reply));
    EXPECT_NEAR (valueAt (offset::offsetIndex), 0.25, 1.0e-6);
}

//==============================================================================
// A VST3 plug-in takes parameter changes with its next process call; a state
// saved right after a set must still carry the new value.
namespace
{
class EngineStateAfterSet : public EngineTest
{
protected:
    std::vector<const char*> bundles() const override { return {fixtures::deferredName}; }

    // The deferred fixture's saved level and processed-sample count.
    struct Saved
    {
        // Neither default is a possible level or count, so a save that could not be read also
        // fails the comparisons in the test.
        double level = -1.0;
        int samples = -1;
    };

    // Saves through the engine and unpacks two layers to reach the fixture's own XML. Calling it
    // is not a passive look: it is itself a save, and so delivers a change that is still pending.
    Saved save (const juce::String& trackId, int slot = 0)
    {
        const auto reply = callOnBridge ([&] { return engine->saveInsertState (trackId, slot); });
        EXPECT_TRUE (isOk (reply)) << errorOf (reply);

        // JUCE's VST3 hosting wraps the plug-in's own chunk: <VST3PluginState>
        // with the component's state as memory-block text in <IComponent>.
        juce::MemoryBlock block;
        EXPECT_TRUE (block.fromBase64Encoding (stateText (reply)));
        const auto wrapper = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int)block.getSize());
        juce::MemoryBlock chunk;

        // If the wrapper or its component is missing, the chunk stays empty and yields no XML, so
        // the check below catches a failure in either layer.
        if (wrapper != nullptr)
            if (auto* component = wrapper->getChildByName ("IComponent"))
                chunk.fromBase64Encoding (component->getAllSubText().trim());

        const auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int)chunk.getSize());

        if (xml == nullptr || !xml->hasTagName ("QuorvalDeferred"))
        {
            ADD_FAILURE() << "not the fixture's state: " << stateText (reply);
            return {};
        }

        return {xml->getDoubleAttribute ("level"), xml->getIntAttribute ("samples")};
    }
};
} // namespace

TEST_F (EngineStateAfterSet, SavedStateCarriesTheValueJustSetAndOnlyOneSilentFrameIsFed)
{
    struct Case
    {
        const char* what;
        bool bypassed;
        int framesBefore; // audio.process frames before the set
        double value;
    };

    const Case cases[] = {
        {"fresh insert", false, 0, 0.25},
        {"after audio", false, 256, 0.75},
        {"bypassed insert", true, 0, 0.125},
    };

    // A track per case, so that each sample count starts from a new insert.
    int track = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto trackId = "d" + juce::String (track++);
        create (trackId, 0, fixtures::deferredName);

        if (c.bypassed)
            callOnBridge ([&] { return engine->setInsertBypassed (trackId, 0, true); });

        // Two floats per frame, as the block is interleaved stereo, while the fixture counts
        // frames: 256 frames are 512 floats.
        if (c.framesBefore > 0)
            processOnBridge (*engine, trackId, std::vector<float> ((size_t)c.framesBefore * 2, 0.1f), 2);

        const auto set =
            callOnBridge ([&] { return engine->setInsertParameter (trackId, 0, "Level", c.value); });
        ASSERT_TRUE (isOk (set)) << errorOf (set);

        // Must be the first save after the set, as this is the one that hands the pending change
        // over. After 256 frames of audio the count is then 257.
        const auto saved = save (trackId);
        EXPECT_NEAR (saved.level, c.value, 1.0e-6);
        // The change travels with one frame of silence, and only once.
        EXPECT_EQ (saved.samples, c.framesBefore + 1) << "the save passed audio through the plug-in";

        // Restored into a fresh insert, the value comes back.
        const auto state = stateText (callOnBridge ([&] { return engine->saveInsertState (trackId, 0); }));
        // This is the third save since the set. If saving always fed a frame, the count would be
        // 259 here instead of 257.
        EXPECT_EQ (save (trackId).samples, c.framesBefore + 1) << "a save with no change pending fed audio";
        create (trackId, 1, fixtures::deferredName);
        const auto restored = callOnBridge ([&] { return engine->restoreInsertState (trackId, 1, state); });
        ASSERT_TRUE (isOk (restored));
        // No audio has run through slot 1 and its level was never set, so the value can only come
        // from the restored state.
        EXPECT_NEAR (save (trackId, 1).level, c.value, 1.0e-6);
    }
}
