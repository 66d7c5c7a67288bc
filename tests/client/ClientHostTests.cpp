// The quorval program against a real host in this process: every command's
// happy path and main error, exit statuses, and renders through real VST3
// chains (empty, fixtures, Quorval Tune).
#include "BlockAudio.h"
#include "ClientTestSupport.h"
#include "HostProcess.h"
#include "PitchPlot.h"
#include "PitchTrack.h"
#include "ScaleLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <unistd.h>

using namespace client_testing;

namespace
{
// JUCE's tokeniser keeps the quote marks on a quoted token, so a second pass strips them: insert
// add t 0 "QV Gain" becomes five words, the last one QV Gain. Two spaces in a row, or one at the
// end, yield an empty word that the client would get as an argument. An empty line yields no words
// at all.
juce::StringArray words (const juce::String& line)
{
    auto tokens = juce::StringArray::fromTokens (line, " ", "\"");
    for (auto& t : tokens)
        t = t.unquoted();
    return tokens;
}

// The commands of a document's section as written: every line of its
// fenced blocks, a trailing "# comment" dropped.
juce::StringArray commandsOf (const juce::String& documentPath, const juce::String& heading)
{
    // A missing document loads as empty text, so the result is an empty list rather than an error;
    // runSection turns that into a failure.
    const auto lines = juce::StringArray::fromLines (
        juce::File (QUORVAL_SOURCE_DIR).getChildFile (documentPath).loadFileAsString());
    juce::StringArray commands;
    bool inSection = false, inBlock = false;

    for (const auto& line : lines)
    {
        // Inside a fenced block a leading # is a shell comment, so headings are looked for outside
        // blocks only. The whole line is compared, hashes included, and a heading of whatever
        // level ends the section, so commands under a subheading are not collected.
        if (line.startsWith ("#") && !inBlock)
        {
            inSection = line == heading;
            continue;
        }

        if (!inSection)
            continue;

        if (line.startsWith ("```"))
        {
            inBlock = !inBlock;
            continue;
        }

        if (!inBlock)
            continue;

        // A # starts a comment when it stands outside quotes and follows a space, so one inside a
        // quoted name or in the middle of a word stays. With "quorval sync  # wait", end stops at
        // the # and the trim leaves "quorval sync". The test on i keeps line[i - 1] in range; a
        // line that begins with # is therefore kept whole, and runSection passes over it because
        // it matches none of its prefixes.
        bool quoted = false;
        int end = line.length();
        for (int i = 0; i < line.length(); ++i)
        {
            if (line[i] == '"')
                quoted = !quoted;
            else if (line[i] == '#' && !quoted && i > 0 && line[i - 1] == ' ')
            {
                end = i;
                break;
            }
        }
        if (const auto command = line.substring (0, end).trim(); command.isNotEmpty())
            commands.add (command);
    }

    return commands;
}

// Bundle names, not plug-in names: the two Twin bundles both hold a plug-in called QV Twin, which
// the test of ambiguous names relies on.
const juce::StringArray scannedForTests{"QV Gain",   "QV Offset", "QV Thrower",
                                        "QV Twin A", "QV Twin B", "Quorval Tune"};

// Gives each test a fresh host inside the test process and an empty folder that the client program
// runs in. Relative file names in a command line therefore resolve in that folder, and tests check
// it for leftovers. The catalogue starts empty; a test that needs plug-ins scans first, through
// the client or on the host directly.
class ClientHost : public ::testing::Test
{
protected:
    // Splits the line with words(), so names with spaces need double quotes. The environment
    // entries change variables for this one client process; an entry without a value stands for an
    // unset variable.
    ClientResult run (const juce::String& line, const Environment& environment = {})
    {
        return runClient (host.port(), words (line), environment, work.folder);
    }

    // Adds an insert through the client; fails the test when that fails.
    void addInsert (const juce::String& track, int slot, const juce::String& plugin,
                    const juce::String& options = {})
    {
        // The plug-in name is quoted because most fixture names contain a space. The trim matters
        // when options is empty: the trailing space would otherwise become an empty last argument.
        // ASSERT_EQ leaves this helper only, so the calling test carries on after a failure here.
        const auto r = run (
            ("insert add " + track + " " + juce::String (slot) + " \"" + plugin + "\" " + options).trim());
        ASSERT_EQ (r.exitCode, 0) << r.err;
    }

    // Uses EXPECT_EQ because gtest's ASSERT macros cannot return from a function with a result.
    // After a failed command the parse gives a void var, and parameter() then finds no list to
    // search.
    juce::var parametersOf (const juce::String& track, int slot)
    {
        const auto r = run ("params " + track + " " + juce::String (slot) + " --json");
        EXPECT_EQ (r.exitCode, 0) << r.err;
        return juce::JSON::parse (r.out)["parameters"];
    }

    // Asks the host anew through the client at each call, so it sees the value the insert holds
    // now. The name must match exactly, although the set command also takes other capitals. When
    // nothing matches, the void result reads as 0 and as empty text.
    juce::var parameter (const juce::String& track, int slot, const juce::String& name)
    {
        const auto parameters = parametersOf (track, slot);
        if (const auto* list = parameters.getArray())
            for (const auto& p : *list)
                if (p["name"].toString() == name)
                    return p;
        return {};
    }

    // The insert workers this test's host runs.
    static juce::Array<int> workers()
    {
        // The host lives in this process, so its workers are children of this process. A worker
        // that has ended but is not yet reaped still has a /proc entry, but its exe link no longer
        // resolves; the exists() test leaves such a process out of the count.
        juce::Array<int> running;
        for (const auto pid : testing_support::findChildProcesses (getpid(), "quorval-insert-"))
            if (juce::File ("/proc/" + juce::String (pid) + "/exe").exists())
                running.add (pid);
        return running;
    }

    // These bundles are put where a scan by the client can find them, but nothing is scanned yet:
    // hello reports 0 plug-ins until a scan has run.
    InProcessHost host{{"QV Gain", "QV Offset", "Quorval Tune"}};
    Folder work;
};

// Starts each test with a filled catalogue by scanning on the host object, without going through
// the client. Tests that need an empty catalogue or another set of bundles derive from ClientHost
// instead.
class ScannedHost : public ClientHost
{
protected:
    void SetUp() override { host.scan (scannedForTests); }
};

// A sine of 220 Hz in channel 0, 330 Hz in channel 1 and so on, plus a small repeatable ramp
// pattern: frame 1 of channel 0 adds 0.05 * 919 / 1000. Channels differ, so a swap would show, and
// repeated calls give equal samples. Peaks stay below 0.45, so a gain of 2 does not reach full
// scale. The long long is needed because i * 7919 passes the int range after about 271,000 frames,
// and some tests use millions.
juce::AudioBuffer<float> testSignal (int channels, int frames, double rate)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i,
                              0.4f * (float)std::sin (2.0 * juce::MathConstants<double>::pi *
                                                      (220.0 + 110.0 * c) * i / rate) +
                                  0.05f * (float)(((long long)i * 7919 + c * 104729) % 1000) / 1000.0f);
    return buffer;
}

// Compares exactly, without tolerance, after multiplying a by scale; this suits float files and
// read-back integer files, not lossy ones. The sizes are asserted first because the loops index b
// by the size of a. The increment sits behind the comparison, so it counts differences, and the
// first four are printed.
void expectSameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b,
                        float scale = 1.0f)
{
    ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    int differences = 0;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (c, i) * scale != b.getSample (c, i) && ++differences < 5)
                ADD_FAILURE() << "channel " << c << " frame " << i << ": " << a.getSample (c, i) * scale
                              << " vs " << b.getSample (c, i);
    EXPECT_EQ (differences, 0);
}
} // namespace

// ---------------------------------------------------------------------------
// Connection, token and exit statuses

TEST_F (ClientHost, NoHostListeningIsOneLineAndStatusThree)
{
    // The fixture's own host is running meanwhile, but on another port, so these failures come
    // from the port given and not from a missing host.
    const auto port = closedPort();

    // The commands are of different kinds, one of them removing an insert that does not exist, to
    // show that the connection error comes first whatever was asked.
    for (const auto* line : {"hello", "scan", "plugins", "insert remove t 0", "sync", "raw host.hello"})
    {
        SCOPED_TRACE (line);
        const auto r = runClient (port, words (line));
        EXPECT_EQ (r.exitCode, 3);
        EXPECT_EQ (r.err,
                   "quorval: no Quorval Native Host is listening on 127.0.0.1:" + juce::String (port) + "\n");
        EXPECT_EQ (r.out, "");
    }
}

