// The readers of a block's "midi" and "transport" values: what they accept,
// the order they give, and the exact sentence for each kind of bad input.
#include "BlockMidi.h"
#include "BlockTransport.h"
#include "MidiEvents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
// Turns JSON literals into values, hands them to midi_events::parse with a block length or to
// block_transport::parse with a sample rate, and compares both the returned text and the object
// that was filled. An empty text means success; otherwise it is the complete error sentence, so
// rewording one in a reader means changing these tables too. Accepted events are followed further,
// back to JSON through toJson and to and from a juce::MidiBuffer through block_midi.
juce::var parseJson (const juce::String& text)
{
    // fromString also takes a bare value such as 120 or null, which the tables need. Text it
    // cannot parse becomes a void value, so a typing slip in a literal shows up as a complaint
    // about the wrong type.
    return juce::JSON::fromString (text);
}

TEST (BlockMidiEvents, SortsByFrameAndKeepsTheGivenOrderOfEqualFrames)
{
    midi_events::Events events;
    // The block has 10 frames, so 9 is the last one allowed, and 2.0 counts as the whole number 2.
    const auto error = midi_events::parse (
        parseJson (R"([{"frame": 9, "data": [144, 60, 100]}, {"frame": 2, "data": [176, 1, 5]},
                       {"frame": 9, "data": [128, 60, 0]}, {"frame": 2.0, "data": [240, 1, 2, 247]},
                       {"frame": 0, "data": [248]}])"),
        10, events);

    ASSERT_TRUE (error.isEmpty()) << error;
    ASSERT_EQ (events.list.size(), 5u);
    // The sort must be stable: at frame 9 the note-on stays ahead of its note-off. Swapped, the
    // note-off would come too early and leave the note sounding.
    const std::vector<std::pair<int, std::vector<std::uint8_t>>> expected{
        {0, {248}}, {2, {176, 1, 5}}, {2, {240, 1, 2, 247}}, {9, {144, 60, 100}}, {9, {128, 60, 0}}};

    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (events.list[i].frame, expected[i].first) << i;
        EXPECT_EQ (events.bytesOf (i), expected[i].second) << i;
    }

    // Sent back as the same JSON shape.
    events.list.resize (2);
    // Only the two entries left in the list are written, although five were parsed.
    EXPECT_EQ (juce::JSON::toString (midi_events::toJson (events), true),
               R"([{"frame": 0, "data": [248]}, {"frame": 2, "data": [176, 1, 5]}])");
}

TEST (BlockMidiEvents, BadInputNamesTheFirstOffendingEvent)
{
    const auto many = [] (int count, const char* event)
    {
        juce::StringArray items;

        for (int i = 0; i < count; ++i)
            items.add (event);

        return "[" + items.joinIntoString (",") + "]";
    };

    // 17 SysEx messages of 4,000 bytes: 68,000 bytes.
    const auto bigSysEx = [&]
    {
        juce::StringArray bytes{"240"};

        // With its status byte and the closing 247 each message is well formed, so only the total
        // can be refused: 16 of them, 64,000 bytes, would still fit under 65,536, and the 17th
        // goes over.
        for (int i = 0; i < 3998; ++i)
            bytes.add ("1");

        bytes.add ("247");
        // The raw pointer belongs to a temporary String that lives until this full expression
        // ends; by then many has copied the text into its own array.
        return many (17, ("{\"frame\": 0, \"data\": [" + bytes.joinIntoString (",") + "]}").toRawUTF8());
    }();

    // Each row is parsed for a block of 16 frames, hence the range 0 to 15. Events are numbered
    // from 0 by their place in the input, and status bytes given in decimal are reported in
    // hexadecimal: 192 is 0xC0.
    const struct
    {
        juce::String midi;
        juce::String error;
    } cases[] = {
        {R"({"frame": 0})", "Invalid MIDI: \"midi\" must be an array of events."},
        {"null", "Invalid MIDI: \"midi\" must be an array of events."},
        {many (4097, R"({"frame": 0, "data": [248]})"), "Invalid MIDI: more than 4096 events in one block."},
        {bigSysEx, "Invalid MIDI: more than 65536 bytes in one block."},
        {R"([{"frame": 0, "data": [248]}, 5])",
         "Invalid MIDI event 1: each event must be an object with \"frame\" and \"data\"."},
        {R"([{"frame": 16, "data": [144, 60, 1]}])",
         "Invalid MIDI event 0: \"frame\" must be a whole number from 0 to 15."},
        {R"([{"frame": -1, "data": [144, 60, 1]}])",
         "Invalid MIDI event 0: \"frame\" must be a whole number from 0 to 15."},
        {R"([{"frame": 1.5, "data": [144, 60, 1]}])",
         "Invalid MIDI event 0: \"frame\" must be a whole number from 0 to 15."},
        {R"([{"data": [144, 60, 1]}])",
         "Invalid MIDI event 0: \"frame\" must be a whole number from 0 to 15."},
        {R"([{"frame": 0, "data": [144, 60, 1]}, {"frame": 1, "data": "90 3c 01"}])",
         "Invalid MIDI event 1: \"data\" must be an array of whole numbers from 0 to 255."},
        {R"([{"frame": 1, "data": [144, 256, 1]}])",
         "Invalid MIDI event 0: \"data\" must be an array of whole numbers from 0 to 255."},
        {R"([{"frame": 1, "data": [144, "60", 1]}])",
         "Invalid MIDI event 0: \"data\" must be an array of whole numbers from 0 to 255."},
        {R"([{"frame": 1, "data": []}])", "Invalid MIDI event 0: it does not start with a status byte."},
        {R"([{"frame": 1, "data": [60, 100]}])",
         "Invalid MIDI event 0: it does not start with a status byte."},
        {R"([{"frame": 1, "data": [144, 60]}])",
         "Invalid MIDI event 0: a message with status byte 0x90 has 3 bytes, not 2."},
        {R"([{"frame": 1, "data": [192, 5, 6]}])",
         "Invalid MIDI event 0: a message with status byte 0xC0 has 2 bytes, not 3."},
        {R"([{"frame": 1, "data": [248, 0]}])",
         "Invalid MIDI event 0: a message with status byte 0xF8 has 1 byte, not 2."},
        {R"([{"frame": 1, "data": [144, 60, 200]}])",
         "Invalid MIDI event 0: its data bytes after the status byte must be below 128."},
        {R"([{"frame": 1, "data": [240, 1, 2]}])",
         "Invalid MIDI event 0: a SysEx message must end with 0xF7."},
        {R"([{"frame": 1, "data": [240, 1, 144, 247]}])",
         "Invalid MIDI event 0: a SysEx message holds only bytes below 128 between 0xF0 and 0xF7."},
        {R"([{"frame": 1, "data": [247]}])", "Invalid MIDI event 0: 0xF7 does not start a MIDI message."},
        {R"([{"frame": 1, "data": [244]}])", "Invalid MIDI event 0: 0xF4 does not start a MIDI message."},
    };

    for (const auto& c : cases)
    {
        midi_events::Events events;
        EXPECT_EQ (midi_events::parse (parseJson (c.midi), 16, events), c.error) << c.midi.substring (0, 120);
        // Matters most where event 0 is good and event 1 is bad: the good one must not be left
        // behind in the list.
        EXPECT_TRUE (events.list.empty());
    }
}

