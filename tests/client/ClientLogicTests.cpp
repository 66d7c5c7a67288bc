// The client's pure pieces: command line, tables, plug-in and parameter
// lookup, block arithmetic and encodings, the pitch estimate, the plot's
// note lines and geometry, render file checks and the token lookup.
#include "BlockAudio.h"
#include "BridgeConnection.h"
#include "ClientToken.h"
#include "CommandLine.h"
#include "Commands.h"
#include "PitchPlot.h"
#include "PitchTrack.h"
#include "Render.h"
#include "RenderTail.h"
#include "ScaleLines.h"
#include "SongTimeline.h"
#include "TextTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

using namespace quorval;

namespace
{
// Splits at single spaces but keeps a quoted stretch in one token, so "device \"USB Audio\"" gives
// two words. Two spaces in a row would add an empty word, and an empty line gives an empty list,
// which is how the "no command given" case is fed.
juce::StringArray words (const char* line)
{
    auto tokens = juce::StringArray::fromTokens (line, " ", "\"");
    // The split leaves the quote marks on the token, so they are stripped here, as a shell would
    // do. A JSON payload such as {"slot":1} passes unchanged because its quotes are not at its
    // ends.
    for (auto& t : tokens)
        t = t.unquoted();
    return tokens;
}

// Text that does not parse gives a void var instead of an error, so a typing mistake in a test's
// JSON shows up as failing expectations further on, not here.
juce::var parseJson (const char* text)
{
    return juce::JSON::parse (juce::String (text));
}

// Level is the peak amplitude. The length is cut to whole samples: 0.2 s at 48000 Hz gives 9600.
std::vector<float> sine (double hz, double sampleRate, double seconds, float level = 0.5f)
{
    std::vector<float> s ((size_t)(seconds * sampleRate));
    // Each phase is worked out from the index in double precision instead of being summed up step
    // by step, so rounding errors do not pile up and shift the frequency that the estimate is
    // compared with.
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = level * (float)std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double)i / sampleRate);
    return s;
}

// A voice-like tone: strong second and third harmonics, weaker fundamental.
std::vector<float> richTone (double hz, double sampleRate, double seconds)
{
    std::vector<float> s ((size_t)(seconds * sampleRate));
    // Harmonics 1 to 6. They add up to 1.2, and with the factor 0.6 below no sample can pass 0.72,
    // so the tone stays within full scale whatever the phases.
    const double amplitudes[] = {0.25, 0.35, 0.3, 0.15, 0.1, 0.05};
    for (size_t i = 0; i < s.size(); ++i)
    {
        // Harmonic h + 1 starts h radians late, so the partials do not all begin at zero together
        // and the wave's shape differs from that of a plain in-phase sum.
        double v = 0;
        for (int h = 0; h < 6; ++h)
            v += amplitudes[h] *
                 std::sin (2.0 * juce::MathConstants<double>::pi * hz * (h + 1) * (double)i / sampleRate + h);
        s[i] = (float)(0.6 * v);
    }
    return s;
}

// Sets or (with an empty value) removes an environment variable of this
// process; setenv and unsetenv are POSIX only.
void setVariable (const char* name, const juce::String& value)
{
#if JUCE_WINDOWS
    // The Windows call removes the variable when the value is empty, so both cases go through this
    // one line.
    _putenv_s (name, value.toRawUTF8());
#else
    // An empty value given to setenv would leave the variable present but empty, so removal needs
    // its own call. The last argument of setenv, 1, lets it replace a value that is already there.
    if (value.isEmpty())
        unsetenv (name);
    else
        setenv (name, value.toRawUTF8(), 1);
#endif
}
} // namespace

// ---------------------------------------------------------------------------
// Command line

TEST (CommandLine, SubcommandsArgumentsAndOptionsAnywhere)
{
    // One line that must parse. The expected arguments are joined with "|", which checks their
    // number, order and text in a single comparison; this works as long as no argument holds that
    // character.
    struct Case
    {
        const char* line;
        Subcommand subcommand;
        const char* arguments;
    };

    // Three rules hide in these rows. An option with a value takes the next word with it, so
    // "--port 9" leaves no argument behind. A negative number such as -0.2 is an argument, not an
    // option. After a bare "--" even "--odd.wav" is an argument.
    const Case cases[] = {
        {"hello", Subcommand::hello, ""},
        {"--json scan", Subcommand::scan, ""},
        {"device \"USB Audio\"", Subcommand::device, "USB Audio"},
        {"insert add vocal 0 \"Quorval Tune\"", Subcommand::insertAdd, "vocal|0|Quorval Tune"},
        {"insert remove t 7", Subcommand::insertRemove, "t|7"},
        {"insert bypass t 1", Subcommand::insertBypass, "t|1"},
        {"insert unbypass t 1", Subcommand::insertUnbypass, "t|1"},
        {"set t 0 Mix -0.2", Subcommand::set, "t|0|Mix|-0.2"},
        {"state save t 0 s.txt", Subcommand::stateSave, "t|0|s.txt"},
        {"state load t 0 s.txt --port 9", Subcommand::stateLoad, "t|0|s.txt"},
        {"raw host.hello", Subcommand::raw, "host.hello"},
        {"raw insert.bypass {\"slot\":1}", Subcommand::raw, "insert.bypass|{\"slot\":1}"},
        {"render t in.wav out.wav --block 256 --rate 48000", Subcommand::render, "t|in.wav|out.wav"},
        {"render --plot p.png t a.wav -- --odd.wav", Subcommand::render, "t|a.wav|--odd.wav"},
        {"inserts", Subcommand::inserts, ""},
        {"inserts vocals", Subcommand::inserts, "vocals"},
        {"help", Subcommand::help, ""},
        {"help insert add", Subcommand::help, "insert|add"},
        {"render t a.wav b.wav --no-tail", Subcommand::render, "t|a.wav|b.wav"},
    };

    for (const auto& c : cases)
    {
        // The loop shares its expectations between all rows, so the trace is what tells which
        // command line failed.
        SCOPED_TRACE (c.line);
        const auto invocation = parseCommandLine (words (c.line));
        EXPECT_EQ (invocation.error, "");
        EXPECT_EQ (invocation.subcommand, c.subcommand);
        EXPECT_EQ (invocation.arguments.joinIntoString ("|"), c.arguments);
    }

    // Mixes both spellings, "--block=1024" and "--rate 0". A rate of 0 is accepted and stored as a
    // set value, so code that reads the options has to tell "0 was given" from "nothing was given"
    // through the optional.
    const auto render = parseCommandLine (
        words ("render t a.wav b.wav --block=1024 --rate 0 --plot x.png --json --port=40000"));
    EXPECT_EQ (render.options.blockFrames, 1024);
    ASSERT_TRUE (render.options.sampleRate.has_value());
    EXPECT_EQ (*render.options.sampleRate, 0.0);
    EXPECT_EQ (render.options.plotFile, "x.png");
    EXPECT_TRUE (render.options.json);
    EXPECT_EQ (render.options.port, 40000);

    EXPECT_TRUE (parseCommandLine (words ("render t a.wav b.wav --no-tail")).options.noTail);
    // An option that stands for a whole request needs no subcommand, whereas an empty line is an
    // error.
    EXPECT_TRUE (parseCommandLine (words ("--version")).options.version);
    EXPECT_EQ (parseCommandLine (words ("--version")).error, "");

    // Inserts run isolated unless asked otherwise; the format filter is off.
    struct InsertCase
    {
        const char* line;
        const char* isolation;
        const char* format;
    };
    // "--in-process" means the same as "--isolation none", so giving both is no contradiction. The
    // format is matched without regard to case and stored in capitals: lv2 becomes LV2.
    const InsertCase insertCases[] = {
        {"insert add t 0 x", "process", ""},
        {"insert add t 0 x --in-process", "none", ""},
        {"insert add t 0 x --isolation none", "none", ""},
        {"insert add t 0 x --isolation=process --in-process=", "", ""}, // the value form is unknown
        {"insert add t 0 x --format lv2", "process", "LV2"},
        {"insert add --format VST3 t 0 x --in-process --isolation none", "none", "VST3"},
    };
    for (const auto& c : insertCases)
    {
        SCOPED_TRACE (c.line);
        const auto invocation = parseCommandLine (words (c.line));
        // A failed parse promises nothing about its options, so the row ends after the check that
        // there is an error.
        if (juce::String (c.isolation).isEmpty())
        {
            EXPECT_NE (invocation.error, "");
            continue;
        }
        EXPECT_EQ (invocation.error, "");
        EXPECT_EQ (invocation.options.isolation, c.isolation);
        EXPECT_EQ (invocation.options.format, c.format);
    }

    // The tail is an optional, as the rate is: an absent --tail differs from "--tail 0", and the
    // two lead to different plans in the tail planning test below.
    const auto tail = parseCommandLine (words ("render t a.wav b.wav --tail 2.5"));
    EXPECT_EQ (tail.error, "");
    ASSERT_TRUE (tail.options.tailSeconds.has_value());
    EXPECT_EQ (*tail.options.tailSeconds, 2.5);

    // These are the values a user gets without any option. A change of a default in the parser has
    // to be made here too.
    const auto defaults = parseCommandLine (words ("hello"));
    EXPECT_FALSE (defaults.options.tailSeconds.has_value());
    EXPECT_FALSE (defaults.options.noTail);
    EXPECT_EQ (defaults.options.port, 32145);
    EXPECT_EQ (defaults.options.blockFrames, 512);
    EXPECT_FALSE (defaults.options.sampleRate.has_value());
}