TEST_F (ClientHost, TokenComesFromTheVariableTheHostsFileOrTheOption)
{
    // The variable (inherited from the test process).
    EXPECT_EQ (run ("sync").exitCode, 0);

    // A wrong token is refused by the host: status 4, one line naming 401.
    const auto wrong = run ("hello", {{"QUORVAL_NATIVE_HOST_TOKEN", "not-it"}});
    EXPECT_EQ (wrong.exitCode, 4);
    EXPECT_TRUE (wrong.err.startsWith ("quorval: the host refused the request (HTTP 401: Quorval native-host "
                                       "authorization failed.)"))
        << wrong.err;
    // The first newline must be the last character, which means exactly one line. An empty text
    // would also satisfy this (-1 on both sides), so the check on how the text starts has to stay
    // beside it.
    EXPECT_EQ (wrong.err.indexOfChar ('\n'), wrong.err.length() - 1);

    // No token anywhere: refused before anything is sent.
    const Environment none{{"QUORVAL_NATIVE_HOST_TOKEN", std::nullopt},
                           {"LOCALAPPDATA", std::nullopt},
                           {"XDG_DATA_HOME", work.folder.getFullPathName().toStdString()}};
    // XDG_DATA_HOME already points at the work folder here, but the folder holds no token file
    // yet. The same environment is used again after the file is written, so the file alone makes
    // the difference.
    const auto missing = run ("hello", none);
    EXPECT_EQ (missing.exitCode, 4);
    EXPECT_TRUE (missing.err.contains ("no access token")) << missing.err;

    // The host's token file under XDG_DATA_HOME, as the host itself finds it.
    work.file ("Quorval Studios").createDirectory();
    // The line end after the token checks that the client trims what it reads; sent along, it
    // would make the token differ from the host's.
    work.file ("Quorval Studios/native-host-token.txt").replaceWithText (juce::String (testToken) + "\r\n");
    EXPECT_EQ (run ("hello", none).exitCode, 0);

    // --token-file wins over the variable.
    work.file ("token.txt").replaceWithText (testToken);
    EXPECT_EQ (run ("hello --token-file token.txt", {{"QUORVAL_NATIVE_HOST_TOKEN", "not-it"}}).exitCode, 0);
    // The inherited variable holds a valid token here, so status 4 shows that a named but missing
    // token file is an error and does not fall back to the variable.
    EXPECT_EQ (run ("hello --token-file nowhere.txt").exitCode, 4);
}

TEST_F (ClientHost, UsageMistakesAreStatusTwoAndSendNothing)
{
    // The empty line runs the client without arguments. The others are an unknown command, missing
    // or non-numeric arguments, a format other than VST3 or LV2, a block size of 0, two options
    // that contradict each other, and JSON that does not parse.
    for (const auto* line :
         {"", "frobnicate", "insert add t 0", "params t x", "insert add t 0 x --format AU",
          "render t --block 0 a b", "render t a b --tail 1 --no-tail", "raw host.hello {nope"})
    {
        SCOPED_TRACE (line);
        const auto r = run (line);
        EXPECT_EQ (r.exitCode, 2);
        EXPECT_TRUE (r.err.startsWith ("quorval: ")) << r.err;
        EXPECT_EQ (r.err.indexOfChar ('\n'), r.err.length() - 1) << r.err;
    }

    const auto help = run ("--help");
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.out.contains ("render TRACK IN OUT"));
}

// ---------------------------------------------------------------------------
// Host, catalogue, devices

TEST_F (ClientHost, HelloShowsTheHostAndJsonIsTheReply)
{
    const auto human = run ("hello");
    EXPECT_EQ (human.exitCode, 0) << human.err;
    EXPECT_TRUE (human.out.contains ("Quorval Native Host 0.3.0 (native)")) << human.out;
    EXPECT_TRUE (human.out.contains ("plug-ins     0"));

    const auto json = run ("hello --json");
    EXPECT_EQ (json.exitCode, 0);
    const auto reply = juce::JSON::parse (json.out);
    EXPECT_EQ ((bool)reply["ok"], true);
    EXPECT_EQ (reply["mode"].toString(), "native");
    EXPECT_EQ (reply["version"].toString(), "0.3.0");
}

// Runs the client's own scan against an empty catalogue, so this test derives from ClientHost;
// with ScannedHost the first listing would already hold plug-ins.
TEST_F (ClientHost, ScanFindsTheStandardFoldersAndPluginsListsThem)
{
    const auto empty = run ("plugins");
    EXPECT_EQ (empty.exitCode, 0);
    EXPECT_TRUE (empty.out.contains ("catalogue is empty; run quorval scan"));

    const auto scan = run ("scan");
    ASSERT_EQ (scan.exitCode, 0) << scan.err;
    // The first line counts the catalogue by format, as the table lists it.
    {
        // The expected sentence is built from the catalogue instead of a fixed count, so further
        // plug-ins in the scanned folders do not break it. Three VST3 plug-ins and no LV2 give "(3
        // VST3)"; with one LV2 it would be "(3 VST3, 1 LV2)".
        const auto catalogue = juce::JSON::parse (run ("plugins --json").out)["plugins"];
        int vst3 = 0, lv2 = 0;
        // The conditional picks which counter to raise, so whatever is not VST3 counts as LV2.
        for (int i = 0; i < catalogue.size(); ++i)
            (catalogue[i]["format"].toString() == "VST3" ? vst3 : lv2) += 1;
        ASSERT_GE (vst3, 3);
        const auto expected = "Scan done: " + juce::String (vst3 + lv2) +
                              " plug-ins in the host's catalogue (" + juce::String (vst3) + " VST3" +
                              (lv2 > 0 ? ", " + juce::String (lv2) + " LV2" : juce::String()) + ").";
        EXPECT_EQ (juce::StringArray::fromLines (scan.out)[0], expected) << scan.out;
    }
    for (const auto* name : {"QV Gain", "QV Offset", "Quorval Tune"})
        EXPECT_TRUE (scan.out.contains (name)) << scan.out;

    const auto list = run ("plugins");
    EXPECT_EQ (list.exitCode, 0);
    const auto lines = juce::StringArray::fromLines (list.out.trimEnd());
    EXPECT_TRUE (lines[0].startsWith ("NAME")) << list.out;
    EXPECT_TRUE (lines[0].contains ("MANUFACTURER") && lines[0].contains ("ID") &&
                 lines[0].contains ("PATH"));
    // The place of the heading fixes where the ids must begin in the rows below. This needs a
    // header with no earlier "ID" in it, and rows whose ids are all of the VST3 kind.
    const auto idColumn = lines[0].indexOf ("ID");
    for (int i = 1; i < lines.size(); ++i)
        EXPECT_TRUE (lines[i].substring (idColumn).startsWith ("VST3-")) << lines[i]; // aligned

    const auto json = juce::JSON::parse (run ("plugins --json").out);
    EXPECT_GE (json["plugins"].size(), 3);

    // The main error of a scan: the host refuses the token.
    EXPECT_EQ (run ("scan", {{"QUORVAL_NATIVE_HOST_TOKEN", "not-it"}}).exitCode, 4);
}

TEST_F (ClientHost, DevicesAndAnUnknownDevice)
{
    // Whether or not this machine has a device, a device type gets chosen.
    host.engine.startAudio();

    const auto devices = run ("devices");
    EXPECT_EQ (devices.exitCode, 0) << devices.err;
    // Both outcomes are accepted, because the machine running the tests may have no audio output.
    EXPECT_TRUE (devices.out.startsWith ("NAME") || devices.out.contains ("lists no audio output devices"))
        << devices.out;

    const auto select = run ("device \"No Such Device 123\"");
    EXPECT_EQ (select.exitCode, 1);
    EXPECT_TRUE (select.err.startsWith ("quorval: ")) << select.err;
    // The prefix "quorval: " has 9 characters and the line end is 1 more, so a length over 10
    // means the message says something.
    EXPECT_GT (select.err.length(), 10);
}

// ---------------------------------------------------------------------------
// Inserts

TEST_F (ScannedHost, InsertAddByNameOrIdAndItsErrors)
{
    // The catalogue spells it Quorval Tune, so this also shows that names match without regard to
    // capitals.
    const auto added = run ("insert add vocal 0 \"quorval tune\"");
    EXPECT_EQ (added.exitCode, 0) << added.err;
    EXPECT_TRUE (added.out.startsWith (
        "Inserted Quorval Tune by Quorval Studios at track vocal, slot 0 (insert vocal:0:"))
        << added.out;
    // Isolated unless asked otherwise: a worker of this host's for the insert, and none for the next one.
    EXPECT_TRUE (added.out.endsWith ("), in a process of its own.\n")) << added.out;
    EXPECT_EQ (workers().size(), 1);
    const auto inProcess = run ("insert add vocal 3 \"QV Offset\" --in-process");
    EXPECT_EQ (inProcess.exitCode, 0) << inProcess.err;
    EXPECT_TRUE (inProcess.out.endsWith ("), in the host's process.\n")) << inProcess.out;
    EXPECT_EQ (workers().size(), 1);

    // Looks up the id at run time, since its last part is not fixed here. The empty string
    // returned when QV Gain is absent fails the assertion that follows.
    const auto gainId = [&]
    {
        const auto plugins = juce::JSON::parse (run ("plugins --json").out)["plugins"];
        for (int i = 0; i < plugins.size(); ++i)
            if (plugins[i]["name"].toString() == "QV Gain")
                return plugins[i]["id"].toString();
        return juce::String();
    }();
    ASSERT_TRUE (gainId.startsWith ("VST3-QV Gain-")) << run ("plugins --json").out;
    // The id contains a space, so it has to be quoted like a name.
    const auto byId = run ("insert add vocal 1 \"" + gainId + "\" --json");
    EXPECT_EQ (byId.exitCode, 0) << byId.err;
    EXPECT_EQ (juce::JSON::parse (byId.out)["name"].toString(), "QV Gain");

    // Two VST3 builds share the name: both are listed, one a line, with where they are.
    const auto twin = run ("insert add vocal 2 \"QV Twin\"");
    EXPECT_EQ (twin.exitCode, 1);
    const auto twinLines = juce::StringArray::fromLines (twin.err.trimEnd());
    // One heading line and one line for each of the two builds.
    ASSERT_EQ (twinLines.size(), 3) << twin.err;
    EXPECT_TRUE (twinLines[0].startsWith ("quorval: \"QV Twin\" matches 2 plug-ins; give one of these ids"))
        << twin.err;
    for (const auto* bundle : {"QV Twin A.vst3", "QV Twin B.vst3"})
        EXPECT_TRUE (twin.err.contains ("  VST3-QV Twin-") && twin.err.contains (juce::String (bundle) + ")"))
            << twin.err;
    // Narrowing to LV2 leaves no candidate, since both twins are VST3; the command fails instead
    // of picking a build of the other format.
    EXPECT_EQ (run ("insert add vocal 2 \"QV Twin\" --format LV2").exitCode, 1);

    const auto unknown = run ("insert add vocal 2 Reverb");
    EXPECT_EQ (unknown.exitCode, 1);
    EXPECT_TRUE (unknown.err.contains ("no plug-in in the host's catalogue is called \"Reverb\""));

    // A slot that is a number but out of range gives status 1, while "one", which is no number, is
    // a usage mistake with status 2.
    const auto badSlot = run ("insert add vocal 8 \"QV Gain\"");
    EXPECT_EQ (badSlot.exitCode, 1);
    EXPECT_EQ (badSlot.err, "quorval: Invalid track or insert slot. Slots are 0 to 7.\n");

    EXPECT_EQ (run ("insert add vocal one \"QV Gain\"").exitCode, 2);
}