TEST (BlockTransportReader, FillsDefaultsAndWorksOutThePositionInQuarterNotes)
{
    // Positions are in samples at 48,000 per second. The expected quarter is seconds * bpm / 60,
    // so 144,000 samples at 90 bpm give 3 * 1.5 = 4.5. In the last row the bar start follows from
    // the client's 10.25, giving 8, and not from the sample position 0.
    const struct
    {
        const char* transport;
        double bpm;
        int numerator, denominator;
        bool playing;
        std::int64_t position;
        // Both count quarter notes, whatever the denominator, so a bar is numerator * 4 /
        // denominator long: 4 in 4/4, 3 in 3/4 and also 3 in 6/8.
        double ppq, barStart;
    } cases[] = {
        {"{}", 120.0, 4, 4, true, 0, 0.0, 0.0},
        // One second at 120 bpm: 2 quarters, still in bar 1.
        {R"({"positionSamples": 48000})", 120.0, 4, 4, true, 48000, 2.0, 0.0},
        // 3/4 at 90 bpm after 3 s: 4.5 quarters, the bar from quarter 3.
        {R"({"bpm": 90, "timeSignature": [3, 4], "positionSamples": 144000, "playing": false})", 90.0, 3, 4,
         false, 144000, 4.5, 3.0},
        // 6/8 bars are 3 quarters long; exactly on a bar line.
        {R"({"bpm": 60, "timeSignature": [6, 8], "positionSamples": 288000})", 60.0, 6, 8, true, 288000, 6.0,
         6.0},
        // The client's own positions win.
        {R"({"positionSamples": 48000, "ppqPosition": 10.25, "barStartPpq": 7})", 120.0, 4, 4, true, 48000,
         10.25, 7.0},
        {R"({"ppqPosition": 10.25})", 120.0, 4, 4, true, 0, 10.25, 8.0},
    };

    for (const auto& c : cases)
    {
        block_transport::Transport transport;
        ASSERT_EQ (block_transport::parse (parseJson (c.transport), 48000.0, transport), "") << c.transport;
        EXPECT_EQ (transport.bpm, c.bpm) << c.transport;
        EXPECT_EQ (transport.numerator, c.numerator) << c.transport;
        EXPECT_EQ (transport.denominator, c.denominator) << c.transport;
        EXPECT_EQ (transport.playing, c.playing) << c.transport;
        EXPECT_EQ (transport.positionSamples, c.position) << c.transport;
        // Seconds follow the sample position even where the client sends its own quarter: 48,000
        // samples remain 1 second beside 10.25 quarters.
        EXPECT_DOUBLE_EQ (transport.timeInSeconds, (double)c.position / 48000.0) << c.transport;
        EXPECT_DOUBLE_EQ (transport.ppqPosition, c.ppq) << c.transport;
        EXPECT_DOUBLE_EQ (transport.barStartPpq, c.barStart) << c.transport;
    }
}

