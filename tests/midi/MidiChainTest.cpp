// Instruments, MIDI effects and the play head through the bridge: a server
// and engine in this process on a real loopback socket, the fixture
// plug-ins in process and in the build's insert worker.
#include "FixtureInfo.h"
#include "ServerInProcess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace testing_support;
using namespace hardening;
namespace fixtures = quorval::fixtures;

namespace
{
const juce::String testToken = "midi-Tok3n";
// The server is sent this rate with each block and sineAt divides by it, so expected and rendered
// samples share one time base. Changing it in one place only would break both the note and the ppq
// checks.
constexpr double rate = 44100.0;

// Bytes are taken as plain ints and go into the JSON unchecked, so a test can also send what the
// server must refuse, such as 256 or a message that is too short.
juce::var event (int frame, std::initializer_list<int> bytes)
{
    juce::Array<juce::var> data;

    for (const auto b : bytes)
        data.add (b);

    return object ({{"frame", frame}, {"data", data}});
}

// The items keep the order they are given in, which lets a test send events out of time order on
// purpose.
juce::var list (std::initializer_list<juce::var> items)
{
    juce::Array<juce::var> array;

    for (const auto& item : items)
        array.add (item);

    return array;
}

// What QV Sine Synth plays for one note held from frame `start` of a block.
float sineAt (int note, int velocity, int samplesSinceNoteOn)
{
    // Equal temperament around note 69 at 440 Hz: twelve notes down, note 57 gives 440 * 2^-1 =
    // 220 Hz.
    const auto frequency = 440.0 * std::pow (2.0, (note - 69) / 12.0);
    // Velocity scales the amplitude linearly: 127 gives 1.0 and 64 about 0.504. The phase is
    // worked out from the sample count, so the first sample of a note is sin(0) = 0 and the sound
    // begins one sample later.
    return (float)(velocity / 127.0) *
           (float)std::sin (juce::MathConstants<double>::twoPi * frequency * samplesSinceNoteOn / rate);
}

// The tests share these helpers: create fills the slots of a track, play sends one block through
// them, and left and expectNote compare the reply with the sine computed above. Notes and play
// positions carry over between blocks, so the order of play calls within a test matters.
class MidiChainTest : public ServerInProcessTest
{
protected:
    // The names listed here are the ones the tests pass to create, which looks their ids up in the
    // catalogue. A test that uses a further plug-in has to add its name here.
    MidiChainTest()
        : ServerInProcessTest (testToken,
                               {fixtures::sineSynthName, fixtures::transposeName, fixtures::tempoProbeName,
                                "QV Gain", fixtures::deferredName},
                               juce::File (QUORVAL_INSERT_WORKER))
    {
    }

    // A failed ASSERT in this helper returns from the helper only; the test is marked as failed
    // but goes on with its next line.
    void create (const juce::String& trackId, int slot, const juce::String& name,
                 const juce::String& isolation = {})
    {
        auto payload =
            object ({{"trackId", trackId}, {"slot", slot}, {"pluginId", pluginIdByName (catalogue, name)}});

        // Without an isolation the key is left out altogether, so the request relies on the
        // server's own default.
        if (isolation.isNotEmpty())
            payload.getDynamicObject()->setProperty ("isolation", isolation);

        const auto reply = call ("insert.create", payload);
        ASSERT_TRUE (reply.ok()) << name << ": " << reply.body;
    }

    // A block of `samples` stereo frames without "audio" (silence).
    HttpReply play (const juce::String& trackId, int samples, const juce::var& midi = {},
                    const juce::var& transport = {}, int channels = 2)
    {
        auto payload = object (
            {{"trackId", trackId}, {"samples", samples}, {"channels", channels}, {"sampleRate", rate}});

        // A void value means "send no key", which is different from sending an empty list. The
        // table of bad requests below depends on this to break either the MIDI or the transport
        // alone.
        if (!midi.isVoid())
            payload.getDynamicObject()->setProperty ("midi", midi);

        if (!transport.isVoid())
            payload.getDynamicObject()->setProperty ("transport", transport);

        return call ("audio.process", payload);
    }

    // Channel 0 of a stereo reply.
    static std::vector<float> left (const HttpReply& reply)
    {
        const auto interleaved = decodePcm (reply.json["audio"].toString());
        std::vector<float> out;

        // Frames arrive as left, right, left, right, so the even indices are channel 0. A mono
        // reply must not come through here, since half its samples would be dropped; the mono
        // tests call decodePcm directly.
        for (size_t i = 0; i < interleaved.size(); i += 2)
            out.push_back (interleaved[i]);

        return out;
    }