TEST_F (ScannedHost, RemoveBypassAndUnbypass)
{
    addInsert ("t", 3, "QV Gain");

    const auto bypass = run ("insert bypass t 3");
    EXPECT_EQ (bypass.exitCode, 0) << bypass.err;
    EXPECT_EQ (bypass.out, "Bypassed the insert at track t, slot 3.\n");
    // The reply's bypassed field is the state after the command, hence false after unbypass.
    EXPECT_EQ ((bool)juce::JSON::parse (run ("insert unbypass t 3 --json").out)["bypassed"], false);

    const auto remove = run ("insert remove t 3");
    EXPECT_EQ (remove.exitCode, 0);
    EXPECT_EQ (remove.out, "Removed the insert at track t, slot 3.\n");

    // The slot was emptied just above. Removing again and bypassing both give status 1 but
    // different messages, and the bypass message describes the whole track, which by now has
    // nothing in any slot.
    const auto again = run ("insert remove t 3");
    EXPECT_EQ (again.exitCode, 1);
    EXPECT_EQ (again.err, "quorval: there is no insert at track t, slot 3\n");

    const auto missing = run ("insert bypass t 3");
    EXPECT_EQ (missing.exitCode, 1);
    EXPECT_EQ (missing.err, "quorval: Insert not found. Track t has no inserts.\n");
    EXPECT_EQ (run ("insert unbypass t 3").exitCode, 1);
}

TEST_F (ScannedHost, SaysWhatHappenedAndWhatIsValid)
{
    // One command line with its expected status and texts. The texts are compared whole, so a
    // changed word or line end fails.
    struct Step
    {
        const char* line;
        int exitCode;
        const char* out; // stdout equals this, unless null
        const char* err; // stderr equals this, unless null
    };

    // The order matters, because the steps share one host: the second adds QV Gain, the third
    // replaces it with QV Offset, and the later messages about track v and its parameters describe
    // that QV Offset in slot 0. In "set v 0 Volume Loud" both name and value are wrong, and the
    // error is about the name.
    const Step steps[] = {
        {"inserts", 0, "No track has inserts.\n", ""},
        {"insert add v 0 \"QV Gain\"", 0, nullptr, ""},
        {"insert add v 0 \"QV Offset\"", 0, "Replaced QV Gain with QV Offset in v slot 0\n", ""},
        {"insert add v 8 \"QV Gain\"", 1, "", "quorval: Invalid track or insert slot. Slots are 0 to 7.\n"},
        {"params v 5", 1, "", "quorval: Insert not found. Track v has an insert in slot 0.\n"},
        {"params v 12", 1, "", "quorval: Insert not found. Slots are 0 to 7.\n"},
        {"insert bypass w 1", 1, "", "quorval: Insert not found. Track w has no inserts.\n"},
        {"set v 0 Volume 0.5", 1, "",
         "quorval: Plug-in parameter not found. Its parameters: Offset, Mix, Drive, Invert, Mode, Bypass.\n"},
        {"set v 0 Volume Loud", 1, "",
         "quorval: Plug-in parameter not found. Its parameters: Offset, Mix, Drive, Invert, Mode, Bypass.\n"},
        {"set v 0 Mode Multiply", 1, "", nullptr}, // the text is checked below
        {"inserts nobody", 0, "Track nobody has no inserts.\n", ""},
        {"--version", 0, "quorval 0.3.0 (client for Quorval Native Host's bridge)\n", ""},
        {"help frobnicate", 2, "", "quorval: \"frobnicate\" is not a command (see quorval help)\n"},
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.line);
        const auto r = run (step.line);
        EXPECT_EQ (r.exitCode, step.exitCode) << r.err;
        if (step.out != nullptr)
        {
            EXPECT_EQ (r.out, step.out);
        }
        if (step.err != nullptr)
        {
            EXPECT_EQ (r.err, step.err);
        }
    }

    EXPECT_TRUE (run ("set v 0 Mode Multiply")
                     .err.startsWith ("quorval: The plug-in does not take \"Multiply\" as a value of Mode."));

    // The list after the replacement, as a table and as the host's reply.
    const auto table = run ("inserts v");
    EXPECT_EQ (table.exitCode, 0) << table.err;
    EXPECT_TRUE (
        table.out.startsWith ("TRACK  SLOT  PLUG-IN    MANUFACTURER  BYPASSED  MIDI  LATENCY  TAIL\n"))
        << table.out;
    EXPECT_TRUE (table.out.contains ("v         0  QV Offset  Quorval Test  no        -           0   0 s"))
        << table.out;
    const auto listed = juce::JSON::parse (run ("inserts --json").out);
    ASSERT_EQ (listed["inserts"].size(), 1);
    EXPECT_EQ (listed["inserts"][0]["name"].toString(), "QV Offset");

    const auto help = run ("help");
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.out.contains ("  inserts [TRACK]\n")) << help.out;
    const auto helpSet = run ("help set");
    EXPECT_TRUE (helpSet.out.startsWith ("usage: quorval set TRACK SLOT PARAM VALUE\n")) << helpSet.out;
}

TEST_F (ScannedHost, RenderWarnsAboutAnEmptyTrackAndKeepsTheChainsTail)
{
    // 24000 frames at 48 kHz are half a second, written as 32-bit float so that the samples
    // survive the file exactly.
    const double rate = 48000;
    const auto signal = testSignal (1, 24000, rate);
    writeAudio (work.file ("in.wav"), signal, rate, 32);

    // "vocals" is deliberately not the track "vocal" used further down: a mistyped track name
    // renders an unprocessed copy, which succeeds with status 0, and the warning is the sign of
    // it.
    const auto empty = run ("render vocals in.wav same.wav");
    EXPECT_EQ (empty.exitCode, 0) << empty.err;
    EXPECT_EQ (empty.err,
               "quorval: warning: track vocals has no inserts, so same.wav will be the same as in.wav "
               "(quorval inserts lists every track's inserts)\n");
    expectSameSamples (signal, readAudio (work.file ("same.wav"))->samples);

    // Quorval Tune reports a tail of 0.08 s: appended by default, not with
    // --no-tail; --tail appends its own instead.
    addInsert ("vocal", 0, "Quorval Tune");
    // 0.08 * 48000 gives 3840 frames, so the default render has 27840 and the one with --tail 0.5
    // has 48000.
    const auto tail = juce::roundToInt (std::ceil (0.08 * rate));

    struct Case
    {
        const char* options;
        int frames;
    };

    const Case cases[] = {{"", signal.getNumSamples() + tail},
                          {"--no-tail", signal.getNumSamples()},
                          {"--tail 0.5", signal.getNumSamples() + 24000}, // replaces the reported tail
                          {"--tail 0", signal.getNumSamples()}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.options);
        // The cases write to one file name, so each render also has to replace the output of the
        // one before. The trim keeps the case without options from passing an empty argument.
        const auto r = run ((juce::String ("render vocal in.wav tuned.wav ") + c.options).trim());
        ASSERT_EQ (r.exitCode, 0) << r.err;
        EXPECT_EQ (r.err, "");
        const auto rendered = readAudio (work.file ("tuned.wav"));
        ASSERT_TRUE (rendered.has_value());
        EXPECT_EQ (rendered->samples.getNumSamples(), c.frames);
    }

    // The tail holds the end of the delayed, corrected signal, not silence.
    run ("render vocal in.wav tuned.wav");
    const auto rendered = readAudio (work.file ("tuned.wav"));
    ASSERT_TRUE (rendered.has_value());
    EXPECT_GT (rendered->samples.getMagnitude (0, signal.getNumSamples(), tail), 0.01f);
}