TEST (BlockTransportReader, RefusesValuesOutsideTheirRanges)
{
    const auto signature =
        "Invalid transport: \"timeSignature\" must be [numerator, denominator], the numerator "
        "from 1 to 64 and the denominator a power of two from 1 to 64.";
    // A value of the wrong type is refused, not converted: "120" is no number, 1 is no truth
    // value, and null is not treated as a property left out.
    const struct
    {
        const char* transport;
        juce::String error;
    } cases[] = {
        {"[]", "Invalid transport: \"transport\" must be an object."},
        {"120", "Invalid transport: \"transport\" must be an object."},
        {R"({"bpm": 0.5})", "Invalid transport: \"bpm\" must be a number from 1 to 999."},
        {R"({"bpm": 1000})", "Invalid transport: \"bpm\" must be a number from 1 to 999."},
        {R"({"bpm": "120"})", "Invalid transport: \"bpm\" must be a number from 1 to 999."},
        {R"({"timeSignature": [4, 3]})", signature},
        {R"({"timeSignature": [0, 4]})", signature},
        {R"({"timeSignature": [65, 4]})", signature},
        {R"({"timeSignature": [4, 128]})", signature},
        {R"({"timeSignature": [4]})", signature},
        {R"({"timeSignature": "4/4"})", signature},
        {R"({"playing": 1})", "Invalid transport: \"playing\" must be true or false."},
        {R"({"positionSamples": -1})",
         "Invalid transport: \"positionSamples\" must be a whole number of 0 or more."},
        {R"({"positionSamples": 0.5})",
         "Invalid transport: \"positionSamples\" must be a whole number of 0 or more."},
        {R"({"ppqPosition": "x"})", "Invalid transport: \"ppqPosition\" must be a finite number."},
        {R"({"barStartPpq": null})", "Invalid transport: \"barStartPpq\" must be a finite number."},
    };

    for (const auto& c : cases)
    {
        block_transport::Transport transport;
        // 77 is neither the default of 120 nor a tempo in the table, so finding it afterwards
        // shows that parse wrote neither a default nor a bad value before refusing.
        transport.bpm = 77.0;
        EXPECT_EQ (block_transport::parse (parseJson (c.transport), 44100.0, transport), c.error)
            << c.transport;
        EXPECT_EQ (transport.bpm, 77.0) << "left unchanged: " << c.transport;
    }

    // JSON has no infinity, but a reader handed one must refuse it.
    block_transport::Transport transport;
    // The juce::var made for the call takes a counted reference and deletes the object when it
    // goes, so no delete follows.
    auto* object = new juce::DynamicObject();
    object->setProperty ("bpm", std::numeric_limits<double>::infinity());
    EXPECT_EQ (block_transport::parse (juce::var (object), 44100.0, transport),
               "Invalid transport: \"bpm\" must be a number from 1 to 999.");
}

// The block's events reach a plug-in's buffer exactly as the framework would
// have stored them one by one, and a plug-in's output comes back with frames
// kept inside the block.
TEST (BlockMidiBuffer, FillsWhatAddEventWouldAndReadsFramesBackInsideTheBlock)
{
    midi_events::Events events;
    ASSERT_EQ (midi_events::parse (
                   parseJson (R"([{"frame": 0, "data": [144, 60, 100]}, {"frame": 0, "data": [176, 7, 1]},
                                                   {"frame": 5, "data": [240, 1, 2, 3, 247]}, {"frame": 9, "data": [248]}])"),
                   10, events),
               "");

    juce::MidiBuffer filled, added;
    filled.addEvent (juce::MidiMessage::noteOn (1, 1, (juce::uint8)1), 3); // replaced, not kept
    // fill must replace what the buffer holds: with the earlier note at frame 3 kept, the count
    // below would be 5.
    block_midi::fill (events, filled);

    for (size_t i = 0; i < events.list.size(); ++i)
        added.addEvent (events.data (events.list[i]), events.list[i].size, events.list[i].frame);

    // The sizes have to match before memcmp reads that many bytes from both buffers. It compares
    // the stored form, so frames and lengths count too.
    ASSERT_EQ (filled.data.size(), added.data.size());
    EXPECT_EQ (std::memcmp (filled.data.begin(), added.data.begin(), (size_t)added.data.size()), 0);
    EXPECT_EQ (filled.getNumEvents(), 4);

    juce::MidiBuffer written;
    // Frame 12 lies beyond the 10-frame block and comes back as 9, the last frame inside it. The
    // buffer keeps time order, so the note-off at 4 is still read first.
    written.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8)90), 12);
    written.addEvent (juce::MidiMessage::noteOff (1, 64), 4);
    EXPECT_EQ (juce::JSON::toString (midi_events::toJson (block_midi::read (written, 10)), true),
               R"([{"frame": 4, "data": [128, 64, 0]}, {"frame": 9, "data": [144, 64, 90]}])");
}
} // namespace