// Each row makes one mistake and checks a fragment of the message, so the rest of the wording may
// change without breaking the test.
TEST (CommandLine, MistakesGiveOneLineUsageErrors)
{
    struct Case
    {
        const char* line;
        const char* errorContains;
    };

    // Limits are probed just outside their range: 0 and 4097 for a block of 1 to 4096. In "--rate
    // -5" and "--tail -1" the negative number is read as the option's value and then refused.
    // Contradicting options are given in both orders, since the outcome must not depend on which
    // comes first.
    const Case cases[] = {
        {"", "no command given"},
        {"frobnicate", "unknown command \"frobnicate\""},
        {"insert", "insert takes add, remove, bypass or unbypass"},
        {"insert drop t 0", "insert takes add, remove"},
        {"state t 0 f", "state takes save or load"},
        {"insert add t 0", "usage: quorval insert add TRACK SLOT PLUGIN"},
        {"hello extra", "usage: quorval hello"},
        {"raw", "usage: quorval raw COMMAND [JSON-PAYLOAD]"},
        {"set t 0 Mix", "usage: quorval set TRACK SLOT PARAM VALUE"},
        {"hello --port 0", "--port takes a TCP port"},
        {"hello --port 70000", "--port takes a TCP port"},
        {"hello --port abc", "--port takes a TCP port"},
        {"hello --port", "--port needs a value"},
        {"render t a b --block 0", "--block takes a number of frames from 1 to 4096"},
        {"render t a b --block 4097", "--block takes a number"},
        {"render t a b --rate fast", "--rate takes a sample rate"},
        {"render t a b --rate -5", "--rate takes a sample rate"},
        {"hello --verbose", "unknown option --verbose"},
        {"inserts a b", "usage: quorval inserts [TRACK]"},
        {"help frobnicate", "\"frobnicate\" is not a command (see quorval help)"},
        {"insert add t 0 x --format AU", "--format takes VST3 or LV2"},
        {"insert add t 0 x --isolation thread", "--isolation takes process or none"},
        {"insert add t 0 x --in-process --isolation process", "contradict each other"},
        {"insert add t 0 x --isolation process --in-process", "contradict each other"},
        {"render t a b --tail -1", "--tail takes a number of seconds"},
        {"render t a b --tail long", "--tail takes a number of seconds"},
        {"render t a b --tail 2 --no-tail", "--tail and --no-tail contradict each other"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        const auto invocation = parseCommandLine (words (c.line));
        EXPECT_TRUE (invocation.error.contains (c.errorContains)) << invocation.error;
        // Neither a carriage return nor a line feed may appear, so the error still fits on one
        // line when it quotes what the user typed.
        EXPECT_FALSE (invocation.error.containsAnyOf ("\r\n"));
    }

    EXPECT_EQ (parseCommandLine (words ("--help")).error, "");
    EXPECT_TRUE (parseCommandLine (words ("--help")).options.help);
}

// Help is looked up by the words of the command. A full name gives that command's usage and
// details, the first word of a group gives all its members, and an unknown word gives an empty
// string that the caller can test for.
TEST (CommandLine, HelpForOneCommandOrAGroup)
{
    const auto add = commandHelpText ({"insert", "add"});
    EXPECT_TRUE (add.startsWith ("usage: quorval insert add TRACK SLOT PLUGIN\n")) << add;
    EXPECT_TRUE (add.contains ("replaced")) << add;

    const auto group = commandHelpText ({"insert"});
    // All four members are looked for by their full names, so dropping one from the group's help
    // fails here with its name in the message.
    for (const auto* usage :
         {"quorval insert add", "quorval insert remove", "quorval insert bypass", "quorval insert unbypass"})
        EXPECT_TRUE (group.contains (usage)) << usage;

    EXPECT_TRUE (commandHelpText ({"render"}).contains ("--no-tail"));
    EXPECT_EQ (commandHelpText ({"frobnicate"}), "");
    EXPECT_TRUE (usageText().contains ("  inserts [TRACK]\n"));
    EXPECT_TRUE (usageText().contains ("--version"));
    // The version is written out as text, so raising the version number means changing this line
    // as well.
    EXPECT_EQ (versionText(), "quorval 0.3.0 (client for Quorval Native Host's bridge)");
}

// These hints tell the user what would have been valid. Slot 3 of track v is bypassed but still
// counts as occupied, because a bypassed insert keeps its slot.
TEST (ErrorHints, ListWhatIsValid)
{
    const auto inserts = juce::JSON::parse (
        R"([{"trackId": "v", "slot": 0, "name": "A", "bypassed": false, "tailSeconds": 0.08},
            {"trackId": "v", "slot": 3, "name": "B", "bypassed": true, "tailSeconds": 5.0},
            {"trackId": "w", "slot": 1, "name": "C", "bypassed": false, "tailSeconds": 0.5}])");

    struct Case
    {
        juce::String produced, expected;
    };

    // The rows cover the grammar of none, one and several: "no inserts", "an insert in slot 1",
    // "inserts in slots 0 and 3". Step names are joined by commas with "or" before the last, and a
    // single name stands alone.
    const Case cases[] = {
        {slotRangeHint(), "Slots are 0 to 7."},
        {occupiedSlotsHint (inserts, "v"), "Track v has inserts in slots 0 and 3."},
        {occupiedSlotsHint (inserts, "w"), "Track w has an insert in slot 1."},
        {occupiedSlotsHint (inserts, "x"), "Track x has no inserts."},
        {parameterNamesHint (juce::JSON::parse (R"([{"name": "Gain"}, {"name": "Bypass"}])")),
         "Its parameters: Gain, Bypass."},
        {parameterNamesHint (juce::JSON::parse ("[]")), "This plug-in has no parameters."},
        {stepValuesHint ("Scale", {"Chromatic", "Major", "Minor"}), "Scale takes Chromatic, Major or Minor."},
        {stepValuesHint ("Mode", {"Add"}), "Mode takes Add."},
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.produced, c.expected);
}

// Tails add up along the chain. A tail of -1 means endless and makes the whole chain's result -1;
// it is not added as a number, which would turn -1 and 0.08 into -0.92.
TEST (RenderTail, SumOfTheTailsOfInsertsThatProcess)
{
    struct Case
    {
        const char* inserts;
        double seconds;
    };

    // Bypassed inserts are skipped before anything else, so a bypassed endless insert leaves 0 and
    // a bypassed tail of 3.0 beside one of 0.08 leaves 0.08.
    const Case cases[] = {
        {"[]", 0.0},
        {R"([{"bypassed": false, "tailSeconds": 0.08}, {"bypassed": false, "tailSeconds": 0.5}])", 0.58},
        {R"([{"bypassed": true, "tailSeconds": 3.0}, {"bypassed": false, "tailSeconds": 0.08}])", 0.08},
        {R"([{"bypassed": false, "tailSeconds": -1}, {"bypassed": false, "tailSeconds": 0.08}])", -1.0},
        {R"([{"bypassed": true, "tailSeconds": -1}])", 0.0},
    };

    // The sum of 0.08 and 0.5 need not equal the literal 0.58 bit for bit, hence the small
    // tolerance.
    for (const auto& c : cases)
        EXPECT_NEAR (chainTailSeconds (juce::JSON::parse (c.inserts)), c.seconds, 1.0e-12) << c.inserts;
}

// The order of precedence is --no-tail, then --tail, then what the chain reports. The plan holds a
// fixed number of seconds, a wish to render until silence, or a note that an endless tail was left
// out.
TEST (RenderTail, PlanFollowsTheOptionsThenTheChain)
{
    struct Case
    {
        // Inputs of one row: whether a MIDI song is rendered, whether --no-tail is given, the
        // value of --tail and the chain's tail, where -1 means endless.
        bool midi, noTail;
        double option, chain; // option < 0: no --tail
        double seconds;
        bool untilSilent, endlessIgnored;
    };

    // Rendering until silence is expected in just one situation: a song, no tail option and a
    // chain that reports 0. For audio the same report means that nothing is added. An endless
    // chain is flagged as ignored only when no option settles the length.
    const Case cases[] = {
        {false, false, -1.0, 0.08, 0.08, false, false}, // the chain's tail
        {false, false, 2.0, 0.08, 2.0, false, false},   // --tail replaces it
        {false, false, 0.0, 0.5, 0.0, false, false},    // even with nothing
        {false, true, -1.0, 0.5, 0.0, false, false},    // --no-tail
        {false, false, -1.0, 0.0, 0.0, false, false},   // audio: nothing reported, nothing added
        {false, false, -1.0, -1.0, 0.0, false, true},   // audio: endless, warned about
        {false, false, 1.0, -1.0, 1.0, false, false},   // ... unless --tail says how much
        {true, false, -1.0, 0.0, 0.0, true, false},     // a song on a chain without a tail
        {true, false, -1.0, -1.0, 0.0, false, true},    // an endless one: warned about
        {true, false, -1.0, 0.3, 0.3, false, false},    // a song on a chain with a tail
        {true, false, 0.0, 0.0, 0.0, false, false},     // --tail 0: to the last note-off
        {true, true, -1.0, 0.0, 0.0, false, false},     // --no-tail likewise
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.midi ? "midi" : "audio") + (c.noTail ? " --no-tail" : "") + " option " +
                      juce::String (c.option) + " chain " + juce::String (c.chain));
        const auto plan = planTail (c.midi, c.noTail, c.option, c.chain);
        // Exact comparison is fine here, because the seconds are either taken over unchanged or 0.
        EXPECT_EQ (plan.seconds, c.seconds);
        EXPECT_EQ (plan.untilSilent, c.untilSilent);
        EXPECT_EQ (plan.endlessIgnored, c.endlessIgnored);
    }
}