    // Samples [from, to) of the block hold one note that started `age`
    // samples before `from`; the others are silent.
    static void expectNote (const std::vector<float>& samples, int from, int to, int note, int velocity,
                            int age = 0)
    {
        for (int i = 0; i < (int)samples.size(); ++i)
        {
            // The age continues the phase of a note from an earlier block. With from = 0 and age =
            // 246, sample 0 is compared with sample 246 of the note.
            const auto expected = i >= from && i < to ? sineAt (note, velocity, age + i - from) : 0.0f;
            // The small tolerance leaves room for float rounding. ASSERT rather than EXPECT stops
            // at the first wrong sample instead of reporting hundreds.
            ASSERT_NEAR (samples[(size_t)i], expected, 2.0e-6f) << "sample " << i;
        }
    }
};

TEST_F (MidiChainTest, TheCatalogueAndTheInsertListSayWhatTakesAndWritesMidi)
{
    for (const auto& entry : *catalogue["plugins"].getArray())
    {
        // The machine's LV2 amplifier another test of this program uses.
        if (entry["manufacturer"].toString() != fixtures::manufacturer)
            continue;

        SCOPED_TRACE (entry["name"].toString());
        const auto isSynth = entry["name"].toString() == fixtures::sineSynthName;
        // What is checked is that the key exists at all: entries other than the synth must lack
        // it, not carry it as false.
        EXPECT_EQ (entry.hasProperty ("isInstrument"), isSynth);
        EXPECT_EQ (entry["category"].toString(), isSynth ? "Instrument|Synth" : "Fx");
    }

    create ("m", 0, fixtures::transposeName);
    create ("m", 1, fixtures::sineSynthName);
    // This one is isolated, so the list must also report MIDI flags and channel counts for an
    // insert that runs in the worker.
    create ("m", 2, "QV Gain", "process");
    const auto listed = call ("insert.list", object ({{"trackId", "m"}}));
    ASSERT_TRUE (listed.ok()) << listed.body;
    const auto& inserts = listed.json["inserts"];
    // Folds four fields into one string to compare: "inout 2/2" takes and writes MIDI with two
    // channels each way, "in-" only takes it, "--" does neither. The index is the place in the
    // list, which equals the slot here because slots 0 to 2 are filled without a gap.
    const auto summary = [&] (int i)
    {
        const auto& e = inserts[i];
        return juce::String ((bool)e["acceptsMidi"] ? "in" : "-") + ((bool)e["producesMidi"] ? "out" : "-") +
               " " + e["inputChannels"].toString() + "/" + e["outputChannels"].toString();
    };
    EXPECT_EQ (summary (0), "inout 2/2");
    EXPECT_EQ (summary (1), "in- 0/2");
    EXPECT_EQ (summary (2), "-- 2/2");
}

TEST_F (MidiChainTest, ANoteStartsAndEndsOnTheFramesOfItsEvents)
{
    create ("synth", 0, fixtures::sineSynthName);

    // The note-off at 400 is listed before the note-on at 100. The note must still sound from 100
    // up to 400, so events count by their frame and not by their place in the list.
    const auto first = play ("synth", 512, list ({event (400, {0x80, 69, 0}), event (100, {0x90, 69, 127})}));
    ASSERT_TRUE (first.ok()) << first.body;
    // An instrument writes no MIDI: the reply keeps its plain shape.
    EXPECT_EQ (propertyNames (first.json).joinIntoString (","), "ok,audio,channels,samples");
    expectNote (left (first), 100, 400, 69, 127);

    // A note held across blocks goes on where it was; mono blocks work too.
    const auto held = play ("synth", 256, list ({event (10, {0x91, 60, 64})}), {}, 1);
    ASSERT_TRUE (held.ok()) << held.body;
    expectNote (decodePcm (held.json["audio"].toString()), 10, 256, 60, 64);
    const auto next = play ("synth", 256, {}, {}, 1);
    ASSERT_TRUE (next.ok());
    // The note began at frame 10 of a 256-frame block, so 256 - 10 = 246 of its samples have
    // already been played.
    expectNote (decodePcm (next.json["audio"].toString()), 0, 256, 60, 64, 246);
}

TEST_F (MidiChainTest, MidiFlowsDownTheChainThroughEffectsThatWriteNone)
{
    const auto notes = list ({event (0, {0x90, 57, 127}), event (300, {0x80, 57, 0})});

    // Transpose, then an audio effect, then the synth: the synth plays an
    // octave up, and the reply carries what Transpose wrote.
    create ("up", 0, fixtures::transposeName);
    // The slots 0, 3 and 5 leave gaps: the chain runs in slot order and empty slots between
    // inserts must not stop the MIDI.
    create ("up", 3, "QV Gain");
    create ("up", 5, fixtures::sineSynthName);
    const auto up = play ("up", 512, notes);
    ASSERT_TRUE (up.ok()) << up.body;
    // Note 57 raised by twelve is 69. The full amplitude for velocity 127 also shows that the gain
    // in between leaves the level alone.
    expectNote (left (up), 0, 300, 69, 127);
    // The data bytes come back as decimal numbers: 144 is 0x90 and 128 is 0x80. Frames and
    // velocities are those that were sent; only the note number differs.
    EXPECT_EQ (juce::JSON::toString (up.json["midi"], true),
               R"([{"frame": 0, "data": [144, 69, 127]}, {"frame": 300, "data": [128, 69, 0]}])");
    EXPECT_EQ (propertyNames (up.json).joinIntoString (","), "ok,audio,channels,samples,midi");

    // The synth first: it plays the notes as sent; Transpose after it
    // changes nothing audible but its events still leave the chain.
    create ("after", 0, fixtures::sineSynthName);
    create ("after", 1, fixtures::transposeName);
    const auto after = play ("after", 512, notes);
    ASSERT_TRUE (after.ok()) << after.body;
    // The note stays at 57 here although the reply's MIDI says 69, because the synth sits ahead of
    // Transpose and hears the original events.
    expectNote (left (after), 0, 300, 57, 127);
    EXPECT_EQ (juce::JSON::toString (after.json["midi"], true),
               R"([{"frame": 0, "data": [144, 69, 127]}, {"frame": 300, "data": [128, 69, 0]}])");

    // A bypassed Transpose passes the notes on untouched.
    ASSERT_TRUE (call ("insert.bypass", object ({{"trackId", "up"}, {"slot", 0}, {"bypassed", true}})).ok());
    const auto bypassed = play ("up", 512, notes);
    expectNote (left (bypassed), 0, 300, 57, 127);
    EXPECT_FALSE (bypassed.json.hasProperty ("midi")) << "the client's events are not echoed";
}

TEST_F (MidiChainTest, TheProbeReadsTheTransportOfEachBlock)
{
    create ("probe", 0, fixtures::tempoProbeName);
    const auto probe = [&] (const juce::var& transport)
    {
        const auto reply = play ("probe", 256, {}, transport);
        EXPECT_TRUE (reply.ok()) << reply.body;
        auto values = left (reply);
        // The probe writes its readings into the first samples of channel 0, one at each index
        // named in tempo_probe. The rest of the block is cut off, and a reply that is too short is
        // padded with zeros so that the lookups below stay in range.
        values.resize (fixtures::tempo_probe::count);
        return values;
    };

    EXPECT_EQ (probe ({})[fixtures::tempo_probe::marker], fixtures::tempo_probe::noPlayHead);

    // 3/4 at 90 bpm, block after block: the position moves with the samples.
    for (int block = 0; block < 3; ++block)
    {
        // The blocks start at 44100, 44356 and 44612, each 256 samples after the last, as a host
        // playing without a break would report them.
        const auto position = 44100 + block * 256;
        const auto values = probe (object ({{"bpm", 90.0},
                                            {"timeSignature", list ({3, 4})},
                                            {"playing", true},
                                            {"positionSamples", position}}));
        SCOPED_TRACE (block);
        // Seconds times beats per second: the first block is at 44100 / 44100 * 90 / 60 = 1.5, the
        // third at about 1.517.
        const auto ppq = position / rate * 90.0 / 60.0;
        EXPECT_EQ (values[fixtures::tempo_probe::marker], fixtures::tempo_probe::hasPlayHead);
        EXPECT_EQ (values[fixtures::tempo_probe::bpm], 90.0f);
        EXPECT_NEAR (values[fixtures::tempo_probe::ppq], ppq, 1.0e-5);
        EXPECT_EQ (values[fixtures::tempo_probe::playing], 1.0f);
        EXPECT_EQ (values[fixtures::tempo_probe::numerator], 3.0f);
        EXPECT_EQ (values[fixtures::tempo_probe::denominator], 4.0f);
        EXPECT_EQ (values[fixtures::tempo_probe::timeInSamples], (float)position);
        // A 3/4 bar is 3 quarter notes long and the positions stay near 1.5, so all three blocks
        // lie in the bar that starts at 0.
        EXPECT_EQ (values[fixtures::tempo_probe::barStart], 0.0f);
    }

    // A client with tempo changes gives its own positions; stopped.
    const auto own = probe (object ({{"ppqPosition", 13.5}, {"barStartPpq", 12.0}, {"playing", false}}));
    // The client's value is passed on, not computed from a sample position. 13.5 is exact in a
    // float, so no tolerance is needed.
    EXPECT_EQ (own[fixtures::tempo_probe::ppq], 13.5f);
    EXPECT_EQ (own[fixtures::tempo_probe::barStart], 12.0f);
    EXPECT_EQ (own[fixtures::tempo_probe::playing], 0.0f);
    // The request gave no "bpm", and the probe then reads 120.
    EXPECT_EQ (own[fixtures::tempo_probe::bpm], 120.0f);

    // And without a transport again, no play head: none is left behind.
    EXPECT_EQ (probe ({})[fixtures::tempo_probe::marker], fixtures::tempo_probe::noPlayHead);
}

TEST_F (MidiChainTest, NoNoteKeepsSoundingAfterBypassOrRestore)
{
    create ("held", 0, fixtures::sineSynthName);
    const auto noteOn = list ({event (0, {0x90, 69, 100})});
    // Sends a block without MIDI, so anything heard comes from a note still held from before. At
    // 440 Hz one cycle takes about 100 samples, so a held note cannot stay at zero for all 128.
    const auto sounding = [&]
    {
        const auto reply = play ("held", 128);
        EXPECT_TRUE (reply.ok()) << reply.body;
        const auto samples = left (reply);
        return std::any_of (samples.begin(), samples.end(), [] (float s) { return s != 0.0f; });
    };
    const auto bypass = [&] (bool on) {
        ASSERT_TRUE (
            call ("insert.bypass", object ({{"trackId", "held"}, {"slot", 0}, {"bypassed", on}})).ok());
    };

    ASSERT_TRUE (play ("held", 128, noteOn).ok());
    // Shows that the note really is held; without this the silence checked afterwards would prove
    // nothing.
    ASSERT_TRUE (sounding());
    bypass (true);
    // No block is played between on and off, so the note must be ended by the switching itself and
    // not by processing while bypassed.
    bypass (false);
    EXPECT_FALSE (sounding()) << "bypass";

    // Saved while the synth is silent. The note-on comes after it, so the restore meets an insert
    // with a note still sounding.
    const auto state = call ("insert.state.save", object ({{"trackId", "held"}, {"slot", 0}}));
    ASSERT_TRUE (state.ok()) << state.body;
    ASSERT_TRUE (play ("held", 128, noteOn).ok());
    ASSERT_TRUE (sounding());
    ASSERT_TRUE (call ("insert.state.restore",
                       object ({{"trackId", "held"}, {"slot", 0}, {"state", state.json["state"]}}))
                     .ok());
    EXPECT_FALSE (sounding()) << "restore";
}

TEST_F (MidiChainTest, BadMidiOrTransportProcessesNothing)
{
    // QV Deferred counts the samples it has processed in its state.
    create ("count", 0, fixtures::deferredName);
    // Unpacks two layers: the saved base64 holds the wrapper XML, whose IComponent text is base64
    // again and holds the plug-in's own XML with the "samples" attribute. If a layer cannot be
    // read the result is -1, which never matches the expected 64.
    const auto processedSamples = [&]
    {
        const auto saved = call ("insert.state.save", object ({{"trackId", "count"}, {"slot", 0}}));
        // The plug-in's own chunk sits inside the framework's VST3 state.
        juce::MemoryBlock state, chunk;
        EXPECT_TRUE (state.fromBase64Encoding (saved.json["state"].toString()));
        const auto wrapper = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int)state.getSize());