TEST_F (ClientHost, RenderRemovesTheChainsLatencyAndPlaysAutomation)
{
    // Scans its own two bundles, as QV Delay is not in the list that ScannedHost uses.
    host.scan ({"QV Delay", "QV Gain"});
    const double rate = 48000;
    const auto signal = testSignal (1, 3000, rate);
    writeAudio (work.file ("in.wav"), signal, rate, 32);

    // QV Delay delays by 100 frames and says so: OUT lines up with IN and
    // keeps its length; --keep-latency gives the delayed output as before.
    addInsert ("d", 0, "QV Delay");
    // With a block of 256 the 3000 frames end in a short block of 184, so latency removal is also
    // tried where the last block is not full.
    for (const auto& [options, shift] :
         {std::pair<const char*, int> ("", 0), std::pair<const char*, int> ("--keep-latency", 100)})
    {
        SCOPED_TRACE (options);
        const auto r =
            run ((juce::String ("render d in.wav out.wav --no-tail --block 256 ") + options).trim());
        ASSERT_EQ (r.exitCode, 0) << r.err;
        const auto rendered = readAudio (work.file ("out.wav"));
        ASSERT_TRUE (rendered.has_value());
        ASSERT_EQ (rendered->samples.getNumSamples(), signal.getNumSamples());

        // With shift 0 the output must equal the input frame by frame; with shift 100 the first
        // 100 frames are zero and frame 100 holds the input's frame 0. ASSERT_EQ stops at the
        // first wrong frame instead of printing thousands.
        for (int i = 0; i < signal.getNumSamples(); ++i)
            ASSERT_EQ (rendered->samples.getSample (0, i), i < shift ? 0.0f : signal.getSample (0, i - shift))
                << "frame " << i;
    }

    // Gain 1 (× 2) from 0.01 s, by name; 0.25 (× 0.5) from frame 1000 of
    // the second block, by index. Lines out of order are sorted.
    addInsert ("g", 0, "QV Gain");
    work.file ("gain.txt")
        .replaceWithText ("# seconds slot value parameter\n"
                          "0.0250 0 0.25 0\n"
                          "\n"
                          "0.01 0 1 Gain\n");
    const auto automated = run ("render g in.wav auto.wav --no-tail --block 512 --automation gain.txt");
    ASSERT_EQ (automated.exitCode, 0) << automated.err;
    const auto rendered = readAudio (work.file ("auto.wav"));
    ASSERT_TRUE (rendered.has_value());

    for (int i = 0; i < signal.getNumSamples(); ++i)
    {
        // 0.01 s is frame 480, inside the first block of 512, and 0.025 s is frame 1200, which is
        // 176 frames into the third block. A change applied only at block edges would fail here.
        // The plug-in's gain is twice its value: 1 gives 2 and 0.25 gives 0.5; before the first
        // change the insert is at its initial gain of 1.
        const auto gain = i < 480 ? 1.0f : i < 1200 ? 2.0f : 0.5f;
        ASSERT_NEAR (rendered->samples.getSample (0, i), signal.getSample (0, i) * gain, 1.0e-6f)
            << "frame " << i;
    }

    // A bad line or a parameter the insert lacks: no OUT, and why.
    work.file ("bad.txt").replaceWithText ("0 0 0.5 Gain\n0.1 9 0.5 Gain\n");
    // The first line is valid and the second is not, so the check also covers the line number in
    // the message. A faulty file is status 5; a parameter the insert does not have is status 1.
    const auto bad = run ("render g in.wav bad.wav --automation bad.txt");
    EXPECT_EQ (bad.exitCode, 5);
    EXPECT_TRUE (bad.err.endsWith ("bad.txt: line 2: SLOT must be a slot from 0 to 7, not \"9\"\n"))
        << bad.err;
    work.file ("unknown.txt").replaceWithText ("0 0 0.5 Volume\n");
    const auto unknown = run ("render g in.wav bad.wav --automation unknown.txt");
    EXPECT_EQ (unknown.exitCode, 1);
    EXPECT_TRUE (unknown.err.contains (
        "Invalid parameter change 0: the insert in slot 0 has no parameter \"Volume\"."))
        << unknown.err;
    // Checked after both refusals, since both renders named the same output.
    EXPECT_FALSE (work.file ("bad.wav").exists());
}

TEST_F (ClientHost, RenderMidiPlaysTheSongsNotesAtTheirTimesThroughTheTempoMap)
{
    host.scan ({"QV Sine Synth", "QV Tempo Probe"});
    addInsert ("keys", 0, "QV Sine Synth");

    // 480 ticks a quarter; 120 bpm, then 60 bpm from beat 2 (1 s in).
    // Notes: beat 1 (0.5 s) to beat 1.5 (0.75 s), and beat 3 (2 s) to beat
    // 3.5 (2.5 s, the last note-off).
    juce::MidiMessageSequence sequence;
    // Tempo events hold microseconds per quarter note: 500000 is 120 bpm and 1000000 is 60 bpm.
    // Tick 1440 is 2 beats at 0.5 s plus 1 beat at 1 s, so 2 s or frame 96000 at 48 kHz; tick 1680
    // is 2.5 s or frame 120000.
    sequence.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);
    sequence.addEvent (juce::MidiMessage::tempoMetaEvent (1000000), 960);
    sequence.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8)127), 480);
    sequence.addEvent (juce::MidiMessage::noteOff (1, 69), 720);
    sequence.addEvent (juce::MidiMessage::noteOn (1, 81, (juce::uint8)127), 1440);
    sequence.addEvent (juce::MidiMessage::noteOff (1, 81), 1680);
    juce::MidiFile file;
    file.setTicksPerQuarterNote (480);
    file.addTrack (sequence);
    {
        // The inner scope closes the stream, which writes out its buffer, before the client
        // process opens the file.
        juce::FileOutputStream stream (work.file ("song.mid"));
        ASSERT_TRUE (stream.openedOk());
        ASSERT_TRUE (file.writeTo (stream));
    }

    const auto r = run ("render keys played.wav --midi song.mid --rate 48000 --block 256");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto rendered = readAudio (work.file ("played.wav"));
    ASSERT_TRUE (rendered.has_value());
    EXPECT_EQ (rendered->sampleRate, 48000.0);
    EXPECT_EQ (rendered->samples.getNumChannels(), 2);
    // To the last note-off's frame and, as the synth reports no tail, on
    // until 0.1 s of silence (this synth stops dead at the note-off).
    EXPECT_EQ (rendered->samples.getNumSamples(), 120001 + 4800);
    EXPECT_LT (rendered->samples.getMagnitude (120001, 4800), 1.0e-4f);
    EXPECT_TRUE (r.out.contains ("with 0.1 s after the last note-off (until silent)")) << r.out;

    // Where sound starts and stops (a WAV of floats, as rendered).
    EXPECT_TRUE (rendered->floatingPoint);
    const auto& samples = rendered->samples;
    // sounding needs a single peak above 0.5 somewhere in the range of channel 0, while silent
    // needs each sample there to be exactly zero.
    const auto sounding = [&] (int from, int to) { return samples.getMagnitude (0, from, to - from) > 0.5f; };
    const auto silent = [&] (int from, int to) { return samples.getMagnitude (0, from, to - from) == 0.0f; };
    EXPECT_TRUE (silent (0, 24000));
    // A sine that begins at phase zero has 0 as its first sample, so the frame after the note-on
    // is tested.
    EXPECT_NE (samples.getSample (0, 24001), 0.0f) << "the first note starts at 0.5 s";
    EXPECT_TRUE (sounding (24000, 36000));
    // Without the tempo change, tick 1440 would fall at 1.5 s, frame 72000, which lies inside this
    // silent range.
    EXPECT_TRUE (silent (36000, 96000))
        << "the first note ends at 0.75 s; the second starts at 2 s, not 1.5 s";
    EXPECT_NE (samples.getSample (0, 96001), 0.0f);
    EXPECT_TRUE (sounding (96000, 120000));

    // --tail replaces the rule: 0 ends at the last note-off, 0.5 adds that much.
    for (const auto& [option, frames] : {std::pair<const char*, int> ("--tail 0", 120001),
                                         std::pair<const char*, int> ("--tail 0.5", 120001 + 24000),
                                         std::pair<const char*, int> ("--no-tail", 120001)})
    {
        SCOPED_TRACE (option);
        const auto tailed =
            run ("render keys tailed.wav --midi song.mid --rate 48000 --block 256 " + juce::String (option));
        ASSERT_EQ (tailed.exitCode, 0) << tailed.err;
        EXPECT_EQ (readAudio (work.file ("tailed.wav"))->samples.getNumSamples(), frames);
    }

    // A note that never ends keeps sounding: the render stops 30 s after the
    // last note-off and says so.
    {
        // Adds a note at tick 1200 (1.5 s) on channel 2, where nothing switches it off; the last
        // note-off stays at tick 1680. The low rate of 8000 Hz in the render below keeps its 30 s
        // tail small.
        juce::MidiMessageSequence hanging (sequence);
        hanging.addEvent (juce::MidiMessage::noteOn (2, 60, (juce::uint8)100), 1200);
        juce::MidiFile hangingFile;
        hangingFile.setTicksPerQuarterNote (480);
        hangingFile.addTrack (hanging);
        juce::FileOutputStream stream (work.file ("hanging.mid"));
        ASSERT_TRUE (stream.openedOk());
        ASSERT_TRUE (hangingFile.writeTo (stream));
    }
    const auto drone = run ("render keys drone.wav --midi hanging.mid --rate 8000 --block 4096");
    ASSERT_EQ (drone.exitCode, 0) << drone.err;
    EXPECT_TRUE (
        drone.out.contains ("with 30 s after the last note-off (the most it appends; still sounding)"))
        << drone.out;
    const auto droned = readAudio (work.file ("drone.wav"));
    ASSERT_TRUE (droned.has_value());
    // The last note-off at 2.5 s is frame 20000 at 8000 Hz; with that frame included and 240000
    // more, the file has 260001 frames.
    EXPECT_EQ (droned->samples.getNumSamples(), 20001 + 30 * 8000);
    EXPECT_GT (droned->samples.getMagnitude (0, droned->samples.getNumSamples() - 100, 100), 0.1f);

    // The song's tempo reaches the chain: the probe after the synth reads
    // 60 bpm at 2 s into the song.
    addInsert ("keys", 1, "QV Tempo Probe");
    ASSERT_EQ (run ("render keys probed.wav --midi song.mid --rate 48000 --block 256").exitCode, 0);
    const auto probed = readAudio (work.file ("probed.wav"));
    ASSERT_TRUE (probed.has_value());
    // The probe puts the tempo itself into the samples, and values such as 60 and 120 pass through
    // the file because it holds floats. Frame 96001 lies just past 2 s, after the change to 60
    // bpm, and frame 1 lies before it.
    EXPECT_NEAR (probed->samples.getSample (0, 96000 + 1), 60.0f, 1.0e-3f);
    EXPECT_NEAR (probed->samples.getSample (0, 0 + 1), 120.0f, 1.0e-3f);
}