// The detector is fed block by block and answers how many frames of each block to keep. The 100
// silent frames that prove the end are kept as well, so the result is the last sounding frame's
// end plus 100.
TEST (RenderTail, SilenceEndsAfterATenthOfASecondBelowMinus80dB)
{
    // At 1000 Hz: 100 frames of silence end it, 30 s (30000 frames) at most.
    struct Case
    {
        const char* name;
        std::vector<float> left, right;
        int blockFrames;
        long long kept; // frames the file keeps; -1: not finished by the end of the signal
    };

    // Holds one level and then drops to zero. The sign flips at each frame so that every sounding
    // sample has the full level; a sine would pass through zero and could count as silent for a
    // frame.
    const auto decay = [] (int soundingFrames, float level, int total)
    {
        std::vector<float> s ((size_t)total, 0.0f);
        for (int i = 0; i < soundingFrames; ++i)
            s[(size_t)i] = level * (i % 2 == 0 ? 1.0f : -1.0f);
        return s;
    };

    // The two vectors below sit on either side of the limit: -80 dB is a factor of 10^(-80/20) =
    // 1.0e-4. A level of exactly that still sounds, 0.99e-4 does not.
    const std::vector<float> quiet (400, 0.0f);
    const std::vector<float> justBelow (400, 0.99e-4f), atLevel (400, 1.0e-4f);

    // Traced by hand: 150 sounding frames plus 100 silent ones give 250. With blocks of 7 that end
    // lies 5 frames into a block (35 x 7 = 245), so the count of silence must carry over between
    // blocks and the last block must be cut. With sound on one channel for 200 frames, the end is
    // at 300.
    const Case cases[] = {
        {"silent from the start: 100 frames", quiet, quiet, 64, 100},
        {"just below the level counts as silent", justBelow, justBelow, 400, 100},
        {"at the level still sounds", atLevel, atLevel, 400, -1},
        {"sounding 150 frames, then 100 silent", decay (150, 0.3f, 400), quiet, 7, 250},
        {"the right channel still sounds", quiet, decay (200, 0.01f, 400), 50, 300},
        {"a silent gap shorter than 100 frames does not end it",
         []
         {
             auto s = std::vector<float> (400, 0.5f);
             // Frames 10 to 108 are silent, one frame short of the 100 needed. Sound from frame
             // 109 must reset the count; the real end is then 200 + 100 = 300.
             std::fill (s.begin() + 10, s.begin() + 109, 0.0f); // 99 silent frames
             std::fill (s.begin() + 200, s.end(), 0.0f);
             return s;
         }(),
         quiet, 400, 300},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SilenceEnd end (1000.0);
        long long kept = 0;
        // Feeding stops as soon as the detector is finished, as a renderer would do. The step is
        // the full block size even if the last block is shorter, which simply ends the loop.
        for (size_t start = 0; start < c.left.size() && !end.finished(); start += (size_t)c.blockFrames)
        {
            // Cuts the last block to what is left, so that the channel pointers are not read past
            // the end of the vectors.
            const auto frames = (int)std::min ((size_t)c.blockFrames, c.left.size() - start);
            const float* channels[] = {c.left.data() + start, c.right.data() + start};
            const auto keep = end.feed (channels, 2, frames);
            // Keeping less than the whole block is allowed only in the block that ends the render.
            // Anything else would leave a hole in the file.
            EXPECT_TRUE (keep == frames || end.finished());
            kept += keep;
        }
        // Without an end the number of kept frames says nothing, so it is replaced by -1 to match
        // the rows that expect no end.
        EXPECT_EQ (end.finished() ? kept : -1LL, c.kept);
    }

    // A drone never falls silent: it stops at 30 s, keeping exactly that much.
    SilenceEnd drone (1000.0);
    // 30 seconds at 1000 Hz. The limit is counted in frames, so it follows the sample rate given
    // to the constructor.
    EXPECT_EQ (drone.maxFrames(), 30000);
    std::vector<float> loud (512, 0.5f);
    const float* channel[] = {loud.data()};
    long long kept = 0;
    // 100 blocks of 512 are 51200 frames, more than enough to reach the limit, and the bound keeps
    // the test from hanging if the limit fails. The end comes in block 59: 58 blocks hold 29696
    // frames, so 304 more are kept.
    for (int b = 0; b < 100 && !drone.finished(); ++b)
        kept += drone.feed (channel, 1, 512);
    EXPECT_TRUE (drone.finished());
    EXPECT_EQ (kept, 30000);
    // Once finished, the detector keeps nothing more, so a caller that feeds one block too many
    // does not lengthen the file.
    EXPECT_EQ (drone.feed (channel, 1, 512), 0);
}

// The first insert lacks the MIDI fields altogether and still gets a dash, the same as an insert
// that has them set to false. A tail of -1 is written as "endless", not as a negative time.
TEST (ReplyTables, InsertList)
{
    const auto table = formatInsertTable (juce::JSON::parse (
        R"([{"trackId": "vocals", "slot": 0, "name": "Quorval Tune", "manufacturer": "Quorval Studios",
             "bypassed": false, "latencySamples": 0, "tailSeconds": 0.08},
            {"trackId": "vocals", "slot": 3, "name": "Verb", "manufacturer": "X", "bypassed": true,
             "latencySamples": 128, "tailSeconds": -1, "acceptsMidi": false, "producesMidi": false},
            {"trackId": "keys", "slot": 0, "name": "Arp", "manufacturer": "X", "bypassed": false,
             "latencySamples": 0, "tailSeconds": 0, "acceptsMidi": true, "producesMidi": true},
            {"trackId": "keys", "slot": 1, "name": "Synth", "manufacturer": "X", "bypassed": false,
             "latencySamples": 0, "tailSeconds": 0, "acceptsMidi": true, "producesMidi": false}])"));
    // The trailing newline goes first, so the line count is the heading plus one line for each
    // insert.
    const auto lines = juce::StringArray::fromLines (table.trimEnd());
    // Stops the test here if the count is wrong, because the checks below index the lines
    // directly.
    ASSERT_EQ (lines.size(), 5) << table;
    // Widths come from the longest cell of each column, with two spaces between columns. Slot,
    // latency and tail are right-aligned, the rest left-aligned; a longer name in the data would
    // therefore move all the columns after it.
    EXPECT_EQ (lines[0], "TRACK   SLOT  PLUG-IN       MANUFACTURER     BYPASSED  MIDI    LATENCY     TAIL");
    EXPECT_EQ (lines[1], "vocals     0  Quorval Tune  Quorval Studios  no        -             0   0.08 s");
    EXPECT_EQ (lines[2], "vocals     3  Verb          X                yes       -           128  endless");
    EXPECT_EQ (lines[3], "keys       0  Arp           X                no        in+out        0      0 s");
    EXPECT_EQ (lines[4], "keys       1  Synth         X                no        in            0      0 s");
}

// The whole text must be a number. Leading spaces, trailing letters and values out of range give
// an empty optional, so a caller cannot mistake "2a" for 2 or a huge number for a wrapped one.
TEST (CommandLine, NumbersAreWholeTexts)
{
    EXPECT_EQ (parseInteger ("7"), 7);
    EXPECT_EQ (parseInteger ("-3"), -3);
    EXPECT_FALSE (parseInteger ("").has_value());
    EXPECT_FALSE (parseInteger ("2a").has_value());
    EXPECT_FALSE (parseInteger ("1.0").has_value());
    EXPECT_FALSE (parseInteger (" 1").has_value());
    EXPECT_FALSE (parseInteger ("99999999999").has_value());

    EXPECT_EQ (parseNumber ("0.25"), 0.25);
    EXPECT_EQ (parseNumber ("-1e-3"), -0.001);
    EXPECT_EQ (parseNumber ("1"), 1.0);
    // Several of these are taken by the C library's strtod, which reads nan, inf, hexadecimal and
    // leading spaces, so a plain call to it would not be enough. 1e999 is well formed but too
    // large for a double.
    for (const char* bad : {"", "abc", "0.5x", "nan", "inf", "0x10", " 1", "1e999"})
        EXPECT_FALSE (parseNumber (bad).has_value()) << bad;
}

// ---------------------------------------------------------------------------
// Tables and lookups

TEST (TextTable, ColumnsAlignByCharactersAndLinesHaveNoTrailingSpaces)
{
    // The flag on VALUE right-aligns that column. The data holds the awkward cases: a letter of
    // two bytes in UTF-8, a line break inside a cell, an empty last cell and a row with fewer
    // cells than there are columns.
    const auto text = formatTable (
        {{"NAME"}, {"VALUE", true}, {"NOTE"}},
        {{"Gain", "0.5", "x"}, {juce::String::fromUTF8 ("Sch\xc3\xa4rfe"), "12", ""}, {"Line\nbreak", "1"}});

    const auto lines = juce::StringArray::fromLines (text.trimEnd());
    ASSERT_EQ (lines.size(), 4);
    EXPECT_EQ (lines[0], "NAME        VALUE  NOTE");
    EXPECT_EQ (lines[1], "Gain          0.5  x");
    // The umlaut counts as one column although it takes two bytes; padding by bytes would shift
    // the 12 one place to the left. The line ends right after the number because the last cell is
    // empty.
    EXPECT_EQ (lines[2], juce::String::fromUTF8 ("Sch\xc3\xa4rfe        12"));
    EXPECT_EQ (lines[3], "Line break      1");
}

// The second argument is the greatest number of decimals, not a fixed one. A small negative value
// that rounds to zero loses its sign too, so no "-0" reaches a table.
TEST (TextTable, NumbersLoseTrailingZeros)
{
    EXPECT_EQ (formatNumber (0.5, 4), "0.5");
    EXPECT_EQ (formatNumber (44100.0, 3), "44100");
    EXPECT_EQ (formatNumber (2.0 / 11.0, 4), "0.1818");
    EXPECT_EQ (formatNumber (-0.00001, 2), "0");
}

// The search goes from exact id to exact name to fragment, and names match without regard to case.
// Only if several plug-ins remain does the preference for VST3 decide, and only if it leaves
// exactly one.
TEST (PluginChoice, VST3IsPreferredAFormatChoosesAndAmbiguityListsEveryCandidate)
{
    // Quorval Tune in both formats plus a second LV2 build; QV Twin twice as VST3.
    const auto plugins = parseJson (R"([
        {"id": "LV2-Quorval Tune-aaaa-1", "name": "Quorval Tune", "format": "LV2", "path": "https://quorval.org/plugins/tune"},
        {"id": "VST3-Quorval Tune-bbbb-2", "name": "Quorval Tune", "format": "VST3", "path": "/home/u/.vst3/Quorval Tune.vst3"},
        {"id": "LV2-Quorval Tune-cccc-3", "name": "Quorval Tune", "format": "LV2", "path": "urn:other:tune"},
        {"id": "VST3-QV Twin-dddd-4", "name": "QV Twin", "format": "VST3", "path": "/a/QV Twin A.vst3"},
        {"id": "VST3-QV Twin-eeee-5", "name": "QV Twin", "format": "VST3", "path": "/a/QV Twin B.vst3"},
        {"id": "LV2-QV Twin-ffff-6", "name": "QV Twin", "format": "LV2", "path": "urn:twin"},
        {"id": "LV2-Fil4-gggg-7", "name": "Fil4", "format": "LV2", "path": "urn:fil4"},
        {"id": "LV2-Fil4 Mono-hhhh-8", "name": "Fil4 Mono", "format": "LV2", "path": "urn:fil4:mono"},
        {"id": "LV2-Reverb-iiii-9", "name": "Big Reverb", "format": "LV2", "path": "urn:reverb"}])");

    struct Case
    {
        const char* wanted;
        const char* format;
        const char* id;            // the choice; empty when it fails
        const char* errorContains; // for failures
        int listedCandidates;      // lines of candidates in the error
    };

    // "QV Twin" lists all 3 matches, the LV2 one included, because two VST3s make the preference
    // useless. Asking for "Big Reverb" as VST3 fails but still lists the LV2 plug-in of that name,
    // so the user sees what there is.
    const Case cases[] = {
        {"Quorval Tune", "", "VST3-Quorval Tune-bbbb-2", "", 0},
        {"quorval tune", "", "VST3-Quorval Tune-bbbb-2", "", 0},
        {"tune", "", "VST3-Quorval Tune-bbbb-2", "", 0}, // a fragment, same rule
        {"Quorval Tune", "VST3", "VST3-Quorval Tune-bbbb-2", "", 0},
        {"Quorval Tune", "LV2", "", "\"Quorval Tune\" matches 2 plug-ins", 2},
        {"LV2-Quorval Tune-cccc-3", "", "LV2-Quorval Tune-cccc-3", "", 0},     // an exact id wins
        {"LV2-Quorval Tune-cccc-3", "VST3", "LV2-Quorval Tune-cccc-3", "", 0}, // ... over the format too
        {"QV Twin", "", "", "\"QV Twin\" matches 3 plug-ins", 3},              // two VST3s
        {"QV Twin", "LV2", "LV2-QV Twin-ffff-6", "", 0},
        {"Fil4", "", "LV2-Fil4-gggg-7", "", 0},           // the exact name beats the fragment
        {"fil", "", "", "\"fil\" matches 2 plug-ins", 2}, // no VST3 to prefer
        {"Big Reverb", "VST3", "", "no VST3 plug-in in the host's catalogue is called \"Big Reverb\"", 1},
        {"Delay", "", "", "no plug-in in the host's catalogue is called \"Delay\"", 0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.wanted) + " / " + c.format);
        const auto choice = choosePlugin (plugins, c.wanted, c.format);
        EXPECT_EQ (choice.id, c.id);
        EXPECT_TRUE (choice.error.contains (c.errorContains)) << choice.error;

        // One candidate a line, as "id (format, path)", each from the catalogue.
        const auto lines = juce::StringArray::fromLines (choice.error);
        int listed = 0;
        for (int i = 1; i < lines.size(); ++i)
        {
            const auto line = lines[i].trim();
            bool found = false;
            // The whole line is compared with text built from the catalogue, so a candidate with a
            // wrong path or format fails even if its id is right.
            for (int p = 0; p < plugins.size(); ++p)
                found = found || line == plugins[p]["id"].toString() + " (" +
                                             plugins[p]["format"].toString() + ", " +
                                             plugins[p]["path"].toString() + ")";
            EXPECT_TRUE (found) << line;
            ++listed;
        }
        EXPECT_EQ (listed, c.listedCandidates) << choice.error;
    }
}

