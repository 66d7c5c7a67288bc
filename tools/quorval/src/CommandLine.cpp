/*
 * Turns the words typed after the program name into an Invocation, and writes the help and version
 * texts. One table of commands drives both: parseCommandLine finds a command by its words and
 * derives from its argument names how many arguments it takes, and the help functions print the
 * same rows. Parsing has two stages: options are first separated from plain words, with
 * applyValueOption checking the values, then the words are matched against the table. The first
 * error ends the parse, and the caller has to look at the error field before it uses the
 * arguments.
 */
#include "CommandLine.h"

#include "SongTimeline.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace quorval
{
namespace
{
// The two name lists are split at spaces when a line is parsed, so neither a command word nor an
// argument name can contain one. Names that do not start with "[" set the least number of
// arguments and all names together the greatest: "COMMAND [JSON-PAYLOAD]" allows 1 or 2, an empty
// list allows none.
struct CommandRow
{
    Subcommand subcommand;
    const char* words;     // the words that name it, space-separated
    const char* arguments; // its argument names, space-separated; "[X]" is optional
    const char* summary;   // what it does, for quorval help COMMAND
};

// Rows appear in the help texts in this order. Matching does not depend on it, because the row
// with the most matching words wins, as long as no two rows share the same words. A new Subcommand
// needs a row here to be reachable and a case in CommandRunner::run to do anything.
const CommandRow commandRows[] = {
    {Subcommand::hello, "hello", "", "Shows the host's version, audio device, sample rate and block size."},
    {Subcommand::scan, "scan", "",
     "Scans the VST3 folders (and, on Linux, the LV2 folders) and lists the host's catalogue."},
    {Subcommand::plugins, "plugins", "", "Lists the host's plug-in catalogue (names, makers, ids)."},
    {Subcommand::devices, "devices", "", "Lists the audio output devices the host can use."},
    {Subcommand::device, "device", "NAME", "Makes the host use the named audio output device."},
    {Subcommand::inserts, "inserts", "[TRACK]",
     "Lists the inserts of TRACK, or of every track: slot, plug-in, bypass, latency and tail."},
    {Subcommand::insertAdd, "insert add", "TRACK SLOT PLUGIN",
     "Puts PLUGIN (a catalogue id or a name) into SLOT (0 to 7) of TRACK, in a process of its own "
     "(--in-process or --isolation none: in the host's). Of a name shared by builds of several formats "
     "the VST3 one is taken; --format VST3 or --format LV2 chooses. An insert already in that slot is "
     "replaced, losing its settings; the client says so."},
    {Subcommand::insertRemove, "insert remove", "TRACK SLOT", "Removes the insert in SLOT of TRACK."},
    {Subcommand::insertBypass, "insert bypass", "TRACK SLOT",
     "Bypasses the insert in SLOT of TRACK: audio passes it unchanged."},
    {Subcommand::insertUnbypass, "insert unbypass", "TRACK SLOT",
     "Lets a bypassed insert process audio again."},
    {Subcommand::params, "params", "TRACK SLOT", "Lists the parameters of an insert with their values."},
    {Subcommand::set, "set", "TRACK SLOT PARAM VALUE",
     "Sets a parameter (index or name) to a normalised VALUE from 0 to 1; any other VALUE is the "
     "value as the plug-in shows it (\"D\", \"Minor\", \"-18 dB\") and the host converts it."},
    {Subcommand::stateSave, "state save", "TRACK SLOT FILE", "Saves an insert's complete state to FILE."},
    {Subcommand::stateLoad, "state load", "TRACK SLOT FILE", "Restores an insert's state from FILE."},
    {Subcommand::presets, "presets", "TRACK SLOT",
     "Lists an insert's presets: the plug-in's own programs and, for a VST3, the .vstpreset files in "
     "its preset folders, with the id each one is loaded by."},
    {Subcommand::presetLoad, "preset load", "TRACK SLOT PRESET",
     "Sets the insert to a preset, named by its id (\"program:2\", \"file:Bass/Fat.vstpreset\") or its "
     "exact name."},
    {Subcommand::presetExport, "preset export", "TRACK SLOT FILE",
     "Writes the insert's state to FILE as a .vstpreset file (VST3 plug-ins)."},
    {Subcommand::presetImport, "preset import", "TRACK SLOT FILE",
     "Gives the insert the .vstpreset FILE, one exported before or one a user has (VST3 plug-ins)."},
    {Subcommand::editor, "editor", "TRACK SLOT",
     "Opens the plug-in's own window on the host's display (not available on a host without one)."},
    {Subcommand::sync, "sync", "", "Sends the transport handshake."},
    {Subcommand::raw, "raw", "COMMAND [JSON-PAYLOAD]", "Sends any bridge command and prints the reply."},
    {Subcommand::render, "render", "TRACK IN OUT",
     "Sends IN through TRACK's chain and writes OUT in IN's format. The chain's reported tail is "
     "appended (--tail SECONDS appends that instead, --no-tail keeps IN's length); a track without "
     "inserts gives a warning, as OUT then equals IN. With --midi FILE.mid (quorval render TRACK OUT "
     "--midi FILE.mid) the file's notes and tempo play the chain instead of IN; where the chain reports "
     "no tail, rendering goes on after the last note-off until 0.1 s of silence (at most 30 s more). "
     "--bpm and --time-signature give the chain a tempo. The chain's latency is removed from OUT's "
     "start (--keep-latency keeps it); --automation FILE changes parameters at times of the input."},
    {Subcommand::help, "help", "[COMMAND]", "Shows every command, or what one command does."},
};

// Shared by --in-process and --isolation. isolationGiven tells the default "process" apart from
// one the user typed: --in-process alone turns the default into "none" without complaint, while
// --isolation process followed by --in-process is an error in either order. Giving the same choice
// twice is fine.
void setIsolation (const juce::String& isolation, Options& options, juce::String& error)
{
    if (options.isolationGiven && options.isolation != isolation)
        error = "--in-process and --isolation process contradict each other";
    options.isolation = isolation;
    options.isolationGiven = true;
}

// Options that take a value, and what they set.
bool applyValueOption (const juce::String& name, const juce::String& value, Options& options,
                       juce::String& error)
{
    // A bad value is reported through error and the name still counts as handled; false comes back
    // only for a name without a branch. parseCommandLine does not look at the result, so each name
    // in its valueOptions list needs a branch here, or its value would be dropped silently.
    if (name == "--port")
    {
        const auto port = parseInteger (value);
        // The empty result has to be tested before *port is read. "--port=" and "80a" yield no
        // number and get the same message as 70000, which is a number but out of range.
        if (!port || *port < 1 || *port > 65535)
            error = "--port takes a TCP port from 1 to 65535, not \"" + value + "\"";
        else
            options.port = *port;
    }
    else if (name == "--token-file")
    {
        if (value.isEmpty())
            error = "--token-file takes a file name";
        options.tokenFile = value;
    }
    else if (name == "--block")
    {
        const auto frames = parseInteger (value);
        if (!frames || *frames < 1 || *frames > maxBlockFrames)
            error = "--block takes a number of frames from 1 to " + juce::String (maxBlockFrames) +
                    ", not \"" + value + "\"";
        else
            options.blockFrames = *frames;
    }
    else if (name == "--rate")
    {
        // Zero is accepted and stays distinct from a missing --rate: the optional then holds 0.0
        // instead of nothing.
        const auto rate = parseNumber (value);
        if (!rate || *rate < 0.0 || *rate > 1.0e6)
            error = "--rate takes a sample rate in Hz (0 for the host's device rate), not \"" + value + "\"";
        else
            options.sampleRate = *rate;
    }
    else if (name == "--plot")
    {
        if (value.isEmpty())
            error = "--plot takes a file name";
        options.plotFile = value;
    }
    else if (name == "--automation")
    {
        if (value.isEmpty())
            error = "--automation takes a file of parameter changes";
        options.automationFile = value;
    }
    else if (name == "--midi")
    {
        if (value.isEmpty())
            error = "--midi takes a MIDI file";
        options.midiFile = value;
    }
    else if (name == "--bpm")
    {
        const auto bpm = parseNumber (value);
        if (!bpm || *bpm < 1.0 || *bpm > 999.0)
            error = "--bpm takes a tempo from 1 to 999, not \"" + value + "\"";
        else
            options.bpm = *bpm;
    }
    else if (name == "--time-signature")
    {
        // Stored before it is checked, since the parsed result is itself the test: a malformed
        // value leaves the optional empty and the error ends the parse.
        options.timeSignature = parseTimeSignature (value);
        if (!options.timeSignature)
            error = "--time-signature takes N/D (N from 1 to 64, D a power of two up to 64), not \"" + value +
                    "\"";
    }
    else if (name == "--tail")
    {
        // "--tail 0" stores 0.0, so the option counts as given and still clashes with --no-tail
        // later on.
        const auto seconds = parseNumber (value);
        if (!seconds || *seconds < 0.0 || *seconds > 3600.0)
            error = "--tail takes a number of seconds from 0 to 3600, not \"" + value + "\"";
        else
            options.tailSeconds = *seconds;
    }
    else if (name == "--format")
    {
        // Any letter case is taken, but the upper-case form is stored: "vst3" becomes "VST3".
        if (value.equalsIgnoreCase ("VST3") || value.equalsIgnoreCase ("LV2"))
            options.format = value.toUpperCase();
        else
            error = "--format takes VST3 or LV2, not \"" + value + "\"";
    }
    else if (name == "--isolation")
    {
        // Compared with exact case, unlike --format. A valid word goes through setIsolation so
        // that a clash with an earlier --in-process is noticed.
        if (value != "process" && value != "none")
            error = "--isolation takes process or none, not \"" + value + "\"";
        else
            setIsolation (value, options, error);
    }
    else if (name == "--key")
        options.key = value;
    else if (name == "--scale")
        options.scale = value;
    else
        return false;

    return true;
}

// The space is added only when there are arguments, giving "quorval scan" and "quorval device
// NAME" without a trailing blank. usageText cuts the leading "quorval " off again, so the prefix
// must stay the same in both places.
juce::String describeUsage (const CommandRow& row)
{
    return juce::String ("quorval ") + row.words + (juce::String (row.arguments).isEmpty() ? "" : " ") +
           row.arguments;
}
} // namespace

std::optional<int> parseInteger (const juce::String& text)
{
    const auto t = text.toStdString();
    // Eleven characters are a sign and ten digits, the longest text a 32-bit number can need. The
    // limit also keeps strtoll below far from its own overflow, whose clamped result would need a
    // separate check. Leading zeros count towards the length.
    if (t.empty() || t.size() > 11)
        return std::nullopt;

    size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    // A lone "+" or "-" has no digits; strtoll would turn it into 0.
    if (i == t.size())
        return std::nullopt;

    for (size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9')
            return std::nullopt;

    const auto value = std::strtoll (t.c_str(), nullptr, 10);
    // The range is symmetric, so 2147483647 and -2147483647 pass while -2147483648 is refused. Ten
    // digits can still exceed it, as 9999999999 does, which is why the cast below needs this test.
    if (value < -2147483647LL || value > 2147483647LL)
        return std::nullopt;

    return (int)value;
}

std::optional<double> parseNumber (const juce::String& text)
{
    const auto t = text.toStdString();
    // strtod skips leading white space by itself, so " 5" must be refused before the call;
    // trailing characters are caught afterwards by comparing end with the end of the text.
    if (t.empty() || std::isspace ((unsigned char)t.front()))
        return std::nullopt;

    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an ERANGE left by an
    // earlier call would make a good number look bad. A text like "1e999" is refused through this
    // value.
    errno = 0;
    const double value = std::strtod (t.c_str(), &end);

    // strtod also reads "nan", "inf" and hexadecimal; none of them is a value here.
    if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite (value) ||
        t.find_first_of ("xXnNiI") != std::string::npos)
        return std::nullopt;

    return value;
}

Invocation parseCommandLine (const juce::StringArray& args)
{
    Invocation invocation;
    auto& options = invocation.options;
    // Collects the command's words and its arguments together, in order and without the options,
    // so that "insert --port 4000 add" still reads as "insert add".
    juce::StringArray words;
    bool optionsEnded = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        // A negative number such as "-0.5" is a word, not an option, and so is a single "-". Text
        // like "-18 dB" is no number as a whole and is read as an option unless "--" came before
        // it. After the first "--" everything is a word, a second "--" included.
        if (optionsEnded || !arg.startsWith ("-") || arg == "-" || parseNumber (arg).has_value())
        {
            words.add (arg);
            continue;
        }

        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        // Flags are compared as a whole. "--json=1" therefore falls through to the value options
        // below and is refused as unknown.
        if (arg == "--json")
        {
            options.json = true;
            continue;
        }

        if (arg == "--help" || arg == "-h")
        {
            options.help = true;
            continue;
        }

        if (arg == "--version")
        {
            options.version = true;
            continue;
        }

        if (arg == "--no-tail")
        {
            options.noTail = true;
            continue;
        }

        if (arg == "--keep-latency")
        {
            options.keepLatency = true;
            continue;
        }

        if (arg == "--in-process")
        {
            setIsolation ("none", options, invocation.error);
            if (invocation.error.isNotEmpty())
                return invocation;
            continue;
        }

        auto name = arg;
        juce::String value;
        bool hasValue = false;

        // Only the first "=" separates name and value, so "--plot=a=b.png" names the file
        // "a=b.png". hasValue is kept apart from the value because "--key=" gives an empty one on
        // purpose and must not take the next argument.
        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            name = arg.upToFirstOccurrenceOf ("=", false, false);
            value = arg.fromFirstOccurrenceOf ("=", false, false);
            hasValue = true;
        }

        static const juce::StringArray valueOptions{
            "--port", "--token-file",     "--block", "--rate", "--plot",   "--key",       "--scale",
            "--midi", "--time-signature", "--bpm",   "--tail", "--format", "--isolation", "--automation"};

        // Tested before a value is fetched, so a mistyped option at the end of the line is called
        // unknown instead of being said to need a value.
        if (!valueOptions.contains (name))
        {
            invocation.error = "unknown option " + name + " (see quorval --help)";
            return invocation;
        }

        if (!hasValue)
        {
            if (i + 1 >= args.size())
            {
                invocation.error = name + " needs a value";
                return invocation;
            }
            // Takes the next argument whatever it looks like: "--key --json" makes "--json" the
            // key. Advancing i keeps the loop from reading it a second time.
            value = args[++i];
        }

        juce::String error;
        applyValueOption (name, value, options, error);

        if (error.isNotEmpty())
        {
            invocation.error = error;
            return invocation;
        }
    }

    // Checked once all options are read, so the order of the two does not matter.
    if (options.noTail && options.tailSeconds)
    {
        invocation.error = "--tail and --no-tail contradict each other";
        return invocation;
    }

    if (words.isEmpty())
    {
        // --help or --version alone is a complete line; the subcommand then stays none and
        // runInvocation answers from the options.
        if (!options.help && !options.version)
            invocation.error = "no command given (see quorval --help)";
        return invocation;
    }

    // The longest row whose words begin the line wins ("insert add" before "insert").
    const CommandRow* match = nullptr;
    int matchedWords = 0;

    for (const auto& row : commandRows)
    {
        const auto rowWords = juce::StringArray::fromTokens (row.words, " ", "");
        // Skips rows with more words than the line has, and rows no longer than the best match so
        // far. Among rows of equal length the first match would therefore stay.
        if (rowWords.size() > words.size() || rowWords.size() <= matchedWords)
            continue;

        bool same = true;
        for (int w = 0; w < rowWords.size(); ++w)
            same = same && words[w] == rowWords[w];

        if (same)
        {
            match = &row;
            matchedWords = rowWords.size();
        }
    }

    if (match == nullptr)
    {
        // These words only begin two-word commands, so the message lists what may follow them. The
        // lists are plain text: a new row starting with one of these words has to be added here as
        // well.
        if (words[0] == "insert" || words[0] == "state" || words[0] == "preset")
            invocation.error = "\"" + words.joinIntoString (" ") + "\" is not a command; " + words[0] +
                               (words[0] == "insert"  ? " takes add, remove, bypass or unbypass"
                                : words[0] == "state" ? " takes save or load"
                                                      : " takes load, export or import");
        else
            invocation.error = "unknown command \"" + words[0] + "\" (see quorval --help)";
        return invocation;
    }

    invocation.subcommand = match->subcommand;
    invocation.arguments = words;
    // Leaves only the command's own arguments: "insert add Bass 0 Fat" becomes "Bass", "0", "Fat",
    // the positions CommandRunner reads as args[0] to args[2].
    invocation.arguments.removeRange (0, matchedWords);

    const auto argumentNames = juce::StringArray::fromTokens (match->arguments, " ", "");
    int required = 0;
    for (const auto& a : argumentNames)
        if (!a.startsWith ("["))
            ++required;

    // Leaves before the count check because the topic may itself be several words: "help insert
    // add" carries two arguments although the row names one.
    if (match->subcommand == Subcommand::help)
    {
        if (invocation.arguments.size() > 0 && commandHelpText (invocation.arguments).isEmpty())
            invocation.error =
                "\"" + invocation.arguments.joinIntoString (" ") + "\" is not a command (see quorval help)";
        return invocation;
    }

    // With a MIDI file there is no input audio: TRACK OUT.
    if (match->subcommand == Subcommand::render && options.midiFile.isNotEmpty())
    {
        // The row names TRACK IN OUT, so the general check below would demand three arguments and
        // refuse a correct MIDI line. This branch has to return before it.
        if (!options.help && invocation.arguments.size() != 2)
            invocation.error = "usage: quorval render TRACK OUT --midi FILE.mid";
        return invocation;
    }

    if (!options.help &&
        (invocation.arguments.size() < required || invocation.arguments.size() > argumentNames.size()))
        invocation.error = "usage: " + describeUsage (*match);

    return invocation;
}