// ---------------------------------------------------------------------------
// Parameters, state, editor, sync, raw

TEST_F (ScannedHost, ParamsTableAndSetByNumberOrShownValue)
{
    addInsert ("fx", 0, "QV Offset");

    const auto table = run ("params fx 0");
    EXPECT_EQ (table.exitCode, 0) << table.err;
    const auto lines = juce::StringArray::fromLines (table.out.trimEnd());
    EXPECT_TRUE (lines[0].startsWith ("INDEX  NAME")) << table.out;
    EXPECT_TRUE (table.out.contains ("Offset") && table.out.contains ("Mode") && table.out.contains ("Add"));

    // A number from 0 to 1 is taken as the normalised value, so it reads back as 0.25 whatever
    // unit the plug-in displays.
    const auto number = run ("set fx 0 Offset 0.25");
    EXPECT_EQ (number.exitCode, 0) << number.err;
    EXPECT_TRUE (number.out.startsWith ("Offset at track fx, slot 0 is now ")) << number.out;
    EXPECT_NEAR ((double)parameter ("fx", 0, "Offset")["value"], 0.25, 1e-6);

    // Name and value are both given in lower case; the host settles on the plug-in's own spelling,
    // Subtract.
    const auto shown = run ("set fx 0 mode subtract");
    EXPECT_EQ (shown.exitCode, 0) << shown.err;
    EXPECT_EQ (parameter ("fx", 0, "Mode")["display"].toString(), "Subtract");

    // Nothing shows "Sideways" or "loud": the parameters keep their values.
    const auto offset = (double)parameter ("fx", 0, "Offset")["value"];
    for (const auto* line : {"set fx 0 Mode Sideways", "set fx 0 Offset loud"})
    {
        SCOPED_TRACE (line);
        const auto refused = run (line);
        EXPECT_EQ (refused.exitCode, 1);
        EXPECT_TRUE (refused.err.startsWith ("quorval: The plug-in does not take \"")) << refused.err;
        EXPECT_EQ (parameter ("fx", 0, "Mode")["display"].toString(), "Subtract");
        EXPECT_EQ ((double)parameter ("fx", 0, "Offset")["value"], offset);
    }

    const auto unknown = run ("set fx 0 Colour 0.5");
    EXPECT_EQ (unknown.exitCode, 1);
    EXPECT_EQ (unknown.err,
               "quorval: Plug-in parameter not found. Its parameters: Offset, Mix, Drive, Invert, "
               "Mode, Bypass.\n");

    const auto empty = run ("params fx 5");
    EXPECT_EQ (empty.exitCode, 1);
    EXPECT_EQ (empty.err, "quorval: Insert not found. Track fx has an insert in slot 0.\n");
}

TEST_F (ScannedHost, SetSendsShownValuesAsTextAndShowsWhatTheHostSet)
{
    addInsert ("fx", 0, "QV Offset");

    // Drive runs from 0 to 10 dB; the host converts the text as the plug-in reads it.
    struct Case
    {
        const char* line;
        const char* parameter;
        double value;
        const char* out;
    };

    // On a range of 0 to 10 dB, "2.5 dB" becomes 0.25 and 7.5 becomes 0.75. The last row shows the
    // rule to keep in mind: a bare 0.5 lies within 0 to 1, so it means half the range, 5 dB, and
    // not 0.5 dB.
    const Case cases[] = {
        {"set fx 0 Drive \"2.5 dB\"", "Drive", 0.25, "Drive at track fx, slot 0 is now 2.5"},
        {"set fx 0 drive 7.5", "Drive", 0.75, "Drive at track fx, slot 0 is now 7.5"}, // not 0 to 1: text
        {"set fx 0 Invert On", "Invert", 1.0, "Invert at track fx, slot 0 is now On"},
        {"set fx 0 Drive 0.5", "Drive", 0.5, "Drive at track fx, slot 0 is now 5"}, // 0 to 1: normalised
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        const auto r = run (c.line);
        EXPECT_EQ (r.exitCode, 0) << r.err;
        EXPECT_TRUE (r.out.startsWith (c.out)) << r.out;
        EXPECT_NEAR ((double)parameter ("fx", 0, c.parameter)["value"], c.value, 1.0e-6);
    }

    // --json prints the host's answer: the value it set and the plug-in's text for it.
    const auto reply = juce::JSON::parse (run ("set fx 0 Drive \"10 dB\" --json").out);
    // Asserted because the loop below reads the properties through this pointer, which is null
    // when the output is not a JSON object.
    ASSERT_TRUE (reply.getDynamicObject() != nullptr);
    juce::StringArray keys;
    for (const auto& property : reply.getDynamicObject()->getProperties())
        keys.add (property.name.toString());
    // Fixes both the set of keys and their order, so a new field in the reply fails this line.
    EXPECT_EQ (keys.joinIntoString (","), "ok,parameter,value,display");
    EXPECT_EQ ((double)reply["value"], 1.0);
}

TEST_F (ScannedHost, StateSavesToAFileAndLoadsBack)
{
    addInsert ("s", 0, "QV Gain");
    ASSERT_EQ (run ("set s 0 Gain 0.8").exitCode, 0);

    const auto save = run ("state save s 0 gain-state.txt");
    EXPECT_EQ (save.exitCode, 0) << save.err;
    EXPECT_TRUE (work.file ("gain-state.txt").existsAsFile());
    EXPECT_TRUE (work.file ("gain-state.txt").loadFileAsString().trim().containsChar ('.'));

    // Moves the parameter away from the saved value; without this the check after loading would
    // pass even if loading did nothing.
    ASSERT_EQ (run ("set s 0 Gain 0.1").exitCode, 0);
    const auto load = run ("state load s 0 gain-state.txt");
    EXPECT_EQ (load.exitCode, 0) << load.err;
    EXPECT_NEAR ((double)parameter ("s", 0, "Gain")["value"], 0.8, 1e-6);

    const auto noInsert = run ("state save s 4 other.txt");
    EXPECT_EQ (noInsert.exitCode, 1);
    EXPECT_EQ (noInsert.err, "quorval: Insert not found. Track s has an insert in slot 0.\n");
    // A save that fails must not create the file. For loading, a missing file is status 5, unlike
    // the missing insert, which is status 1.
    EXPECT_FALSE (work.file ("other.txt").exists());

    const auto noFile = run ("state load s 0 missing.txt");
    EXPECT_EQ (noFile.exitCode, 5);
    EXPECT_TRUE (noFile.err.contains ("missing.txt: no such file"));
}

// Adds a plug-in with built-in programs and points the engine's preset folders at a temporary
// folder, so the listings do not depend on preset files installed on the machine.
class PresetHost : public ClientHost
{
protected:
    void SetUp() override
    {
        // A copy, because the shared list is const and the other fixtures scan it unchanged.
        auto bundles = scannedForTests;
        bundles.add ("QV Programs");
        host.scan (bundles);
        host.engine.setPresetFolders ({presetRoot.folder});
    }

    Folder presetRoot;
};