// The formats are counted in a fixed order, VST3 before LV2 and CLAP, not in the order of the
// catalogue. A format without plug-ins is left out, and an empty catalogue has no brackets at all.
TEST (PluginChoice, ScanSummaryCountsByFormat)
{
    struct Case
    {
        const char* plugins;
        const char* summary;
    };

    const Case cases[] = {
        {"[]", "Scan done: 0 plug-ins in the host's catalogue."},
        {R"([{"format": "VST3"}])", "Scan done: 1 plug-in in the host's catalogue (1 VST3)."},
        {R"([{"format": "LV2"}, {"format": "VST3"}, {"format": "LV2"}])",
         "Scan done: 3 plug-ins in the host's catalogue (1 VST3, 2 LV2)."},
        {R"([{"format": "LV2"}, {"format": "LV2"}])",
         "Scan done: 2 plug-ins in the host's catalogue (2 LV2)."},
        {R"([{"format": "CLAP"}, {"format": "VST3"}])",
         "Scan done: 2 plug-ins in the host's catalogue (1 VST3, 1 CLAP)."},
    };

    for (const auto& c : cases)
        EXPECT_EQ (scanSummary (parseJson (c.plugins)), c.summary) << c.plugins;
}

// Decides how a value travels to the host: as a normalised number or as text for the plug-in to
// read. A number outside 0 to 1 is not clamped; "440" goes as text, since it may be a value in the
// parameter's own unit.
TEST (ParameterValue, NumbersFromZeroToOneAreNormalisedAnythingElseIsText)
{
    struct Case
    {
        const char* text;
        double normalised; // < 0: goes as text
    };

    // Spaces around the number are accepted here, unlike in parseNumber, which refuses " 1". A
    // unit after the number, as in "0.5 s", makes it text.
    const Case cases[] = {{"0", 0.0},      {"1", 1.0},      {"0.25", 0.25}, {" 0.5 ", 0.5},   {"1e-1", 0.1},
                          {"-0.2", -1.0},  {"1.5", -1.0},   {"440", -1.0},  {"-18 dB", -1.0}, {"D", -1.0},
                          {"Minor", -1.0}, {"0.5 s", -1.0}, {"nan", -1.0},  {"", -1.0},       {"On", -1.0}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto value = normalisedValue (c.text);
        // -1 can stand for "goes as text" because a real result lies between 0 and 1.
        EXPECT_EQ (value.value_or (-1.0), c.normalised);
    }
}

// These entries carry no format and the calls pass none, so this shows the search order by itself,
// without any preference between formats.
TEST (PluginChoice, IdThenExactNameThenUniqueFragment)
{
    const auto plugins = parseJson (R"([
        {"id": "VST3-QV Twin-aaaa-1", "name": "QV Twin"},
        {"id": "VST3-QV Twin-bbbb-1", "name": "QV Twin"},
        {"id": "VST3-Quorval Tune-cccc-2", "name": "Quorval Tune"},
        {"id": "VST3-QV Gain-dddd-3", "name": "QV Gain"},
        {"id": "VST3-QV Gain Plus-eeee-4", "name": "QV Gain Plus"}])");

    EXPECT_EQ (choosePlugin (plugins, "VST3-QV Twin-bbbb-1").id, "VST3-QV Twin-bbbb-1");
    EXPECT_EQ (choosePlugin (plugins, "quorval tune").id, "VST3-Quorval Tune-cccc-2");
    EXPECT_EQ (choosePlugin (plugins, "QV Gain").id, "VST3-QV Gain-dddd-3"); // exact name beats the fragment
    EXPECT_EQ (choosePlugin (plugins, "tune").id, "VST3-Quorval Tune-cccc-2");

    // Two plug-ins share the exact name, so the id stays empty and the error names both ids.
    // Passing one of them instead of the name resolves the choice, as the first call above shows.
    const auto twin = choosePlugin (plugins, "QV Twin");
    EXPECT_EQ (twin.id, "");
    EXPECT_TRUE (twin.error.contains ("matches 2 plug-ins"));
    EXPECT_TRUE (twin.error.contains ("VST3-QV Twin-aaaa-1") && twin.error.contains ("VST3-QV Twin-bbbb-1"));

    EXPECT_TRUE (choosePlugin (plugins, "gai").error.contains ("matches 2 plug-ins"));
    EXPECT_TRUE (choosePlugin (plugins, "Reverb").error.contains ("no plug-in in the host's catalogue"));
    // With an empty catalogue no other name could work either, so the advice is to scan.
    EXPECT_TRUE (choosePlugin (parseJson ("[]"), "x").error.contains ("run quorval scan"));
}

// A whole number is an index and must lie in the list; other text is compared with the names,
// ignoring case. "2a" is thus a name and not index 2, while "4" fails because the four entries end
// at index 3. Empty text gives the first parameter.
TEST (ParameterLookup, ResolvesLikeTheHost)
{
    const auto parameters =
        parseJson (R"([{"name": "Key"}, {"name": "Scale"}, {"name": "MIX"}, {"name": "2a"}])");

    EXPECT_EQ (findParameterIndex (parameters, "1"), 1);
    EXPECT_EQ (findParameterIndex (parameters, ""), 0);
    EXPECT_EQ (findParameterIndex (parameters, "mix"), 2);
    EXPECT_EQ (findParameterIndex (parameters, "2a"), 3);
    EXPECT_EQ (findParameterIndex (parameters, "4"), -1);
    EXPECT_EQ (findParameterIndex (parameters, "-1"), -1);
    EXPECT_EQ (findParameterIndex (parameters, "Retune"), -1);
    EXPECT_EQ (findParameterIndex (parameters, "99999999999"), -1);

    // Step i of n lies at i / (n - 1), so the first step is 0 and the last is exactly 1. Step 2 of
    // 12 is 2/11, about 0.18, and not 2/12.
    EXPECT_DOUBLE_EQ (stepValue (0, 12), 0.0);
    EXPECT_DOUBLE_EQ (stepValue (2, 12), 2.0 / 11.0);
    EXPECT_DOUBLE_EQ (stepValue (11, 12), 1.0);
}

// An exact id comes first, then an exact name. Text that matches neither is returned unchanged and
// without an error, which leaves the decision to the host; only a name shared by several presets
// is refused here.
TEST (PresetLookup, IdsGoAsTheyAreNamesBecomeTheirId)
{
    // The second preset is named like the first one's id. Looking through the names first would
    // turn "program:0" into "program:1".
    const auto presets =
        parseJson (R"([{"id": "program:0", "name": "Init"}, {"id": "program:1", "name": "program:0"},
                                        {"id": "file:Pad.vstpreset", "name": "Pad"},
                                        {"id": "file:Soft/Pad.vstpreset", "name": "Pad"},
                                        {"id": "file:Lead.vstpreset", "name": "Lead"}])");
    const struct
    {
        const char* wanted;
        const char* id;
        bool ambiguous;
    } cases[] = {
        {"program:0", "program:0", false}, // an id wins over a name
        {"Init", "program:0", false},
        {"Lead", "file:Lead.vstpreset", false},
        {"lead", "lead", false}, // names are exact; the host then answers
        {"file:Soft/Pad.vstpreset", "file:Soft/Pad.vstpreset", false},
        {"Pad", "", true},
        {"program:7", "program:7", false},
    };

    for (const auto& c : cases)
    {
        // A fresh error for each row, so a message left by one lookup cannot make a later row look
        // ambiguous.
        juce::String error;
        EXPECT_EQ (findPresetId (presets, c.wanted, error), c.id) << c.wanted;
        EXPECT_EQ (error.isNotEmpty(), c.ambiguous) << c.wanted;
    }

    juce::String error;
    findPresetId (presets, "Pad", error);
    // The ids are listed in the order of the preset list, and each can be passed back as it
    // stands.
    EXPECT_EQ (error, "several presets are named \"Pad\": use one of their ids, file:Pad.vstpreset, "
                      "file:Soft/Pad.vstpreset");
}