        if (wrapper != nullptr)
            if (auto* component = wrapper->getChildByName ("IComponent"))
                chunk.fromBase64Encoding (component->getAllSubText().trim());

        const auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int)chunk.getSize());
        return xml != nullptr ? xml->getIntAttribute ("samples", -1) : -1;
    };
    // One valid block sets the count to 64, the baseline that the refused blocks must leave
    // unchanged.
    ASSERT_TRUE (play ("count", 64).ok());
    ASSERT_EQ (processedSamples(), 64);

    // Each case spoils either the MIDI or the transport and leaves the other void, so play omits
    // it. Indices in the messages count from 0 in list order: in the first case event 0 is valid,
    // and event 1 at frame 64 is one past the last frame, 63, of a 64-frame block.
    const struct
    {
        const char* what;
        juce::var midi, transport;
        juce::String error;
    } cases[] = {
        {"frame past the block",
         list ({event (1, {0x90, 60, 1}), event (64, {0x80, 60, 0})}),
         {},
         "Invalid MIDI event 1: \"frame\" must be a whole number from 0 to 63."},
        {"not an array", object ({{"frame", 0}}), {}, "Invalid MIDI: \"midi\" must be an array of events."},
        {"short message",
         list ({event (0, {0x90, 60})}),
         {},
         "Invalid MIDI event 0: a message with status byte 0x90 has 3 bytes, not 2."},
        {"no status byte",
         list ({event (0, {60, 1})}),
         {},
         "Invalid MIDI event 0: it does not start with a status byte."},
        {"open SysEx",
         list ({event (0, {0xf0, 1, 2})}),
         {},
         "Invalid MIDI event 0: a SysEx message must end with 0xF7."},
        {"byte over 255",
         list ({event (0, {0x90, 60, 256})}),
         {},
         "Invalid MIDI event 0: \"data\" must be an array of whole numbers from 0 to 255."},
        {"bpm", {}, object ({{"bpm", 0}}), "Invalid transport: \"bpm\" must be a number from 1 to 999."},
        {"denominator",
         {},
         object ({{"timeSignature", list ({7, 6})}}),
         "Invalid transport: \"timeSignature\" must be [numerator, denominator], the numerator from 1 to 64 "
         "and the "
         "denominator a power of two from 1 to 64."},
        {"position",
         {},
         object ({{"positionSamples", -5}}),
         "Invalid transport: \"positionSamples\" must be a whole number of 0 or more."},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto reply = play ("count", 64, c.midi, c.transport);
        // A refusal is still HTTP status 200; the failure is told by "ok" in the body.
        EXPECT_EQ (reply.status, 200);
        // Comparing the whole body as text also catches extra keys, such as audio sent along with
        // the error.
        EXPECT_EQ (juce::JSON::toString (reply.json, true),
                   juce::JSON::toString (object ({{"ok", false}, {"error", c.error}}), true));
    }

    // A single refused block that had got through would have made this 128.
    EXPECT_EQ (processedSamples(), 64) << "a refused block reached the plug-in";
}