TEST_F (PresetHost, PresetsAreListedLoadedByIdOrNameExportedAndImported)
{
    // The same plug-in sits in slot 0 in its own process and in slot 1 in the host's, so presets
    // are exercised in both kinds of insert. Track g holds a different plug-in for the error about
    // a foreign preset.
    addInsert ("p", 0, "QV Programs");
    addInsert ("p", 1, "QV Programs", "--in-process");
    addInsert ("g", 0, "QV Gain");

    const auto list = run ("presets p 0");
    EXPECT_EQ (list.exitCode, 0) << list.err;
    EXPECT_EQ (list.out, "ID         NAME   CATEGORY  KIND\n"
                         "program:0  Full   -         program\n"
                         "program:1  Half   -         program\n"
                         "program:2  Quiet  -         program\n");

    struct Case
    {
        const char* preset;
        double level;
        const char* said;
    };

    // One preset is chosen by name and one by id. The order counts: slot 0 is left at Half, level
    // 0.5, which the export below and the last check of the test rely on.
    const Case cases[] = {
        {"Quiet", 0.25, "Loaded the preset Quiet (program:2) into the insert at track p, slot 0.\n"},
        {"program:1", 0.5, "Loaded the preset Half (program:1) into the insert at track p, slot 0.\n"}};

    for (const auto& c : cases)
    {
        const auto load = run (juce::String ("preset load p 0 ") + c.preset);
        EXPECT_EQ (load.exitCode, 0) << load.err;
        EXPECT_EQ (load.out, c.said);
        EXPECT_NEAR ((double)parameter ("p", 0, "Level")["value"], c.level, 1.0e-6);
    }

    // The state of slot 0 (Half) goes to slot 1 (Full) through a file.
    const auto exported = run ("preset export p 0 half.vstpreset");
    EXPECT_EQ (exported.exitCode, 0) << exported.err;
    // A .vstpreset file begins with the four characters VST3.
    EXPECT_EQ (work.file ("half.vstpreset").loadFileAsString().substring (0, 4), "VST3");
    const auto imported = run ("preset import p 1 half.vstpreset");
    EXPECT_EQ (imported.exitCode, 0) << imported.err;
    EXPECT_NEAR ((double)parameter ("p", 1, "Level")["value"], 0.5, 1.0e-6);

    // A file in the plug-in's preset folder is listed and loaded by name.
    const auto middle = presetRoot.file ("Quorval Test/QV Programs/Mid/Middle.vstpreset");
    ASSERT_TRUE (middle.getParentDirectory().createDirectory());
    ASSERT_TRUE (work.file ("half.vstpreset").copyFileTo (middle));
    EXPECT_TRUE (run ("presets p 1").out.contains ("file:Mid/Middle.vstpreset  Middle  Mid       file"));
    // Slot 1 already stands at 0.5 from the import, so it is set to Full first; otherwise loading
    // Middle would change nothing that the check could see.
    ASSERT_EQ (run ("preset load p 1 Full").exitCode, 0);
    EXPECT_EQ (run ("preset load p 1 Middle").exitCode, 0);
    EXPECT_NEAR ((double)parameter ("p", 1, "Level")["value"], 0.5, 1.0e-6);

    // Errors with a null text are checked by status alone. Presets and inserts that cannot be used
    // give 1, a missing file 5, and a malformed command 2.
    const struct
    {
        const char* line;
        int exitCode;
        const char* err;
    } errors[] = {
        {"preset load p 0 Loud", 1, "quorval: Preset not found.\n"},
        {"preset load p 5 Quiet", 1, "quorval: Insert not found. Track p has inserts in slots 0 and 1.\n"},
        {"preset import g 0 half.vstpreset", 1, "quorval: The preset is for another plug-in.\n"},
        {"preset import p 0 missing.vstpreset", 5, nullptr},
        {"preset frobnicate p 0", 2,
         "quorval: \"preset frobnicate p 0\" is not a command; preset takes load, export or import\n"},
        {"presets p", 2, nullptr},
    };

    for (const auto& e : errors)
    {
        const auto r = run (e.line);
        EXPECT_EQ (r.exitCode, e.exitCode) << e.line << ": " << r.err;
        if (e.err != nullptr)
        {
            EXPECT_EQ (r.err, e.err) << e.line;
        }
    }

    // Slot 0 still has the level of Half, so none of the refused commands above altered it.
    EXPECT_NEAR ((double)parameter ("p", 0, "Level")["value"], 0.5, 1.0e-6);
}

TEST_F (ScannedHost, EditorSyncAndRaw)
{
    // In the host's process, so that the host's own window list shows the editor.
    addInsert ("e", 0, "QV Gain", "--in-process");
    addInsert ("e", 1, "QV Offset");

    const auto editor = run ("editor e 0");
    EXPECT_EQ (editor.exitCode, 0) << editor.err;
    EXPECT_EQ (editor.out, "The host shows the editor of the insert at track e, slot 0.\n");
    // Waits for the window instead of looking once, because the list belongs to the host in this
    // process and the window may appear after the client has its answer.
    EXPECT_TRUE (pumpUntil ([&] { return host.engine.getEditorWindows().size() == 1; }, 10000));

    const auto noEditor = run ("editor e 1");
    EXPECT_EQ (noEditor.exitCode, 1);
    EXPECT_EQ (noEditor.err, "quorval: This plug-in does not provide its own custom window.\n");

    const auto sync = run ("sync");
    EXPECT_EQ (sync.exitCode, 0);
    EXPECT_EQ (sync.out, "Synchronized.\n");
    EXPECT_EQ ((bool)juce::JSON::parse (run ("sync --json").out)["synchronized"], true);

    // The JSON has no spaces, so words() leaves it as one argument, and its inner quotes stay
    // because the word begins with a brace.
    const auto raw = run ("raw insert.bypass {\"trackId\":\"e\",\"slot\":1,\"bypassed\":true}");
    EXPECT_EQ (raw.exitCode, 0) << raw.err;
    EXPECT_EQ ((bool)juce::JSON::parse (raw.out)["bypassed"], true);

    // For a raw command the host's reply goes to standard output even when it is a refusal, and
    // the error text also goes to standard error, so scripts can read either.
    const auto unknown = run ("raw host.goodbye");
    EXPECT_EQ (unknown.exitCode, 1);
    EXPECT_EQ (juce::JSON::parse (unknown.out)["error"].toString(),
               "Unsupported native-host command: host.goodbye");
    EXPECT_EQ (unknown.err, "quorval: Unsupported native-host command: host.goodbye\n");
}

// ---------------------------------------------------------------------------
// Render

TEST_F (ScannedHost, EmptyChainGivesIdenticalSamplesInTheSameFormat)
{
    struct Case
    {
        const char* file;
        int channels;
        int bits;
        double rate;
        const char* block;
    };

    const Case cases[] = {{"float.wav", 2, 32, 48000, "512"},
                          {"pcm16.wav", 1, 16, 44100, "333"},
                          {"pcm24.wav", 2, 24, 96000, "4096"},
                          {"pcm16.flac", 2, 16, 48000, "1000"},
                          {"pcm24.aiff", 1, 24, 22050, "64"}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        // 12345 frames are not a multiple of any block size in the table, so each render ends with
        // a short block: 57 frames with 64 or 4096, and 24 with 333.
        const auto signal = testSignal (c.channels, 12345, c.rate);
        const auto in = work.file (juce::String ("in-") + c.file);
        writeAudio (in, signal, c.rate, c.bits);
        // The comparison uses the samples read back from the input file, not the generated ones,
        // because writing 16 or 24 bits already rounds them.
        const auto original = readAudio (in);
        ASSERT_TRUE (original.has_value());

        const auto out = "out-" + juce::String (c.file);
        const auto r = run ("render empty " + in.getFileName() + " " + out + " --block " + c.block);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        EXPECT_TRUE (r.out.trimEnd()
                         .fromLastOccurrenceOf ("\n", false, false)
                         .contains (" frames/s, real-time factor "))
            << r.out;
        EXPECT_TRUE (r.out.contains ("rendering: 100%")) << r.out; // plain progress lines off a terminal

        const auto rendered = readAudio (work.file (out));
        ASSERT_TRUE (rendered.has_value());
        EXPECT_EQ (rendered->formatName, original->formatName);
        EXPECT_EQ (rendered->bitsPerSample, original->bitsPerSample);
        EXPECT_EQ (rendered->floatingPoint, original->floatingPoint);
        EXPECT_EQ (rendered->sampleRate, c.rate);
        expectSameSamples (original->samples, rendered->samples);
    }

    // Lists the whole folder, so a temporary file left behind by a render fails the test as well.
    EXPECT_EQ (filesIn (work.folder).joinIntoString (" "),
               "in-float.wav in-pcm16.flac in-pcm16.wav in-pcm24.aiff in-pcm24.wav "
               "out-float.wav out-pcm16.flac out-pcm16.wav out-pcm24.aiff out-pcm24.wav");
}

TEST_F (ScannedHost, ChainProcessesEveryBlockAndOggKeepsItsFormat)
{
    addInsert ("gain", 0, "QV Gain");
    ASSERT_EQ (run ("set gain 0 Gain 0.75").exitCode, 0); // x 1.5

    // The float file and a factor of 1.5 allow an exact comparison of the gain; the highest peak
    // is under 0.68.
    const auto signal = testSignal (2, 20000, 48000);
    writeAudio (work.file ("in.wav"), signal, 48000, 32);
    const auto r = run ("render gain in.wav out.wav --block 700 --json");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto summary = juce::JSON::parse (r.out);
    EXPECT_EQ ((int)summary["frames"], 20000);
    // 28 blocks of 700 cover 19600 frames, and a 29th carries the remaining 400.
    EXPECT_EQ ((int)summary["blocks"], 29);
    EXPECT_GT ((double)summary["realtimeFactor"], 0.0);
    expectSameSamples (signal, readAudio (work.file ("out.wav"))->samples, 1.5f);

    // Bypassed: the chain hands the samples back untouched.
    ASSERT_EQ (run ("insert bypass gain 0").exitCode, 0);
    ASSERT_EQ (run ("render gain in.wav bypassed.wav").exitCode, 0);
    expectSameSamples (signal, readAudio (work.file ("bypassed.wav"))->samples);

    // Ogg Vorbis is lossy, so samples are not compared; format and channel count must match, and
    // the length may differ by up to 1024 frames. The insert is still bypassed at this point.
    writeAudio (work.file ("in.ogg"), signal, 48000, 16, 6);
    const auto ogg = run ("render gain in.ogg out.ogg");
    ASSERT_EQ (ogg.exitCode, 0) << ogg.err;
    const auto rendered = readAudio (work.file ("out.ogg"));
    ASSERT_TRUE (rendered.has_value());
    EXPECT_EQ (rendered->formatName, readAudio (work.file ("in.ogg"))->formatName);
    EXPECT_EQ (rendered->samples.getNumChannels(), 2);
    EXPECT_NEAR (rendered->samples.getNumSamples(), 20000, 1024);
}