// Whole tables are compared as text, so column widths, alignment and the final newline are all
// part of the expectation.
TEST (ReplyTables, PluginsParametersDevicesAndHello)
{
    // The first plug-in has no isInstrument field and is shown as an effect, so a missing field
    // counts as false.
    const auto plugins = formatPluginTable (parseJson (
        R"([{"id": "VST3-QV Gain-1-2", "name": "QV Gain", "manufacturer": "Quorval Test", "format": "VST3", "path": "/p/QV Gain.vst3"},
            {"id": "VST3-Syn-3-4", "name": "Syn", "manufacturer": "Q", "format": "VST3", "path": "/p/Syn.vst3", "isInstrument": true, "category": "Instrument"}])"));
    EXPECT_EQ (plugins, "NAME     MANUFACTURER  KIND        ID                PATH\n"
                        "QV Gain  Quorval Test  effect      VST3-QV Gain-1-2  /p/QV Gain.vst3\n"
                        "Syn      Q             instrument  VST3-Syn-3-4      /p/Syn.vst3\n");

    // The rows show the three kinds: discrete is stepped, boolean is a switch even though it is
    // discrete too, and the rest are continuous. A continuous parameter shows a dash for its steps
    // instead of the very large count it reports.
    const auto parameters = formatParameterTable (parseJson (
        R"([{"index": 0, "name": "Key", "value": 0.18181818, "display": "D", "defaultValue": 0.0, "steps": 12, "discrete": true, "boolean": false, "automatable": true},
            {"index": 10, "name": "Bypass", "value": 0.0, "display": "Off", "defaultValue": 0.0, "steps": 2, "discrete": true, "boolean": true, "automatable": true},
            {"index": 2, "name": "Mix", "value": 1.0, "display": "100%", "defaultValue": 1.0, "steps": 2147483647, "discrete": false, "boolean": false, "automatable": false}])"));
    EXPECT_EQ (parameters, "INDEX  NAME    SHOWN   VALUE  DEFAULT  STEPS  KIND        AUTOMATABLE\n"
                           "    0  Key     D      0.1818        0     12  stepped     yes\n"
                           "   10  Bypass  Off         0        0      2  switch      yes\n"
                           "    2  Mix     100%        1        1      -  continuous  no\n");

    EXPECT_EQ (formatDeviceTable (parseJson (R"([{"name": "Null Output", "direction": "output"}])")),
               "NAME         DIRECTION\nNull Output  output\n");

    const auto hello = formatHostInfo (parseJson (
        R"({"ok": true, "sampleRate": 44100.0, "blockSize": 512, "pluginCount": 3, "device": "none", "connected": true, "mode": "native", "version": "0.3.0"})"));
    EXPECT_EQ (hello, "HOST         Quorval Native Host 0.3.0 (native)\n"
                      "device       none\n"
                      "sample rate  44100 Hz\n"
                      "block size   512 frames\n"
                      "plug-ins     3\n");
}

// ---------------------------------------------------------------------------
// HTTP pieces

TEST (BridgeHttp, RequestAndResponseFraming)
{
    // The accented letter makes this 16 characters but 17 bytes. Content-Length must give the
    // bytes, or the receiver would cut off the closing brace.
    const auto body = juce::String::fromUTF8 ("{\"command\":\"h\xc3\xa9\"}");
    const auto request = buildHttpRequest ("tok", body);
    EXPECT_TRUE (request.startsWith ("POST /v1/command HTTP/1.1\r\n"));
    EXPECT_TRUE (request.contains ("\r\nAuthorization: Bearer tok\r\n"));
    EXPECT_TRUE (request.contains ("\r\nContent-Length: 17\r\n")); // bytes, not characters
    EXPECT_TRUE (request.endsWith ("\r\n\r\n" + body));

    // The header name is in lower case on purpose of the check: HTTP header names are matched
    // without regard to case. The size passed below leaves out the terminating zero, which is not
    // part of the reply.
    const char reply[] = "HTTP/1.1 401 Unauthorized\r\ncontent-length: 13\r\n\r\n{\"ok\": false}";
    const auto parsed = parseHttpResponse (reply, sizeof (reply) - 1);
    EXPECT_TRUE (parsed.hasHeader);
    EXPECT_EQ (parsed.status, 401);
    EXPECT_EQ (parsed.declaredLength, 13);
    EXPECT_EQ (parsed.body, "{\"ok\": false}");

    // The header ends at an empty line. A status line alone is an unfinished reply, so the reader
    // has to wait for more bytes.
    EXPECT_FALSE (parseHttpResponse ("HTTP/1.1 200 OK\r\n", 17).hasHeader);

    const auto command = juce::JSON::parse (buildCommandBody ("insert.bypass", parseJson (R"({"slot": 2})")));
    EXPECT_EQ (command["command"].toString(), "insert.bypass");
    EXPECT_EQ ((int)command["payload"]["slot"], 2);
    // A command without a payload still sends an object, so the payload's type is the same for
    // every command built here.
    EXPECT_TRUE (juce::JSON::parse (buildCommandBody ("host.hello", {}))["payload"].isObject());
}

// One reply object is reused and changed step by step. The status 401 is still set in the last
// step and must not show up there, because the outcome decides which fields are used.
TEST (BridgeHttp, FailureLinesNameTheCause)
{
    BridgeReply reply;
    reply.outcome = BridgeReply::Outcome::noHost;
    EXPECT_EQ (describeFailure (reply, 32145), "no Quorval Native Host is listening on 127.0.0.1:32145");

    reply.outcome = BridgeReply::Outcome::refused;
    reply.httpStatus = 401;
    reply.json = parseJson (R"({"ok": false, "error": "Quorval native-host authorization failed."})");
    EXPECT_EQ (describeFailure (reply, 1),
               "the host refused the request (HTTP 401: Quorval native-host authorization failed.); check "
               "QUORVAL_NATIVE_HOST_TOKEN or --token-file");

    reply.outcome = BridgeReply::Outcome::replied;
    reply.json = parseJson (R"({"ok": false, "error": "Insert not found."})");
    EXPECT_EQ (describeFailure (reply, 1), "Insert not found.");
}

// ---------------------------------------------------------------------------
// Blocks

TEST (BlockAudio, BlocksCoverTheFileExactlyOnce)
{
    struct Case
    {
        // Length of the file and size of a block, followed by the expected number of blocks and
        // the length of the last one.
        long long frames;
        int block;
        long long blocks;
        int lastFrames;
    };

    // Shows the rounding up: 48000 / 333 is a little over 144, so there are 145 blocks and the
    // last holds 48000 - 47952 = 48 frames. An exact multiple gets no extra empty block, and an
    // empty file gets no block at all.
    const Case cases[] = {{0, 512, 0, 0},
                          {1, 512, 1, 1},
                          {512, 512, 1, 512},
                          {513, 512, 2, 1},
                          {48000, 333, 145, 48000 - 144 * 333},
                          {2880000, 512, 5625, 512},
                          {10, 4096, 1, 10}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.frames) + " / " + juce::String (c.block));
        EXPECT_EQ (countBlocks (c.frames, c.block), c.blocks);

        // Each block must start where the one before ended, and the sum must be the file's length.
        // Together these rule out gaps, overlaps and a short end.
        long long covered = 0;
        for (long long b = 0; b < c.blocks; ++b)
        {
            const auto span = blockAt (b, c.frames, c.block);
            EXPECT_EQ (span.start, covered);
            covered += span.frames;
        }
        EXPECT_EQ (covered, c.frames);
        // An empty file has no last block, and asking for index -1 would make no sense.
        if (c.blocks > 0)
        {
            EXPECT_EQ (blockAt (c.blocks - 1, c.frames, c.block).frames, c.lastFrames);
        }
    }
}

// Frames are stored left, right, left, right. Two values lie beyond full scale and must come back
// unchanged, because nothing on this path may clip; the bits are only carried over, so exact
// comparison is right.
TEST (BlockAudio, InterleavingAndPcmRoundTrip)
{
    const float left[] = {0.1f, -0.2f, 1.5f};
    const float right[] = {-1.0f, 0.0f, 3.25f};
    const float* channels[] = {left, right};
    float interleaved[6];
    interleave (channels, 2, 3, interleaved);
    EXPECT_EQ (std::vector<float> (interleaved, interleaved + 6),
               (std::vector<float>{0.1f, -1.0f, -0.2f, 0.0f, 1.5f, 3.25f}));

    const auto text = encodePcmBlock (interleaved, 6);
    // 6 floats of 4 bytes. Base64 turns every 3 bytes into 4 characters, so 24 bytes give 32
    // characters without padding.
    EXPECT_EQ (text.length(), 32); // 24 bytes
    const auto decoded = decodePcmBlock (text, 6);
    ASSERT_TRUE (decoded.has_value());

    float l[3], r[3];
    float* outs[] = {l, r};
    deinterleave (decoded->data(), 2, 3, outs);
    EXPECT_EQ (std::vector<float> (l, l + 3), std::vector<float> (left, left + 3));
    EXPECT_EQ (std::vector<float> (r, r + 3), std::vector<float> (right, right + 3));

    // Little-endian 1.0f is 00 00 80 3F.
    const float one = 1.0f;
    EXPECT_EQ (encodePcmBlock (&one, 1), "AACAPw==");

    // The caller says how many floats it expects, and text for 6 is refused when 5 are asked for,
    // instead of being cut short. A line break inside the text is refused too.
    EXPECT_FALSE (decodePcmBlock (text, 5).has_value());
    EXPECT_FALSE (decodePcmBlock ("AAC\nAPw==", 1).has_value());
}