TEST_F (MidiChainTest, AnIsolatedChainPlaysTheSameBitsAndCarriesMidiAndThePlayHeadBothWays)
{
    // The isolation name doubles as the track id, giving two tracks with the same chain that
    // differ only in where the plug-ins run.
    for (const auto& isolation : {juce::String ("none"), juce::String ("process")})
    {
        create (isolation, 0, fixtures::transposeName, isolation);
        create (isolation, 1, fixtures::sineSynthName, isolation);
        create (isolation, 2, fixtures::tempoProbeName, isolation);
    }

    // The blocks build on each other. The first starts two notes on the same frame and adds a
    // controller; the second ends only note 60 and sends a SysEx message; the third has neither
    // MIDI nor transport, so note 64 is still held while the play head goes away.
    const juce::var blocks[][2] = {
        {list ({event (5, {0x90, 60, 100}), event (5, {0x90, 64, 90}), event (200, {0xb0, 1, 64})}),
         object ({{"bpm", 100.0}, {"positionSamples", 0}})},
        {list ({event (7, {0x80, 60, 0}), event (9, {0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7})}),
         object ({{"bpm", 100.0}, {"positionSamples", 512}})},
        {{}, {}},
    };

    for (const auto& block : blocks)
    {
        // Both tracks must get the same blocks in the same order, since held notes make a block's
        // output depend on the ones before it.
        const auto local = play ("none", 512, block[0], block[1]);
        const auto isolated = play ("process", 512, block[0], block[1]);
        ASSERT_TRUE (local.ok()) << local.body;
        ASSERT_TRUE (isolated.ok()) << isolated.body;
        EXPECT_EQ (replyBits (isolated), replyBits (local));
        // Where neither reply has "midi", both sides read as void and compare equal.
        EXPECT_EQ (juce::JSON::toString (isolated.json["midi"], true),
                   juce::JSON::toString (local.json["midi"], true));
        // Equal output alone is not enough: the isolated chain must also have reported no fault on
        // the way.
        EXPECT_FALSE (isolated.json.hasProperty ("faults")) << isolated.body;
    }

    // The notes sound, an octave up, and the probe saw the tempo.
    const auto again = play ("process", 512, list ({event (0, {0x90, 57, 127})}), object ({{"bpm", 100.0}}));
    const auto samples = left (again);
    // Comparing the two tracks would not notice if both were wrong in the same way, so fixed
    // values are checked on the isolated one. Note 64 may still be sounding here, which does not
    // affect the tempo sample or the MIDI.
    EXPECT_EQ (samples[fixtures::tempo_probe::bpm], 100.0f);
    EXPECT_EQ (juce::JSON::toString (again.json["midi"], true), R"([{"frame": 0, "data": [144, 69, 127]}])");
}
} // namespace