TEST_F (ScannedHost, BadFilesAreRefusedAndInIsNeverWritten)
{
    // 17 channels is one more than the limit named in the message.
    writeAudio (work.file ("wide.wav"), testSignal (17, 480, 48000), 48000, 16);
    const auto wide = run ("render t wide.wav out.wav");
    EXPECT_EQ (wide.exitCode, 5);
    EXPECT_EQ (wide.err, "quorval: wide.wav has 17 channels; render takes files of 1 to 16 channels only\n");
    EXPECT_FALSE (work.file ("out.wav").exists());

    writeAudio (work.file ("in.wav"), testSignal (1, 4800, 48000), 48000, 16);
    const auto before = work.file ("in.wav").loadFileAsString();
    // The input is spelled ./in.wav here, so the client has to recognise the same file behind a
    // different path text.
    const auto same = run ("render t in.wav ./in.wav");
    EXPECT_EQ (same.exitCode, 5);
    EXPECT_TRUE (same.err.contains ("never writes over its input"));
    EXPECT_EQ (work.file ("in.wav").loadFileAsString(), before);

    EXPECT_TRUE (run ("render t in.wav out.flac").err.contains ("OUT must end in .wav"));

    work.file ("notaudio.wav").replaceWithText ("hello");
    const auto notAudio = run ("render t notaudio.wav out.wav");
    EXPECT_EQ (notAudio.exitCode, 5);
    EXPECT_TRUE (notAudio.err.contains ("as WAV, AIFF, FLAC or Ogg Vorbis audio"));

    EXPECT_EQ (run ("render t nothere.wav out.wav").exitCode, 5);

    // Calls runClient directly because run() would pass the port of the host that is listening.
    const auto noHost = runClient (closedPort(), {"render", "t", "in.wav", "out.wav"}, {}, work.folder);
    EXPECT_EQ (noHost.exitCode, 3);
    EXPECT_TRUE (noHost.err.contains ("no Quorval Native Host is listening")) << noHost.err;

    // None of the refused renders left an output or a temporary file.
    EXPECT_EQ (filesIn (work.folder).joinIntoString (" "), "in.wav notaudio.wav wide.wav");
}

// Uses ClientProcess in place of run(), as the test has to act while the render is still going.
// The port is then passed as an option.
TEST_F (ScannedHost, InterruptedRenderLeavesNoOutput)
{
    // 40 s in blocks of 64 frames make 30000 blocks, which leaves time to interrupt the render
    // after it reports 20%.
    writeAudio (work.file ("long.wav"), testSignal (1, 48000 * 40, 48000), 48000, 16);
    work.file ("out.wav").replaceWithText ("an earlier render");

    ClientProcess render (
        {"render", "t", "long.wav", "out.wav", "--block", "64", "--port", juce::String (host.port())}, {},
        work.folder);
    // Waiting for progress makes sure the signal arrives in the middle of the render and not
    // during start-up.
    ASSERT_TRUE (pumpUntil ([&] { return render.outputSoFar().contains ("rendering: 20%"); }, 120000))
        << render.outputSoFar();
    render.sendSignal (SIGINT);
    const auto r = render.wait();

    // 130 is the shell's convention for an end by SIGINT, 128 plus signal number 2.
    EXPECT_EQ (r.exitCode, 130);
    EXPECT_EQ (r.err, "quorval: warning: track t has no inserts, so out.wav will be the same as long.wav "
                      "(quorval inserts lists every track's inserts)\n"
                      "quorval: interrupted; out.wav was not written\n");
    EXPECT_FALSE (r.out.contains ("rendering: 100%"));
    // The earlier file is intact, so an unfinished render must not touch OUT, and the folder
    // listing shows that no partial file stays behind.
    EXPECT_EQ (work.file ("out.wav").loadFileAsString(), "an earlier render");
    EXPECT_EQ (filesIn (work.folder).joinIntoString (" "), "long.wav out.wav");
}

TEST_F (ScannedHost, BlockFailingHalfWayLeavesNoOutput)
{
    addInsert ("t", 1, "QV Thrower");
    // Bypassed at first so that the render can start and get to 20%; switched on again later, the
    // plug-in makes a block in the middle fail.
    ASSERT_EQ (run ("insert bypass t 1").exitCode, 0);
    // 60 s in blocks of 128 frames make 22500 blocks, so there is still plenty to render when the
    // other client's command arrives.
    writeAudio (work.file ("long.wav"), testSignal (2, 48000 * 60, 48000), 48000, 24);

    ClientProcess render (
        {"render", "t", "long.wav", "out.wav", "--block", "128", "--port", juce::String (host.port())}, {},
        work.folder);
    ASSERT_TRUE (pumpUntil ([&] { return render.outputSoFar().contains ("rendering: 20%"); }, 120000));

    // Another client switches the failing plug-in on in the middle.
    EXPECT_EQ (run ("insert unbypass t 1").exitCode, 0);
    const auto r = render.wait();

    EXPECT_EQ (r.exitCode, 1);
    EXPECT_TRUE (r.err.startsWith ("quorval: block ")) << r.err;
    EXPECT_TRUE (r.err.contains ("fixture failure")) << r.err;
    EXPECT_TRUE (r.err.endsWith ("out.wav was not written\n")) << r.err;
    EXPECT_EQ (filesIn (work.folder).joinIntoString (" "), "long.wav");
}

TEST_F (ScannedHost, QuorvalTuneCorrectsADetunedMelodyAndThePlotShowsIt)
{
    // A voice-like melody, each note detuned: C3 +35, E3 -40, G3 +30, A3 -35 cents.
    const double rate = 48000;
    // MIDI note numbers with the detuning as a fraction: 48 is C3, so 48.35 is 35 cents sharp, and
    // 51.60 is E3 (52) less 40 cents.
    const double notes[] = {48.35, 51.60, 55.30, 56.65};
    const double noteSeconds = 0.6;
    const int noteFrames = (int)(noteSeconds * rate);
    juce::AudioBuffer<float> melody (1, noteFrames * 4);
    double phase = 0;
    for (int n = 0; n < 4; ++n)
        for (int i = 0; i < noteFrames; ++i)
        {
            // The phase is accumulated instead of computed from the time, so the wave has no jump
            // where one note passes into the next. The four harmonics add up to at most 0.78,
            // below full scale.
            phase += 2.0 * juce::MathConstants<double>::pi * quorval::noteToFrequency (notes[n]) / rate;
            const double v = 0.3 * std::sin (phase) + 0.25 * std::sin (2 * phase + 1) +
                             0.15 * std::sin (3 * phase + 2) + 0.08 * std::sin (4 * phase + 3);
            melody.setSample (0, n * noteFrames + i, (float)v);
        }
    writeAudio (work.file ("melody.wav"), melody, rate, 32);

    addInsert ("vocal", 0, "Quorval Tune");
    // The numeric values are 0 or 1 and so count as normalised. The 15-cent limit on the output
    // further down depends on these settings.
    for (const auto* line : {"set vocal 0 Key C", "set vocal 0 Scale Major", "set vocal 0 \"Retune Speed\" 0",
                             "set vocal 0 Humanize 0", "set vocal 0 \"Natural Vibrato\" 0",
                             "set vocal 0 Correction 1", "set vocal 0 Mix 1"})
        ASSERT_EQ (run (line).exitCode, 0) << line;
    EXPECT_EQ (parameter ("vocal", 0, "Scale")["display"].toString(), "Major");

    const auto r = run ("render vocal melody.wav tuned.wav --plot pitch.png");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (r.err, ""); // no leaked fonts or caches from drawing the plot
    EXPECT_TRUE (r.out.contains ("Pitch plot (lines: C Major)")) << r.out;

    // Deviation from the nearest C-major note, in cents, at the middle of each note.
    const auto majorNotes = quorval::scaleNoteLines (0, *quorval::scaleDegrees ("Major"), 40, 70);
    const auto centsOff = [&] (double hz)
    {
        const auto note = quorval::frequencyToNote (hz);
        // Keeps the signed distance to the closest line, starting from a value that any line
        // beats. For 51.60 the closest C-major note is 52, so the result is -40 cents.
        double best = 1.0e9;
        for (const auto& line : majorNotes)
            if (std::abs (note - line.note) < std::abs (best))
                best = note - line.note;
        return 100.0 * best;
    };

    const auto output = readAudio (work.file ("tuned.wav"));
    ASSERT_TRUE (output.has_value());
    std::vector<float> in (melody.getReadPointer (0), melody.getReadPointer (0) + melody.getNumSamples());
    std::vector<float> out (output->samples.getReadPointer (0),
                            output->samples.getReadPointer (0) + output->samples.getNumSamples());
    const auto inTrack = quorval::trackPitch (in, rate);
    const auto outTrack = quorval::trackPitch (out, rate);

    for (int n = 0; n < 4; ++n)
    {
        SCOPED_TRACE ("note " + juce::String (n));
        std::vector<double> inCents, outCents;
        for (size_t k = 0; k < inTrack.size(); ++k)
        {
            // Time within note n. Only 0.2 s to 0.48 s of each 0.6 s note is used, so the change
            // of note and the correction settling in do not enter the medians.
            const auto t = inTrack[k].seconds - n * noteSeconds;
            if (t < 0.2 || t > noteSeconds - 0.12)
                continue;
            if (inTrack[k].hz > 0)
                inCents.push_back (centsOff (inTrack[k].hz));
            // Both signals have the same rate, so point k is the same moment in both tracks. A
            // point without a pitch has 0 Hz and is skipped; the bounds test covers tracks of
            // different length.
            if (k < outTrack.size() && outTrack[k].hz > 0)
                outCents.push_back (centsOff (outTrack[k].hz));
        }
        ASSERT_GT (inCents.size(), 10u);
        ASSERT_GT (outCents.size(), 10u);
        // The median ignores a few stray pitch readings that would pull a mean away. nth_element
        // orders just enough to place the middle value.
        std::nth_element (inCents.begin(), inCents.begin() + (long)inCents.size() / 2, inCents.end());
        std::nth_element (outCents.begin(), outCents.begin() + (long)outCents.size() / 2, outCents.end());
        const auto inMedian = inCents[inCents.size() / 2];
        const auto outMedian = outCents[outCents.size() / 2];

        // Checks the tracker on the known input first: 48.35 must read as +35 cents. Rounding to
        // the nearest semitone gives the expected value because all four of those semitones belong
        // to C major.
        EXPECT_NEAR (inMedian, (notes[n] - std::round (notes[n])) * 100.0, 3.0);
        EXPECT_LT (std::abs (outMedian), 15.0)
            << "in " << inMedian << " cents, out " << outMedian << " cents";
    }

    // The plot: the output's points sit on C-major lines, the input's beside them.
    juce::PNGImageFormat png;
    juce::FileInputStream stream (work.file ("pitch.png"));
    const auto image = png.decodeImage (stream);
    ASSERT_TRUE (image.isValid());

    // Copies, because reducing the rate changes the vector it is given and returns the new rate.
    auto plotIn = in, plotOut = out;
    const auto reducedIn = quorval::reduceRateForPitch (plotIn, rate);
    const auto reducedOut = quorval::reduceRateForPitch (plotOut, rate);
    // Rebuilds the layout from the same audio so that pixel rows can be turned back into notes.
    // The width check below catches a layout that differs from the one the client drew.
    const auto geometry =
        quorval::makePlotGeometry (quorval::trackPitch (plotIn, reducedIn),
                                   quorval::trackPitch (plotOut, reducedOut), melody.getNumSamples() / rate);
    ASSERT_EQ (image.getWidth(), geometry.width);

    // Share of pixels in exactly this colour that lie within 0.15 of a semitone, 15 cents, of a
    // C-major line. Columns in the left and right margins are left out. It returns -1 when the
    // colour does not occur at all.
    const auto shareOnLines = [&] (juce::Colour colour)
    {
        int onLine = 0, all = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = geometry.left; x < geometry.width - geometry.right; ++x)
                if (image.getPixelAt (x, y) == colour)
                {
                    ++all;
                    const auto note = geometry.noteForY ((float)y);
                    bool near = false;
                    for (const auto& line : majorNotes)
                        near = near || std::abs (note - line.note) < 0.15;
                    onLine += near ? 1 : 0;
                }
        return all > 0 ? (double)onLine / all : -1.0;
    };

    EXPECT_GT (shareOnLines (quorval::plotOutputColour), 0.7);
    // The input is 30 to 40 cents off, outside the 15-cent band, so few of its pixels may count.
    // An undrawn curve would give -1 and pass this line, which is why the next one demands at
    // least 0.
    EXPECT_LT (shareOnLines (quorval::plotInputColour), 0.3);
    EXPECT_GE (shareOnLines (quorval::plotInputColour), 0.0); // drawn at all
}