// The encoder appends to a string the caller owns, and the decoder reports bad text by its result.
TEST (BlockAudio, Base64MatchesTheStandardAndRefusesWhatTheHostRefuses)
{
    struct Case
    {
        const char* bytes;
        const char* text;
    };
    // The lengths 0 to 6 run through all three remainders by 3, so endings with no, two and one
    // "=" are all met. The last row has the high bit set in each byte, which would go wrong if the
    // bytes were shifted as signed characters.
    const Case cases[] = {{"", ""},
                          {"f", "Zg=="},
                          {"fo", "Zm8="},
                          {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="},
                          {"fooba", "Zm9vYmE="},
                          {"foobar", "Zm9vYmFy"},
                          {"\xff\xfe\xfd", "//79"}};

    for (const auto& c : cases)
    {
        std::string text;
        appendBase64 (text, c.bytes, std::strlen (c.bytes));
        EXPECT_EQ (text, c.text);

        std::vector<unsigned char> decoded;
        EXPECT_TRUE (decodeBase64 (text.data(), text.size(), decoded)) << c.text;
        EXPECT_EQ (std::string (decoded.begin(), decoded.end()), c.bytes);
    }

    std::vector<unsigned char> decoded;
    // In turn: a length that is no multiple of 4, text after padding, too much padding, a space, a
    // line break and a character of the URL alphabet.
    for (const char* bad : {"Zg=", "Zg==Zm8=", "Z===", "Zm 9v", "Zm9v\n", "Zm-v"})
        EXPECT_FALSE (decodeBase64 (bad, std::strlen (bad), decoded)) << bad;

    // The same text JUCE's encoder gives, for a block of real samples.
    std::vector<float> samples (1000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::sin ((float)i * 0.1f) * 0.7f;
    // 4000 bytes leave a remainder of 1 after division by 3, so this long block also ends in
    // padding.
    EXPECT_EQ (encodePcmBlock (samples.data(), samples.size()),
               juce::Base64::toBase64 (samples.data(), samples.size() * sizeof (float)));
}

// The body is parsed back to prove that it is valid JSON. The track name holds a quote and a
// backslash, both of which must be escaped or the text would end early.
TEST (BlockAudio, RequestBodyIsValidJson)
{
    const float samples[] = {0.5f, -0.25f, 1.0f, 0.0f, 2.0f, -3.0f};
    const auto body = buildAudioProcessBody ("vo\"cal\\", 48000.0, 2, 3, samples);
    const auto json = juce::JSON::parse (juce::String (body));
    EXPECT_EQ (json["command"].toString(), "audio.process");
    EXPECT_EQ (json["payload"]["trackId"].toString(), "vo\"cal\\");
    EXPECT_EQ ((double)json["payload"]["sampleRate"], 48000.0);
    EXPECT_EQ ((int)json["payload"]["channels"], 2);
    // "samples" counts the frames of one channel: 6 values for 2 channels are 3, not 6.
    EXPECT_EQ ((int)json["payload"]["samples"], 3);
    EXPECT_EQ (json["payload"]["audio"].toString(), encodePcmBlock (samples, 6));
}

// The split finds the audio text in the raw reply and gives its position and length, while the
// rest keeps an empty string in its place. The JSON parser then handles only the short rest, and
// the samples are decoded straight from the reply's bytes.
TEST (BlockAudio, AudioReplySplitsIntoItsRestAndItsSamples)
{
    const float samples[] = {0.5f, -0.25f};
    const auto audio = encodePcmBlock (samples, 2).toStdString();
    // Line breaks and spaces between the fields must not disturb the search, and fields after the
    // audio must survive in the rest.
    const auto body = "{\r\n  \"ok\": true,\r\n  \"audio\": \"" + audio +
                      "\",\r\n  \"channels\": 1,\r\n  \"samples\": 2\r\n}";

    const auto parts = splitAudioReply (body.data(), body.size());
    ASSERT_TRUE (parts.found);
    EXPECT_EQ (body.substr (parts.audioStart, parts.audioLength), audio);
    const auto rest = juce::JSON::parse (juce::String (parts.rest));
    EXPECT_EQ ((bool)rest["ok"], true);
    EXPECT_EQ (rest["audio"].toString(), "");
    EXPECT_EQ ((int)rest["samples"], 2);
    // The decoder reads from inside the body without a copy, so the body has to outlive the use of
    // this position.
    EXPECT_EQ (decodePcmBlock (body.data() + parts.audioStart, parts.audioLength, 2),
               (std::vector<float>{0.5f, -0.25f}));

    const std::string failure = R"({"ok": false, "error": "Invalid realtime audio block."})";
    EXPECT_FALSE (splitAudioReply (failure.data(), failure.size()).found);
    const std::string odd = R"({"ok": true, "audio": 5})";
    EXPECT_FALSE (splitAudioReply (odd.data(), odd.size()).found);
    // The raw string keeps the backslash, so the reply holds an escape sequence. Its bytes are not
    // the Base64 text itself and could not be decoded in place, so the split reports nothing
    // found.
    const std::string escaped = R"({"ok": true, "audio": "AA\u0041"})";
    EXPECT_FALSE (splitAudioReply (escaped.data(), escaped.size()).found);
}

// A length of 0 counts as finished and shows 100%, which also avoids dividing by zero. The bar is
// as wide as the last argument says: half of 10 is 5 marks.
TEST (BlockAudio, ProgressTexts)
{
    EXPECT_EQ (progressBar (0, 480000, 48000, 10), "[----------]   0%  0.0 / 10.0 s");
    EXPECT_EQ (progressBar (240000, 480000, 48000, 10), "[#####-----]  50%  5.0 / 10.0 s");
    EXPECT_EQ (progressBar (480000, 480000, 48000, 10), "[##########] 100%  10.0 / 10.0 s");
    EXPECT_EQ (progressLine (48000, 480000, 48000), "rendering: 10% (1.0 of 10.0 s)");
    EXPECT_EQ (progressLine (0, 0, 48000), "rendering: 100% (0.0 of 0.0 s)");
}

// ---------------------------------------------------------------------------
// Pitch estimate

TEST (PitchEstimate, SinesAndRichTonesWithinFiveCents)
{
    // The pitches run from a low E at 82.41 Hz to 880 Hz, at both common rates, since the estimate
    // works with periods in samples and the rate decides how finely those are spaced.
    for (const double rate : {44100.0, 48000.0})
        for (const double hz : {82.41, 110.0, 196.0, 261.63, 440.0, 659.26, 880.0})
        {
            SCOPED_TRACE (juce::String (hz) + " Hz at " + juce::String (rate));
            const auto pure = sine (hz, rate, 0.2);
            const auto estimate = estimatePitch (pure.data(), (int)pure.size(), rate);
            // Ends the test when no pitch was found, because the logarithm of 0 below would give a
            // meaningless infinite distance.
            ASSERT_GT (estimate, 0.0);
            // Cents are hundredths of a semitone, so the tolerance grows with the pitch: 5 cents
            // are about 1.3 Hz at 440 Hz but only 0.24 Hz at 82.41 Hz.
            EXPECT_NEAR (1200.0 * std::log2 (estimate / hz), 0.0, 5.0);

            // Weak fundamental, strong harmonics: no octave error.
            const auto rich = richTone (hz, rate, 0.2);
            const auto richEstimate = estimatePitch (rich.data(), (int)rich.size(), rate);
            ASSERT_GT (richEstimate, 0.0);
            EXPECT_NEAR (1200.0 * std::log2 (richEstimate / hz), 0.0, 5.0);
        }
}

// "No pitch" is reported as exactly 0, and callers rely on that value to mark gaps. Each window
// here must give it for a different reason: silence, too low a level, no period, too few samples
// and no data.
TEST (PitchEstimate, SilenceNoiseAndShortWindowsHaveNoPitch)
{
    const std::vector<float> silence (9600, 0.0f);
    EXPECT_EQ (estimatePitch (silence.data(), (int)silence.size(), 48000), 0.0);

    // The same tone at normal level has a pitch, so it is the level alone, -60 dB, that makes this
    // one count as silent.
    const auto quiet = sine (220, 48000, 0.2, 0.001f);
    EXPECT_EQ (estimatePitch (quiet.data(), (int)quiet.size(), 48000), 0.0);

    // A fixed seed makes the noise the same on each run. The distribution's results may still
    // differ between standard libraries, so a failure on one platform only could come from
    // different noise.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<float> noise (9600);
    for (auto& s : noise)
        s = uniform (random);
    EXPECT_EQ (estimatePitch (noise.data(), (int)noise.size(), 48000), 0.0);

    // One period of 60 Hz at 48000 Hz is 800 samples, so two are 1600 and the 1000 samples passed
    // below are too few, although they hold more than four periods of the tone itself.
    const auto tone = sine (220, 48000, 0.2);
    EXPECT_EQ (estimatePitch (tone.data(), 1000, 48000), 0.0); // needs two periods of 60 Hz
    EXPECT_EQ (estimatePitch (nullptr, 0, 48000), 0.0);
}

TEST (PitchEstimate, TrackFollowsAMelodyAndItsGaps)
{
    const double rate = 24000;
    std::vector<float> signal;
    // The 0 stands for a gap of silence of the same length, so the notes change at 0.3 s and 0.6
    // s.
    for (const double hz : {220.0, 0.0, 330.0})
    {
        const auto part = hz > 0 ? sine (hz, rate, 0.3) : std::vector<float> ((size_t)(0.3 * rate), 0.0f);
        signal.insert (signal.end(), part.begin(), part.end());
    }

    const auto track = trackPitch (signal, rate);
    ASSERT_FALSE (track.empty());
    EXPECT_NEAR (track[1].seconds - track[0].seconds, 0.01, 1e-9);

    // Points near 0.3 s and 0.6 s and at the very end are not checked: their windows may cover two
    // parts of the signal, and either answer would be acceptable.
    for (const auto& p : track)
    {
        if (p.seconds < 0.25)
        {
            EXPECT_NEAR (p.hz, 220.0, 1.0) << p.seconds;
        }
        else if (p.seconds > 0.31 && p.seconds < 0.55)
        {
            EXPECT_EQ (p.hz, 0.0) << p.seconds;
        }
        else if (p.seconds > 0.61 && p.seconds < 0.8)
        {
            EXPECT_NEAR (p.hz, 330.0, 1.5) << p.seconds;
        }
    }

    // Note numbers are those of MIDI with A4 = 440 Hz = 69. They may be fractions, and the second
    // check shows that the two conversions undo each other.
    EXPECT_NEAR (frequencyToNote (440.0), 69.0, 1e-12);
    EXPECT_NEAR (frequencyToNote (noteToFrequency (57.3)), 57.3, 1e-12);
}

// The signal is shortened in place and its new rate is returned, so both must be used together
// from then on. At 96000 Hz four samples become one, 19200 become 4800; a signal at 22050 Hz is
// left as it is.
TEST (PitchEstimate, RateReductionKeepsThePitch)
{
    auto signal = sine (300, 96000, 0.2);
    const auto rate = reduceRateForPitch (signal, 96000);
    EXPECT_EQ (rate, 24000.0);
    EXPECT_EQ (signal.size(), (size_t)4800);
    EXPECT_NEAR (estimatePitch (signal.data(), (int)signal.size(), rate), 300.0, 0.5);

    auto unchanged = sine (300, 22050, 0.1);
    EXPECT_EQ (reduceRateForPitch (unchanged, 22050), 22050.0);
    EXPECT_EQ (unchanged.size(), (size_t)2205);
}

// ---------------------------------------------------------------------------
// Note lines and plot geometry

TEST (ScaleLines, KeysScalesAndLines)
{
    // Keys become pitch classes from 0 to 11, with C as 0. Flats and sharps wrap around at the
    // ends: Cb is 11 and B# is 0. Case and outer spaces are ignored, but more than one accidental
    // is refused.
    EXPECT_EQ (parseKeyName ("C"), 0);
    EXPECT_EQ (parseKeyName ("c#"), 1);
    EXPECT_EQ (parseKeyName ("Db"), 1);
    EXPECT_EQ (parseKeyName ("B"), 11);
    EXPECT_EQ (parseKeyName ("Cb"), 11);
    EXPECT_EQ (parseKeyName ("B#"), 0);
    EXPECT_EQ (parseKeyName (" A "), 9);
    for (const char* bad : {"", "H", "C##", "Cx", "do"})
        EXPECT_FALSE (parseKeyName (bad).has_value()) << bad;

    // Degrees are semitones above the tonic, so the same list serves every key. An unknown scale
    // gives an empty optional, which must be checked before use.
    EXPECT_EQ (scaleDegrees ("minor pentatonic"), (std::vector<int>{0, 3, 5, 7, 10}));
    EXPECT_EQ (scaleDegrees ("Harmonic Minor"), (std::vector<int>{0, 2, 3, 5, 7, 8, 11}));
    EXPECT_EQ (scaleDegrees ("Chromatic")->size(), (size_t)12);
    EXPECT_FALSE (scaleDegrees ("Dorian").has_value());

    // D minor from C4 (60) to C5 (72): D E F G A Bb C.
    const auto lines = scaleNoteLines (2, *scaleDegrees ("Minor"), 59.6, 71.2);
    // The upper limit 71.2 still yields a line at 72, so it reaches out to the next whole note.
    // Note 59 is a B, which D minor does not contain, so the list starts at 60.
    std::vector<int> notes;
    for (const auto& l : lines)
        notes.push_back (l.note);
    EXPECT_EQ (notes, (std::vector<int>{60, 62, 64, 65, 67, 69, 70, 72}));
    // Index 1 is note 62, and (62 - 2) is a multiple of 12, which makes it a D. Index 0 is a C and
    // only belongs to the scale.
    EXPECT_TRUE (lines[1].tonic);
    EXPECT_FALSE (lines[0].tonic);

    // The octave is the note divided by 12, less 1: 60 gives 4 and 0 gives -1.
    EXPECT_EQ (noteName (69), "A4");
    EXPECT_EQ (noteName (60), "C4");
    EXPECT_EQ (noteName (61), "C#4");
    EXPECT_EQ (noteName (0), "C-1");
}

// The choice depends on key and scale together: C Major uses sharps, while C Minor Pentatonic has
// an E flat and uses flats.
TEST (ScaleLines, FlatKeysNameTheirNotesWithFlats)
{
    struct Case
    {
        const char* key;
        const char* scale;
        bool flats;
    };

    // A# and G# appear with flats because their major scales are normally written as B flat and A
    // flat. For the chromatic scale, which holds every note in any key, Bb still gives flats and D
    // does not.
    const Case cases[] = {
        {"D", "Minor", true},
        {"G", "Harmonic Minor", true},
        {"C", "Minor Pentatonic", true},
        {"F", "Major", true},
        {"A#", "Major", true},
        {"Bb", "Chromatic", true},
        {"G#", "Major Pentatonic", true},
        {"C", "Major", false},
        {"A", "Minor", false},
        {"E", "Minor", false},
        {"F#", "Major", false},
        {"D", "Chromatic", false},
        {"B", "Major", false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.key) + " " + c.scale);
        // The key goes in twice, as pitch class and as typed, because the number 10 alone no
        // longer tells A# from Bb.
        EXPECT_EQ (prefersFlats (*parseKeyName (c.key), c.key, c.scale), c.flats);
    }

    // The flat is the letter b: a font without the flat sign drew it as a box.
    const char* const flatNames[] = {"C4",  "Db4", "D4",  "Eb4", "E4",  "F4",
                                     "Gb4", "G4",  "Ab4", "A4",  "Bb4", "B4"};
    // Runs through the twelve notes from C4 up, so the natural notes are checked to stay the same
    // when flats are asked for.
    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        EXPECT_EQ (noteName (60 + pitchClass, true), flatNames[pitchClass]);
    EXPECT_EQ (noteName (70, false), "A#4");
    EXPECT_EQ (noteName (46, true), "Bb2");
}

TEST (PlotGeometry, RangeCoversBothTracksAndMapsBothWays)
{
    // The point at 0 Hz is a gap in the pitch. It must be left out of the range, since 0 Hz has no
    // note.
    const std::vector<PitchPoint> input{{0.0, 220.0}, {0.1, 0.0}, {0.2, 233.08}};
    const std::vector<PitchPoint> output{{0.0, 207.65}};
    const auto g = makePlotGeometry (input, output, 2.0);

    // 207.65 Hz is G#3 (56), 233.08 Hz A#3 (58): two semitones to spare,
    // widened to an octave around the middle.
    EXPECT_EQ (g.lowNote, 51.0);
    // With two semitones to spare the range would be 54 to 60, only 6 wide. Its middle is 57, and
    // 6 on either side give 51 to 63.
    EXPECT_EQ (g.highNote, 63.0);

    const auto area = g.plotArea();
    // Screen coordinates grow downwards, so the lowest note lies at the bottom edge of the area
    // and the highest at the top.
    EXPECT_FLOAT_EQ (g.yForNote (g.lowNote), (float)area.getBottom());
    EXPECT_FLOAT_EQ (g.yForNote (g.highNote), (float)area.getY());
    EXPECT_FLOAT_EQ (g.xForSeconds (0.0), (float)area.getX());
    EXPECT_FLOAT_EQ (g.xForSeconds (2.0), (float)area.getRight());
    EXPECT_NEAR (g.noteForY (g.yForNote (57.25)), 57.25, 1e-4);

    // A range wider than an octave is only rounded outwards to whole notes and given its two
    // semitones: 40.2 becomes 40 and then 38, 70.7 becomes 71 and then 73.
    const std::vector<PitchPoint> wide{{0.0, noteToFrequency (40.2)}, {0.1, noteToFrequency (70.7)}};
    const auto w = makePlotGeometry (wide, {}, 1.0);
    EXPECT_EQ (w.lowNote, 38.0);
    EXPECT_EQ (w.highNote, 73.0);

    // Without any pitch the plot falls back to notes 48 to 72. A length of 0 becomes 1 second, so
    // the mapping of time to x does not divide by zero.
    const auto none = makePlotGeometry ({{0.0, 0.0}}, {}, 0.0);
    EXPECT_EQ (none.lowNote, 48.0);
    EXPECT_EQ (none.highNote, 72.0);
    EXPECT_EQ (none.seconds, 1.0);
}

// Draws a plot and reads single pixels back, which ties the drawing code to the same geometry that
// the checks use.
TEST (PlotGeometry, PointsLandOnTheirNoteRows)
{
    PlotContent content;
    content.input = {{0.5, noteToFrequency (57.0)}};
    content.output = {{1.0, noteToFrequency (60.0)}};
    content.seconds = 2.0;
    content.scaleDegrees = *scaleDegrees ("Major");
    content.title = "test";
    content.scaleLabel = "C Major";

    const auto geometry = makePlotGeometry (content.input, content.output, content.seconds);
    const auto image = drawPitchPlot (content, geometry);
    ASSERT_EQ (image.getWidth(), geometry.width);

    // Drawing works in fractions of a pixel, so the position is rounded to the nearest whole one;
    // the marks must be large enough to cover it.
    const auto at = [&] (double seconds, double note)
    {
        return image.getPixelAt (juce::roundToInt (geometry.xForSeconds (seconds)),
                                 juce::roundToInt (geometry.yForNote (note)));
    };
    EXPECT_EQ (at (0.5, 57.0), plotInputColour);
    EXPECT_EQ (at (1.0, 60.0), plotOutputColour);
    // At 1.0 s the output is at note 60, so its colour must not show up in the row of note 57.
    // This catches a mark that is far too tall or lies in the wrong row.
    EXPECT_NE (at (1.0, 57.0), plotOutputColour);
}

// ---------------------------------------------------------------------------
// Render files and the token

TEST (RenderFiles, OutMustNotBeInAndMustKeepTheFormat)
{
    // A folder of its own with an unused name keeps the test apart from leftovers of earlier runs.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("quorval-render-files", "", false);
    folder.createDirectory();
    const auto in = folder.getChildFile ("in.wav");
    // The input must exist for the comparisons below, but its content is no audio. The checks pass
    // all the same, so they look at paths and not at sound data.
    in.replaceWithText ("x");
    const juce::StringArray wav{".wav", ".bwf"};

    EXPECT_EQ (checkRenderFiles (in, folder.getChildFile ("out.wav"), wav), "");
    // The ending is compared without regard to case.
    EXPECT_EQ (checkRenderFiles (in, folder.getChildFile ("out.BWF"), wav), "");
    EXPECT_TRUE (checkRenderFiles (in, in, wav).contains ("never writes over its input"));
    EXPECT_TRUE (checkRenderFiles (in, folder.getChildFile ("out.flac"), wav)
                     .contains ("OUT must end in .wav or .bwf"));
    EXPECT_TRUE (checkRenderFiles (in, folder.getChildFile ("no/out.wav"), wav).contains ("does not exist"));
    EXPECT_TRUE (checkRenderFiles (in, folder, wav).contains ("is a folder"));

    // Windows lets only privileged users make symbolic links (Wine none).
    const auto link = folder.getChildFile ("link.wav");
    // The link has another path but leads to the input, so comparing paths alone would miss it and
    // the render would overwrite its own source.
    if (in.createSymbolicLink (link, true))
        EXPECT_TRUE (checkRenderFiles (in, link, wav).contains ("same file as IN"));
#if !JUCE_WINDOWS
    else
        ADD_FAILURE() << "no symbolic link could be made";
#endif

    // The unfinished file lies in the same folder as the output and carries its name. The leading
    // dot hides it on Unix-like systems, and the different ending keeps it from being taken for a
    // finished WAV file.
    const auto partial = partialFileFor (folder.getChildFile ("out.wav"));
    EXPECT_EQ (partial.getParentDirectory(), folder);
    EXPECT_TRUE (partial.getFileName().startsWith (".out.wav."));
    EXPECT_TRUE (partial.getFileName().endsWith (".partial"));

    folder.deleteRecursively();
}

// The test sets up all three sources and removes them from the top down, so each step shows which
// source comes next. It changes the environment of the whole process, so it must not share that
// process with code running at the same time.
TEST (Token, OptionFileThenVariableThenTheHostsFile)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("quorval-token", "", false);
    folder.createDirectory();
    // A variable that is not set is read as an empty string, and setting that at the end removes
    // it again, so the state before the test comes back.
    const auto saved = juce::SystemStats::getEnvironmentVariable ("QUORVAL_NATIVE_HOST_TOKEN", {});
    const auto savedData = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const auto savedLocal = juce::SystemStats::getEnvironmentVariable ("LOCALAPPDATA", {});

    // The host's file lies under the local application-data folder on
    // Windows, under $XDG_DATA_HOME elsewhere.
#if JUCE_WINDOWS
    setVariable ("LOCALAPPDATA", folder.getFullPathName());
#else
    setVariable ("LOCALAPPDATA", {});
    setVariable ("XDG_DATA_HOME", folder.getFullPathName());
#endif
    // Spaces and the line break around the token must be trimmed, as they would otherwise end up
    // in the authorization header.
    setVariable ("QUORVAL_NATIVE_HOST_TOKEN", "  from-variable \n");

    const auto option = folder.getChildFile ("mine.txt");
    option.replaceWithText ("from-option\r\n");
    EXPECT_EQ (findAccessToken (option.getFullPathName()).token, "from-option");
    EXPECT_EQ (findAccessToken ({}).token, "from-variable");

    // From here on the variable is gone, and only the host's file is left as a source when no
    // option is given.
    setVariable ("QUORVAL_NATIVE_HOST_TOKEN", {});
    const auto hostFile = folder.getChildFile ("Quorval Studios").getChildFile ("native-host-token.txt");
    EXPECT_EQ (findAccessToken ({}).token, "");
    // The file does not exist yet, and the problem gives its full path, so the user can see where
    // it was expected.
    EXPECT_TRUE (findAccessToken ({}).problem.contains (hostFile.getFullPathName()));

    hostFile.getParentDirectory().createDirectory();
    hostFile.replaceWithText ("from-host-file\n");
    EXPECT_EQ (findAccessToken ({}).token, "from-host-file");

    // A file named by the option but missing is reported as a problem, even though the host's file
    // now holds a token.
    EXPECT_TRUE (findAccessToken (folder.getChildFile ("missing.txt").getFullPathName())
                     .problem.contains ("does not exist"));
    // A file with nothing but white space counts as empty, since trimming leaves no token.
    option.replaceWithText (" \n");
    EXPECT_TRUE (findAccessToken (option.getFullPathName()).problem.contains ("is empty"));

    // The checks in this test are all EXPECTs, which let it go on after a failure, so these lines
    // are reached. An ASSERT added above would skip them and leave later tests with the changed
    // environment.
    setVariable ("QUORVAL_NATIVE_HOST_TOKEN", saved);
    setVariable ("XDG_DATA_HOME", savedData);
    setVariable ("LOCALAPPDATA", savedLocal);
    folder.deleteRecursively();
}