juce::String usageText()
{
    // The command lines follow commandRows by themselves. The option lines and the defaults in
    // them, such as 32145 and 512, are written out and need a matching edit when a constant
    // changes.
    juce::String text;
    text << "quorval: a command-line client for Quorval Native Host\n\n"
         << "Commands (quorval help COMMAND says what one does):\n";

    for (const auto& row : commandRows)
        text << "  " << describeUsage (row).fromFirstOccurrenceOf ("quorval ", false, false) << "\n";

    text << "\n"
         << "  TRACK is any track name, SLOT an insert slot from 0 to 7, PLUGIN a catalogue id\n"
         << "  or a plug-in name (VST3 preferred). PARAM is a parameter's index or name; VALUE\n"
         << "  is a normalised value from 0 to 1, or the value as the plug-in shows it (\"-18 dB\").\n"
         << "  render sends IN through TRACK's chain and writes OUT in IN's format (WAV, AIFF,\n"
         << "  FLAC or Ogg Vorbis; 1 to 16 channels).\n\n"
         << "Options:\n"
         << "  --json             print the host's reply as it came\n"
         << "  --port N           the host's port (default 32145)\n"
         << "  --token-file FILE  read the access token from FILE\n"
         << "  --version          print the client's version\n"
         << "  --block N          render: frames per block, 1 to 4096 (default 512)\n"
         << "  --format F         insert add: only plug-ins of format F (VST3 or LV2)\n"
         << "  --in-process       insert add: run the plug-in in the host's process\n"
         << "  --isolation I      insert add: process (default: a worker process of its own) or none\n"
         << "  --tail SECONDS     render: append SECONDS instead of the chain's reported tail\n"
         << "  --no-tail          render: keep IN's length instead of appending the chain's tail\n"
         << "  --keep-latency     render: keep the chain's latency at OUT's start\n"
         << "  --automation FILE  render: parameter changes, lines of SECONDS SLOT VALUE PARAMETER\n"
         << "  --rate R           render: the sample rate told to the host (default: IN's rate)\n"
         << "  --plot FILE.png    render: draw the pitch of IN and OUT over time\n"
         << "  --key K --scale S  render: the plot's note lines (default: the track's Quorval Tune)\n"
         << "  --midi FILE.mid    render TRACK OUT: the file's notes and tempo map play the track's\n"
         << "                     chain (an instrument first); OUT lasts to the last note-off plus\n"
         << "                     the chain's tail (without one: until 0.1 s below -80 dBFS, at\n"
         << "                     most 30 s more), at --rate (default 44100), WAV, AIFF or FLAC\n"
         << "  --bpm N            render: the tempo plug-ins see (default 120 with --time-signature)\n"
         << "  --time-signature N/D  render: the time signature plug-ins see (default 4/4 with --bpm)\n\n"
         << "The token is QUORVAL_NATIVE_HOST_TOKEN, else the host's token file, unless\n"
         << "--token-file is given. Exit status: 0 ok, 1 the host said no, 2 usage, 3 no host,\n"
         << "4 refused or broken reply, 5 file problem, 130 interrupted.\n";
    return text;
}

juce::String commandHelpText (const juce::StringArray& commandWords)
{
    // A topic matches a whole command or its first words followed by a space: "preset" finds
    // preset load, export and import but not presets. The result stays empty when nothing matches,
    // and parseCommandLine relies on that to reject an unknown topic.
    const auto wanted = commandWords.joinIntoString (" ").trim();

    juce::String text;

    // "help insert" shows every insert command.
    for (const auto& row : commandRows)
        if (wanted.isNotEmpty() &&
            (wanted == row.words || juce::String (row.words).startsWith (wanted + " ")))
            text << (text.isEmpty() ? "" : "\n") << "usage: " << describeUsage (row) << "\n  " << row.summary
                 << "\n";

    return text;
}

juce::String versionText()
{
    return juce::String ("quorval ") + clientVersion + " (client for Quorval Native Host's bridge)";
}
} // namespace quorval