// ---------------------------------------------------------------------------
// The documents' commands, as written

class DocumentedSession : public ClientHost
{
protected:
    // Runs the section's quorval lines, its python3 tools/ lines and the
    // installed melody tool (in the work folder), in order; the rest
    // (building, starting the host, viewers) this host stands in for. Fails
    // at the first line that fails.
    void runSection (const juce::String& document, const juce::String& heading)
    {
        const auto commands = commandsOf (document, heading);
        // Without this a renamed heading or a moved document would leave nothing to run, and the
        // test would pass on an empty list.
        ASSERT_FALSE (commands.isEmpty()) << document << " has no commands under " << heading;

        for (const auto& command : commands)
        {
            SCOPED_TRACE (command);
            if (command.startsWith ("quorval "))
            {
                const auto r = run (command.fromFirstOccurrenceOf ("quorval ", false, false));
                // Stored under the full command line before the status is checked. The tests look
                // outputs up by that exact text, so an edited example in a document needs the same
                // edit there.
                outputs.set (command, r.out);
                ASSERT_EQ (r.exitCode, 0) << r.err << r.out;
            }
            else if (command.startsWith ("python3 tools/") || command.startsWith (installedMelodyTool))
            {
                auto args = words (command);
                // The installed melody tool is the checkout's script.
                if (args[0] == installedMelodyTool)
                {
                    // Puts the script in place of the tool's name and python3 in front, so the
                    // command has the same shape as a python3 tools/ line and the steps below suit
                    // both.
                    args.set (0, "tools/quorval/make-detuned-melody.py");
                    args.insert (0, "python3");
                }
                // The script comes from the source tree and the files go to the work folder, both
                // as absolute paths, because the child starts in the test's own directory. Each
                // later argument without a leading dash is treated as a file name, so an option
                // followed by a plain value would have that value turned into a path.
                args.set (1, juce::File (QUORVAL_SOURCE_DIR).getChildFile (args[1]).getFullPathName());
                for (int i = 2; i < args.size(); ++i)
                    if (!args[i].startsWith ("-"))
                        args.set (i, work.file (args[i]).getFullPathName());
                juce::ChildProcess python;
                ASSERT_TRUE (python.start (args));
                // Reads until the process closes its output, so it cannot stall on a full pipe,
                // and only then asks for the exit code.
                const auto printed = python.readAllProcessOutput();
                ASSERT_EQ (python.getExitCode(), 0u) << printed;
            }
        }
    }

    juce::StringPairArray outputs; // each quorval line's standard output
    static constexpr const char* installedMelodyTool = "quorval-make-detuned-melody";
};

TEST_F (DocumentedSession, TheReadmesFirstSessionRunsWithBothBuildsOfQuorvalTuneInstalled)
{
    // As the README's install leaves them: the VST3 build in ~/.vst3 (from the
    // fixture), the LV2 build in ~/.lv2.
    ASSERT_TRUE (tuneLv2Bundle().isDirectory()) << "the LV2 build of Quorval Tune is not built";
    host.installInHome (tuneLv2Bundle());

    runSection ("README.md", "## A first session");
    // An ASSERT inside runSection returns from that method alone, so the test itself has to stop
    // here.
    if (HasFatalFailure())
        return;
    // A missing key reads as empty text; asserting the key first tells a changed README line apart
    // from a command that printed nothing.
    ASSERT_TRUE (outputs.containsKey ("quorval insert add vocal 0 \"Quorval Tune\""));

    // Both builds were there to choose from.
    juce::StringArray tuneFormats;
    const auto catalogue = juce::JSON::parse (run ("plugins --json").out)["plugins"];
    for (int i = 0; i < catalogue.size(); ++i)
        if (catalogue[i]["name"].toString() == "Quorval Tune")
            tuneFormats.add (catalogue[i]["format"].toString());
    // Sorted so that the check does not depend on the order in which the catalogue lists the two
    // builds.
    tuneFormats.sort (false);
    EXPECT_EQ (tuneFormats.joinIntoString (" "), "LV2 VST3");

    EXPECT_TRUE (outputs["quorval scan"].contains ("Quorval Tune"));
    // The display is cut at the first dot, so 0 matches whether the plug-in shows "0" or "0.0"
    // with a unit; texts without a dot, such as D, stay whole.
    for (const auto& [name, shown] : {std::pair<const char*, const char*> ("Key", "D"),
                                      {"Scale", "Minor"},
                                      {"Humanize", "0"},
                                      {"Natural Vibrato", "0"}})
        EXPECT_EQ (
            parameter ("vocal", 0, name)["display"].toString().upToFirstOccurrenceOf (".", false, false),
            shown)
            << name;
    EXPECT_NEAR ((double)parameter ("vocal", 0, "Retune Speed")["value"], 0.1, 1.0e-6);

    const juce::String render = "quorval render vocal phrase.wav phrase-tuned.wav --plot phrase-pitch.png";
    ASSERT_TRUE (outputs.containsKey (render));
    EXPECT_TRUE (outputs[render].contains ("Pitch plot (lines: D Minor)")) << outputs[render];
    EXPECT_TRUE (readAudio (work.file ("phrase-tuned.wav")).has_value());
    juce::FileInputStream png (work.file ("phrase-pitch.png"));
    EXPECT_TRUE (juce::PNGImageFormat().decodeImage (png).isValid());
}

TEST_F (DocumentedSession, TheCommandLineDocumentsExamplesRunAsWritten)
{
    // The examples' track holds Quorval Tune in both formats, as installed.
    ASSERT_TRUE (tuneLv2Bundle().isDirectory()) << "the LV2 build of Quorval Tune is not built";
    host.installInHome (tuneLv2Bundle());
    // The examples expect a phrase.wav to be there already, so the test supplies one of 24000
    // frames, half a second.
    juce::AudioBuffer<float> phrase = testSignal (1, 24000, 48000);
    writeAudio (work.file ("phrase.wav"), phrase, 48000, 24);

    runSection ("docs/cli.md", "## Examples");
    if (HasFatalFailure())
        return;

    // What the examples say they do.
    EXPECT_TRUE (outputs["quorval insert add vocal 1 \"Quorval Tune\" --format LV2 --in-process"].endsWith (
        "in the host's process.\n"));
    EXPECT_EQ (parameter ("vocal", 0, "Key")["display"].toString(), "D");
    EXPECT_EQ (parameter ("vocal", 0, "Scale")["display"].toString(), "Minor");
    // The display is text that may carry a unit; getDoubleValue reads the number at its start.
    EXPECT_EQ (parameter ("vocal", 0, "Retune Speed")["display"].toString().getDoubleValue(), 20.0);
    EXPECT_EQ ((double)parameter ("vocal", 0, "Mix")["value"], 1.0);
    EXPECT_TRUE (outputs["quorval params vocal 0"].contains ("Retune Speed"));
    const auto tuned = readAudio (work.file ("phrase-tuned.wav"));
    ASSERT_TRUE (tuned.has_value());
    // Half a second of tail at 48 kHz adds 24000 frames to the 24000 of the input.
    EXPECT_EQ (tuned->samples.getNumSamples(), 24000 + 24000); // --tail 0.5
}