// The song is written to memory and read back, so it takes the same way as a file. From it come
// the timeline, which turns seconds into quarters, tempo and bars, and the messages and transport
// for each block.
TEST (SongTimeline, TempoChangesAndSignaturesGiveEachBlockItsPositionAndEvents)
{
    // 100 ticks a quarter; 120 bpm, 60 bpm from quarter 4 (2 s); 3/4 from
    // the start, 2/4 from quarter 6.
    juce::MidiMessageSequence sequence;
    sequence.addEvent (juce::MidiMessage::timeSignatureMetaEvent (3, 4), 0);
    // A tempo event gives microseconds per quarter, and 1000000 is 60 bpm. Before tick 400 there
    // is none, so the MIDI default of 120 bpm holds and the first 4 quarters last 2 s.
    sequence.addEvent (juce::MidiMessage::tempoMetaEvent (1000000), 400);
    sequence.addEvent (juce::MidiMessage::timeSignatureMetaEvent (2, 4), 600);
    sequence.addEvent (juce::MidiMessage::noteOn (2, 60, (juce::uint8)100), 100);
    sequence.addEvent (juce::MidiMessage::controllerEvent (2, 64, 127), 100);
    sequence.addEvent (juce::MidiMessage::noteOff (2, 60), 500);
    juce::MidiFile file;
    file.setTicksPerQuarterNote (100);
    file.addTrack (sequence);
    juce::MemoryOutputStream written;
    ASSERT_TRUE (file.writeTo (written));

    // The last argument says that the data is not copied, so the written stream has to live as
    // long as this one.
    juce::MemoryInputStream input (written.getData(), written.getDataSize(), false);
    juce::String error;
    const auto song = readMidiSong (input, error);
    ASSERT_TRUE (song.has_value()) << error;
    // The song ends with its last note-off. The signature change at tick 600 lies later but makes
    // no sound and does not lengthen it.
    EXPECT_DOUBLE_EQ (song->endSeconds, 3.0); // tick 500: 2 s + 1 quarter at 60 bpm

    const auto& timeline = song->timeline;
    // Each point gives a time and the expected quarter, tempo and start of the bar. Bars of 3/4
    // begin at quarters 0 and 3, and those of 2/4 at 6 and 8. At 5.5 s, 3.5 s after the change to
    // 60 bpm, the song is at 4 + 3.5 = 7.5, in the bar from 6.
    const struct
    {
        double seconds, ppq, bpm, barStart;
    } points[] = {
        {0.0, 0.0, 120.0, 0.0}, {1.0, 2.0, 120.0, 0.0}, {1.5, 3.0, 120.0, 3.0}, {2.0, 4.0, 60.0, 3.0},
        {4.0, 6.0, 60.0, 6.0},  {5.5, 7.5, 60.0, 6.0},  {6.0, 8.0, 60.0, 8.0},
    };

    for (const auto& p : points)
    {
        SCOPED_TRACE (p.seconds);
        EXPECT_NEAR (timeline.ppqAt (p.seconds), p.ppq, 1.0e-9);
        EXPECT_NEAR (timeline.bpmAt (p.seconds), p.bpm, 1.0e-9);
        // Takes the position in quarters, not the seconds that the other two take.
        EXPECT_NEAR (timeline.barStartAt (p.ppq), p.barStart, 1.0e-9);
    }

    // Block by block at 1 kHz: each message once, at its frame in its block.
    size_t next = 0;
    // The note at tick 100 comes at 0.5 s, which is frame 500. This block ends at frame 499, so it
    // has no events, and the result is void instead of an empty list. The same index goes into
    // each call, and the blocks are asked for in order.
    EXPECT_TRUE (midiForBlock (*song, next, 0, 500, 1000.0).isVoid());
    // Both messages fall on the first frame of this block and keep the order in which they were
    // added. The first byte is the kind plus the channel counted from 0: 144 + 1 is a note-on for
    // channel 2, 176 + 1 a controller.
    EXPECT_EQ (juce::JSON::toString (midiForBlock (*song, next, 500, 500, 1000.0), true),
               R"([{"frame": 0, "data": [145, 60, 100]}, {"frame": 0, "data": [177, 64, 127]}])");
    EXPECT_TRUE (midiForBlock (*song, next, 1000, 1999, 1000.0).isVoid());
    // The note-off at 3 s is frame 3000, the second frame of a block that starts at 2999, hence
    // frame 1. The block before ended at 2998 and had to leave it alone.
    EXPECT_EQ (juce::JSON::toString (midiForBlock (*song, next, 2999, 10, 1000.0), true),
               R"([{"frame": 1, "data": [129, 60, 0]}])");
    EXPECT_TRUE (midiForBlock (*song, next, 3009, 10, 1000.0).isVoid());

    // Frame 4000 at 1000 Hz is 4 s, quarter 6, where the 2/4 bars begin, so position and bar start
    // are equal. The comparison is by text, so the order of the fields and the form of the numbers
    // count too.
    EXPECT_EQ (juce::JSON::toString (transportForBlock (timeline, 4000, 1000.0), true),
               R"({"bpm": 60.0, "timeSignature": [2, 4], "playing": true, "positionSamples": 4000, )"
               R"("ppqPosition": 6.0, "barStartPpq": 6.0})");

    // Not a MIDI file.
    juce::MemoryInputStream junk ("RIFF....WAVE", 12, false);
    // The 12 bytes do not begin with the header of a MIDI file. The reader returns nothing and
    // sets the error, which has no subject, so a file name can be put before it.
    EXPECT_FALSE (readMidiSong (junk, error).has_value());
    EXPECT_EQ (error, "is not a standard MIDI file");
}

// With --midi the song takes the place of the input file, so render then expects only a track and
// an output. The words are passed as a list here, without the splitting helper.
TEST (CommandLine, RenderTakesAMidiFileATempoAndATimeSignature)
{
    const auto parsed = parseCommandLine (
        {"render", "keys", "out.wav", "--midi", "song.mid", "--bpm", "90", "--time-signature", "6/8"});
    EXPECT_EQ (parsed.error, "");
    EXPECT_EQ (parsed.options.midiFile, "song.mid");
    EXPECT_EQ (parsed.options.bpm, 90.0);
    // The signature is stored as numerator and denominator, in that order.
    EXPECT_EQ (parsed.options.timeSignature, std::make_pair (6, 8));

    // Messages are compared in full here, including the quoted value that was refused. The usage
    // line depends on --midi: one argument too many with it and one too few without it each show
    // the form that applies.
    const struct
    {
        juce::StringArray line;
        juce::String error;
    } cases[] = {
        {{"render", "keys", "in.wav", "out.wav", "--midi", "song.mid"},
         "usage: quorval render TRACK OUT --midi FILE.mid"},
        {{"render", "keys", "out.wav"}, "usage: quorval render TRACK IN OUT"},
        {{"render", "k", "a", "b", "--bpm", "0"}, "--bpm takes a tempo from 1 to 999, not \"0\""},
        {{"render", "k", "a", "b", "--time-signature", "4/3"},
         "--time-signature takes N/D (N from 1 to 64, D a power of two up to 64), not \"4/3\""},
        {{"render", "k", "a", "b", "--time-signature", "4"},
         "--time-signature takes N/D (N from 1 to 64, D a power of two up to 64), not \"4\""},
        {{"render", "k", "a", "b", "--time-signature", "65/4"},
         "--time-signature takes N/D (N from 1 to 64, D a power of two up to 64), not \"65/4\""},
    };

    for (const auto& c : cases)
        EXPECT_EQ (parseCommandLine (c.line).error, c.error) << c.line.joinIntoString (" ");
}
