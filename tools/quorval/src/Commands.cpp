/*
 * Carries out one parsed command line: help, version and usage errors are answered locally, and
 * the rest goes to a CommandRunner that talks to the host and ends with an exit status. Many
 * commands run through simple(), which sends one request, echoes the reply for --json, and then
 * reports a failure or prints a readable result. Commands that need several requests or files take
 * the same steps by hand. The free functions before the runner work only on reply data: they pick
 * a plug-in, parameter or preset, lay out tables and word the hints added to the host's errors.
 */
#include "Commands.h"

#include "ClientToken.h"
#include "ExitCodes.h"
#include "Render.h"
#include "TextTable.h"

#include <cmath>

namespace quorval
{
std::atomic<int> interruptSignal{0};

// Adds no line break, as the tables and help texts bring their own. Flushing after each write
// makes output appear at once even when it goes to a pipe, which the C library would otherwise
// buffer.
void Console::print (const juce::String& text) const
{
    std::fputs (text.toRawUTF8(), out);
    std::fflush (out);
}

void Console::printLine (const juce::String& text) const
{
    print (text + "\n");
}

// For messages that are meant to span lines, such as a list of matching plug-ins. The joined text
// is held in a local because the pointer from toRawUTF8 is valid only while its string lives.
void Console::errorLines (const juce::String& text) const
{
    const auto lines = "quorval: " + text.trimEnd() + "\n";
    std::fputs (lines.toRawUTF8(), err);
    std::fflush (err);
}

// Keeps the message on one line: each carriage return or line feed inside it becomes a space, so
// text from the host cannot break the one-line form. Use errorLines where the breaks matter.
void Console::error (const juce::String& text) const
{
    const auto line = "quorval: " + text.replaceCharacters ("\r\n", "  ").trimEnd() + "\n";
    std::fputs (line.toRawUTF8(), err);
    std::fflush (err);
}

namespace
{
// Every entry starts with its own line break, so the result can be appended straight after a
// colon. A message built with it has to go through errorLines, since error would flatten the list.
juce::String describeCandidates (const juce::Array<juce::var>& candidates)
{
    juce::String lines;
    for (const auto& c : candidates)
        lines << "\n  " << c["id"].toString() << " (" << c["format"].toString() << ", "
              << c["path"].toString() << ")";
    return lines;
}
} // namespace

// Looks for an exact id, then for names equal to the wanted text, then for names containing it,
// and stops at the first stage that finds something. Exactly one of id and error is meant to carry
// the answer; a doubtful match is an error listing the ids, never a guess between them.
PluginChoice choosePlugin (const juce::var& plugins, const juce::String& wanted, const juce::String& format)
{
    PluginChoice choice;
    const auto* list = plugins.getArray();

    if (list == nullptr || list->isEmpty())
    {
        choice.error = "the host's catalogue is empty; run quorval scan first";
        return choice;
    }

    // An id names one build exactly, so it is tried before names and the wanted format plays no
    // part here.
    for (const auto& p : *list)
        if (p["id"].toString() == wanted)
            return {p["id"].toString(), p["name"].toString(), {}};

    const auto chosen = [] (const juce::var& p) -> PluginChoice {
        return {p["id"].toString(), p["name"].toString(), {}};
    };

    // The first round compares whole names, the second looks for the text inside names, both
    // ignoring case. With "Fat" and "Fat Bass" in the catalogue, "fat" takes the first one and
    // never reaches the second round.
    for (const bool partial : {false, true})
    {
        // named holds every hit of this round, candidates only those of the wanted format. Keeping
        // both allows the message to say that the plug-in exists, but in another format.
        juce::Array<juce::var> named, candidates;
        for (const auto& p : *list)
        {
            const auto name = p["name"].toString();
            if (partial ? name.containsIgnoreCase (wanted) : name.equalsIgnoreCase (wanted))
            {
                named.add (p);
                if (format.isEmpty() || p["format"].toString().equalsIgnoreCase (format))
                    candidates.add (p);
            }
        }

        if (named.isEmpty())
            continue;

        // A whole-name hit in the wrong format ends the search here; the round for partial names
        // is not tried, as it could pick a different plug-in than the one named.
        if (candidates.isEmpty())
        {
            choice.error = "no " + format.toUpperCase() + " plug-in in the host's catalogue is called \"" +
                           wanted + "\"; of other formats there " + (named.size() == 1 ? "is" : "are") + ":" +
                           describeCandidates (named);
            return choice;
        }

        if (candidates.size() == 1)
            return chosen (candidates[0]);

        // Without --format, a name shared by a VST3 and an LV2 build goes to the VST3 one. Two
        // VST3 builds of the same name remain ambiguous and fall through to the error.
        if (format.isEmpty())
        {
            juce::Array<juce::var> vst3;
            for (const auto& c : candidates)
                if (c["format"].toString() == "VST3")
                    vst3.add (c);
            if (vst3.size() == 1)
                return chosen (vst3[0]);
        }

        choice.error =
            "\"" + wanted + "\" matches " + juce::String (candidates.size()) +
            " plug-ins; give one of these ids (in quotes)" +
            (format.isEmpty() ? juce::String (", or --format VST3 or --format LV2") : juce::String()) + ":" +
            describeCandidates (candidates);
        return choice;
    }

    choice.error = "no plug-in in the host's catalogue is called \"" + wanted +
                   "\" (see quorval plugins; quorval scan finds new ones)";
    return choice;
}

// Counts the catalogue by format and leaves out formats with no entry: two VST3 and one LV2 give
// "Scan done: 3 plug-ins in the host's catalogue (2 VST3, 1 LV2)." With an empty or missing list
// the bracket disappears.
juce::String scanSummary (const juce::var& plugins)
{
    // VST3 and LV2 first, in that order; a format the client does not know yet follows.
    juce::StringArray formats{"VST3", "LV2"};
    // Runs parallel to formats, one count per name, starting with the two known ones. Whoever adds
    // a format must add a count in the same step, or the index below would run past the end.
    std::vector<int> counts (2, 0);
    int total = 0;

    if (const auto* list = plugins.getArray())
        for (const auto& p : *list)
        {
            const auto format = p["format"].toString();
            auto index = formats.indexOf (format);
            if (index < 0)
            {
                formats.add (format);
                counts.push_back (0);
                index = formats.size() - 1;
            }
            ++counts[(size_t)index];
            ++total;
        }

    juce::StringArray parts;
    for (int i = 0; i < formats.size(); ++i)
        if (counts[(size_t)i] > 0)
            parts.add (juce::String (counts[(size_t)i]) + " " +
                       (formats[i].isEmpty() ? juce::String ("of no format") : formats[i]));

    return "Scan done: " + juce::String (total) + " plug-in" + (total == 1 ? "" : "s") +
           " in the host's catalogue" +
           (parts.isEmpty() ? juce::String() : " (" + parts.joinIntoString (", ") + ")") + ".";
}

// Decides whether a value is sent as a number or as text. "0.25" and "1" are normalised values;
// "5", "-18" and "Minor" give nothing, and set() then hands them to the host as shown text.
// Trimming comes first because parseNumber refuses leading spaces.
std::optional<double> normalisedValue (const juce::String& valueText)
{
    const auto value = parseNumber (valueText.trim());
    if (value && *value >= 0.0 && *value <= 1.0)
        return value;
    return std::nullopt;
}

// Text of digits only is an index, anything else a name compared without regard to case. A
// parameter whose name is just a number can thus be reached only by its index. Where names repeat,
// the first in the list is taken; -1 means not found.
int findParameterIndex (const juce::var& parameters, const juce::String& wanted)
{
    const auto* list = parameters.getArray();
    const auto count = list != nullptr ? list->size() : 0;

    if (wanted.containsOnly ("0123456789"))
    {
        // Empty text also passes the digits test and counts as index 0. More than nine digits are
        // turned away before the conversion, as ten could exceed an int, while 999999999 still
        // fits.
        const auto index = wanted.isEmpty() ? 0 : (wanted.length() > 9 ? -1 : wanted.getIntValue());
        return index >= 0 && index < count ? index : -1;
    }

    for (int i = 0; i < count; ++i)
        if ((*list)[i]["name"].toString().substring (0, 128).equalsIgnoreCase (wanted))
            return i;

    return -1;
}

// An exact id wins over any name. Text that matches neither comes back unchanged, so the host gets
// to judge it; only a name shared by several presets is an error here, marked by an empty result.
// Both comparisons respect case.
juce::String findPresetId (const juce::var& presets, const juce::String& wanted, juce::String& error)
{
    error.clear();
    juce::StringArray named;

    if (const auto* list = presets.getArray())
    {
        for (const auto& p : *list)
            if (p["id"].toString() == wanted)
                return wanted;

        for (const auto& p : *list)
            if (p["name"].toString() == wanted)
                named.add (p["id"].toString());
    }

    if (named.size() > 1)
    {
        error = "several presets are named \"" + wanted + "\": use one of their ids, " +
                named.joinIntoString (", ");
        return {};
    }

    return named.isEmpty() ? wanted : named[0];
}

juce::String formatPresetTable (const juce::var& presets)
{
    std::vector<juce::StringArray> rows;
    if (const auto* list = presets.getArray())
        for (const auto& p : *list)
            rows.push_back ({p["id"].toString(), p["name"].toString(),
                             p.hasProperty ("category") ? p["category"].toString() : juce::String ("-"),
                             p["kind"].toString()});

    return formatTable ({{"ID"}, {"NAME"}, {"CATEGORY"}, {"KIND"}}, rows);
}

// Spreads the steps evenly from 0 to 1 with both ends included: step 2 of 12 is 2/11, about
// 0.1818, and step 11 is 1. A single step yields 0 and avoids dividing by zero.
double stepValue (int index, int steps)
{
    return steps > 1 ? (double)index / (double)(steps - 1) : 0.0;
}

juce::String formatPluginTable (const juce::var& plugins)
{
    std::vector<juce::StringArray> rows;
    if (const auto* list = plugins.getArray())
        for (const auto& p : *list)
            rows.push_back ({p["name"].toString(), p["manufacturer"].toString(),
                             (bool)p["isInstrument"] ? "instrument" : "effect", p["id"].toString(),
                             p["path"].toString()});

    return formatTable ({{"NAME"}, {"MANUFACTURER"}, {"KIND"}, {"ID"}, {"PATH"}}, rows);
}

juce::String formatParameterTable (const juce::var& parameters)
{
    std::vector<juce::StringArray> rows;
    if (const auto* list = parameters.getArray())
        for (const auto& p : *list)
        {
            const int steps = p["steps"];
            const bool discrete = p["discrete"];
            // The switch test comes first, so a parameter that is both boolean and discrete is
            // shown as a switch. Its step count still appears, because that column looks at
            // discrete alone.
            const auto kind = (bool)p["boolean"] ? "switch" : discrete ? "stepped" : "continuous";
            rows.push_back ({p["index"].toString(), p["name"].toString(), p["display"].toString(),
                             formatNumber ((double)p["value"], 4),
                             formatNumber ((double)p["defaultValue"], 4),
                             discrete ? juce::String (steps) : juce::String ("-"), kind,
                             (bool)p["automatable"] ? "yes" : "no"});
        }

    return formatTable ({{"INDEX", true},
                         {"NAME"},
                         {"SHOWN"},
                         {"VALUE", true},
                         {"DEFAULT", true},
                         {"STEPS", true},
                         {"KIND"},
                         {"AUTOMATABLE"}},
                        rows);
}

juce::String formatDeviceTable (const juce::var& devices)
{
    std::vector<juce::StringArray> rows;
    if (const auto* list = devices.getArray())
        for (const auto& d : *list)
            rows.push_back ({d["name"].toString(), d["direction"].toString()});

    return formatTable ({{"NAME"}, {"DIRECTION"}}, rows);
}

juce::String formatHostInfo (const juce::var& hello)
{
    // The host's name, version and mode become the second column's heading, so the facts below
    // line up under them.
    const auto host =
        "Quorval Native Host " + hello["version"].toString() + " (" + hello["mode"].toString() + ")";
    return formatTable ({{"HOST"}, {host}},
                        {{"device", hello["device"].toString()},
                         {"sample rate", formatNumber ((double)hello["sampleRate"], 3) + " Hz"},
                         {"block size", hello["blockSize"].toString() + " frames"},
                         {"plug-ins", hello["pluginCount"].toString()}});
}

// A negative tail stands for one that never ends and is written "endless" instead of as seconds.
// The MIDI column joins two flags into in, out, in+out or a dash.
juce::String formatInsertTable (const juce::var& inserts)
{
    std::vector<juce::StringArray> rows;
    if (const auto* list = inserts.getArray())
        for (const auto& e : *list)
        {
            const auto tail = (double)e["tailSeconds"];
            const auto midiIn = (bool)e["acceptsMidi"], midiOut = (bool)e["producesMidi"];
            rows.push_back ({e["trackId"].toString(), e["slot"].toString(), e["name"].toString(),
                             e["manufacturer"].toString(), (bool)e["bypassed"] ? "yes" : "no",
                             midiIn && midiOut ? "in+out"
                             : midiIn          ? "in"
                             : midiOut         ? "out"
                                               : "-",
                             e["latencySamples"].toString(),
                             tail < 0.0 ? juce::String ("endless") : formatNumber (tail, 3) + " s"});
        }

    return formatTable ({{"TRACK"},
                         {"SLOT", true},
                         {"PLUG-IN"},
                         {"MANUFACTURER"},
                         {"BYPASSED"},
                         {"MIDI"},
                         {"LATENCY", true},
                         {"TAIL", true}},
                        rows);
}

juce::String slotRangeHint()
{
    return "Slots are 0 to " + juce::String (slotCount - 1) + ".";
}

namespace
{
// Puts commas between the items and the given word before the last: "0", "2", "5" with "and" give
// "0, 2 and 5". One item comes back alone and an empty list as empty text; the early return also
// protects the removal of the last item below.
juce::String joinAsList (const juce::StringArray& items, const juce::String& lastJoin)
{
    if (items.size() < 2)
        return items.joinIntoString ("");

    juce::StringArray head (items);
    head.remove (head.size() - 1);
    return head.joinIntoString (", ") + " " + lastJoin + " " + items[items.size() - 1];
}
} // namespace

// Tells the user which slots would have worked, for example "Track Bass has inserts in slots 0 and
// 2." Entries are filtered by track here too, so a list covering several tracks gives the right
// answer.
juce::String occupiedSlotsHint (const juce::var& inserts, const juce::String& track)
{
    juce::StringArray slots;
    if (const auto* list = inserts.getArray())
        for (const auto& e : *list)
            if (e["trackId"].toString() == track)
                slots.add (e["slot"].toString());

    if (slots.isEmpty())
        return "Track " + track + " has no inserts.";

    return "Track " + track + " has " + (slots.size() == 1 ? "an insert in slot " : "inserts in slots ") +
           joinAsList (slots, "and") + ".";
}

juce::String parameterNamesHint (const juce::var& parameters)
{
    juce::StringArray names;
    if (const auto* list = parameters.getArray())
        for (const auto& p : *list)
            names.add (p["name"].toString());

    if (names.isEmpty())
        return "This plug-in has no parameters.";

    return "Its parameters: " + names.joinIntoString (", ") + ".";
}

juce::String stepValuesHint (const juce::String& name, const juce::StringArray& values)
{
    return name + " takes " + joinAsList (values, "or") + ".";
}

double chainTailSeconds (const juce::var& inserts)
{
    double total = 0.0;
    if (const auto* list = inserts.getArray())
        for (const auto& e : *list)
        {
            if ((bool)e["bypassed"])
                continue;

            const auto tail = (double)e["tailSeconds"];
            if (tail < 0.0)
                return -1.0;
            // Keeps an infinite or NaN tail out of the sum, which it would otherwise spoil for all
            // the other inserts.
            if (std::isfinite (tail))
                total += tail;
        }
    return total;
}

namespace
{
// Half an hour, 1800000 ms, in place of the usual minute, because a scan may have to go through a
// large number of plug-ins before the host answers.
constexpr int scanTimeoutMs = 30 * 60 * 1000;

// With no properties the result is an empty object rather than void, so the payload is written as
// {}. The var takes hold of the new object at once; it is reference-counted and freed with the
// last var that refers to it.
juce::var makePayload (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* object = new juce::DynamicObject();
    juce::var result (object);
    for (const auto& [name, value] : properties)
        object->setProperty (name, value);
    return result;
}

// Runs a single command. It keeps references to the invocation, its arguments and the console, so
// these must outlive it. The methods index args directly and depend on parseCommandLine having
// checked the count, which is why runInvocation turns away an invocation with an error first.
class CommandRunner
{
public:
    CommandRunner (const Invocation& i, const Console& c, BridgeConnection conn)
        : invocation (i), console (c), connection (std::move (conn)), args (i.arguments),
          json (i.options.json)
    {
    }

    int run()
    {
        switch (invocation.subcommand)
        {
        case Subcommand::hello:
            return simple ("host.hello", {},
                           [this] (const juce::var& r) { console.print (formatHostInfo (r)); });
        case Subcommand::scan:
            return scan();
        case Subcommand::plugins:
            return plugins();
        case Subcommand::devices:
            return simple ("device.list", {},
                           [this] (const juce::var& r)
                           {
                               if (r["devices"].size() == 0)
                                   console.printLine ("The host lists no audio output devices.");
                               else
                                   console.print (formatDeviceTable (r["devices"]));
                           });
        case Subcommand::device:
            return simple ("device.select", makePayload ({{"name", args[0]}}),
                           [this] (const juce::var& r) {
                               console.printLine ("The host now uses the audio device " +
                                                  r["device"].toString() + ".");
                           });
        case Subcommand::insertAdd:
            return insertAdd();
        case Subcommand::insertRemove:
            return insertRemove();
        case Subcommand::insertBypass:
            return insertBypass (true);
        case Subcommand::insertUnbypass:
            return insertBypass (false);
        case Subcommand::params:
            return params();
        case Subcommand::set:
            return set();
        case Subcommand::stateSave:
            return stateSave();
        case Subcommand::stateLoad:
            return stateLoad();
        case Subcommand::presets:
            return presets();
        case Subcommand::presetLoad:
            return presetLoad();
        case Subcommand::presetExport:
            return presetExport();
        case Subcommand::presetImport:
            return presetImport();
        case Subcommand::editor:
            return editor();
        case Subcommand::sync:
            return simple ("transport.sync", {},
                           [this] (const juce::var&) { console.printLine ("Synchronized."); });
        case Subcommand::raw:
            return raw();
        case Subcommand::render:
            return runRender (invocation, connection, console);
        case Subcommand::inserts:
            return inserts();
        case Subcommand::help:
        case Subcommand::none:
            break;
        }

        // A fallback: runInvocation answers help before a runner exists, and a line without a
        // command already carries an error unless it asks for help or the version.
        console.error ("no command given (see quorval --help)");
        return exitUsage;
    }

private:
    // Anything but a reply saying "ok": true ends here with its status.
    int failure (const BridgeReply& reply, const juce::String& hint = {}) const
    {
        auto text = describeFailure (reply, connection.getPort());
        const auto hostError = reply.json.getProperty ("error", {}).toString();

        // Hints are added only when the host itself answered, since advice about slots or names
        // would mislead when the connection failed. A hint from the caller takes precedence over
        // the general one on slot numbers, which is chosen by the host's exact error text.
        if (reply.outcome == BridgeReply::Outcome::replied)
        {
            if (hint.isNotEmpty())
                text << " " << hint;
            else if (hostError == "Invalid track or insert slot.")
                text << " " << slotRangeHint();
        }

        console.error (text);

        // Scripts rely on these statuses: a host that said no, a host that is not there, an
        // interruption, and a reply that cannot be used. refused and broken share the last one.
        switch (reply.outcome)
        {
        case BridgeReply::Outcome::replied:
            return exitCommandFailed;
        case BridgeReply::Outcome::noHost:
            return exitNoHost;
        case BridgeReply::Outcome::aborted:
            return exitInterrupted;
        case BridgeReply::Outcome::refused:
        case BridgeReply::Outcome::broken:
            break;
        }
        return exitRefused;
    }

    // The --json copy of a reply that came back from the host.
    void echo (const BridgeReply& reply) const
    {
        // Also prints a reply that says "ok": false; the error line follows separately on the
        // error stream. An answer with another HTTP status, or one that is not a JSON object, is
        // not printed here, so --json output stays parseable.
        if (json && reply.outcome == BridgeReply::Outcome::replied)
            console.printLine (reply.body.trim());
    }

    template <typename Human>
    int simple (const juce::String& command, const juce::var& payload, Human&& human, int timeoutMs = 60000)
    {
        // Callers may pass a void payload for "none"; it is replaced by an empty object so that
        // the command still carries one.
        const auto reply =
            connection.send (command, payload.isObject() ? payload : makePayload ({}), timeoutMs);
        echo (reply);

        // A payload with a slot marks a command about an insert, whose "not found" error can be
        // explained further by insertFailure. human runs only after success and without --json, so
        // it can read the reply's fields without checking them again.
        if (!reply.isOk())
            return payload.hasProperty ("slot") ? insertFailure (reply, (int)payload["slot"])
                                                : failure (reply);

        if (!json)
            human (reply.json);
        return exitOk;
    }

    // Checks only that the text is a whole number. A slot such as 9 goes on to the host, whose
    // refusal then receives the hint on valid slots. slot is left untouched on failure and the
    // message is already printed, so callers just return exitUsage.
    bool readSlot (const juce::String& text, int& slot) const
    {
        if (const auto value = parseInteger (text))
        {
            slot = *value;
            return true;
        }

        console.error ("SLOT is an insert slot number from 0 to 7, not \"" + text + "\"");
        return false;
    }

    // Usable only by commands whose first argument is TRACK, like insertPayload below.
    juce::String where (int slot) const { return "track " + args[0] + ", slot " + juce::String (slot); }

    // The inserts of one track, or void when the host cannot list them.
    juce::var listTrack (const juce::String& track) const
    {
        const auto reply = connection.send ("insert.list", makePayload ({{"trackId", track}}));
        return reply.isOk() ? reply.json["inserts"] : juce::var();
    }

    // After "Insert not found.": the valid slot range, or which slots of
    // the track hold inserts.
    juce::String insertNotFoundHint (int slot) const
    {
        // An impossible slot needs only the range, which saves a further request. A valid one
        // leads to a look at the track's inserts; if that request fails the hint stays empty and
        // the first error is reported by itself.
        if (slot < 0 || slot >= slotCount)
            return slotRangeHint();

        const auto inserts = listTrack (args[0]);
        return inserts.isArray() ? occupiedSlotsHint (inserts, args[0]) : juce::String();
    }

    // A failed reply about the insert at slot, with what is valid after the
    // host's text.
    int insertFailure (const BridgeReply& reply, int slot) const
    {
        // Compares the host's message word for word, so the hint disappears quietly if the host's
        // wording changes. The failure itself is still reported by the line below.
        if (reply.outcome == BridgeReply::Outcome::replied &&
            reply.json.getProperty ("error", {}).toString() == "Insert not found.")
            return failure (reply, insertNotFoundHint (slot));

        return failure (reply);
    }

    juce::var insertPayload (int slot) const { return makePayload ({{"trackId", args[0]}, {"slot", slot}}); }

    int scan()
    {
        return simple (
            "plugin.scan", {},
            [this] (const juce::var& r)
            {
                console.printLine (scanSummary (r["plugins"]));
                if (r["plugins"].size() > 0)
                    console.print (formatPluginTable (r["plugins"]));
            },
            scanTimeoutMs);
    }

    int plugins()
    {
        return simple ("plugin.list", {},
                       [this] (const juce::var& r)
                       {
                           if (r["plugins"].size() == 0)
                               console.printLine ("The host's catalogue is empty; run quorval scan.");
                           else
                               console.print (formatPluginTable (r["plugins"]));
                       });
    }

    int insertAdd()
    {
        int slot = 0;
        if (!readSlot (args[1], slot))
            return exitUsage;

        // The plug-in is picked on the client's side, because insert.create is given an id and not
        // the name the user typed. This list is echoed only if it fails; on success --json prints
        // just the reply to insert.create.
        const auto list = connection.send ("plugin.list", makePayload ({}));
        if (!list.isOk())
        {
            echo (list);
            return failure (list);
        }

        const auto choice = choosePlugin (list.json["plugins"], args[2], invocation.options.format);
        if (choice.error.isNotEmpty())
        {
            // Printed with errorLines, as the message may hold one line per matching plug-in.
            console.errorLines (choice.error);
            return exitCommandFailed;
        }

        // The host replaces an occupied slot without a word; say so.
        juce::String replacedName;
        // Must be asked before insert.create, as afterwards the slot already holds the new
        // plug-in. If the list cannot be had, the name stays empty and the command goes ahead
        // without the notice.
        const auto existing = listTrack (args[0]);
        if (const auto* entries = existing.getArray())
            for (const auto& e : *entries)
                if ((int)e["slot"] == slot)
                    replacedName = e["name"].toString();

        // Sent always, as the protocol's own default (in process) differs.
        const auto isolation = invocation.options.isolation;
        const auto how = isolation == "process" ? juce::String (", in a process of its own")
                                                : juce::String (", in the host's process");

        return simple (
            "insert.create",
            makePayload (
                {{"trackId", args[0]}, {"slot", slot}, {"pluginId", choice.id}, {"isolation", isolation}}),
            [this, slot, replacedName, how] (const juce::var& r)
            {
                if (replacedName.isNotEmpty())
                    console.printLine ("Replaced " + replacedName + " with " + r["name"].toString() + " in " +
                                       args[0] + " slot " + juce::String (slot));
                else
                    console.printLine ("Inserted " + r["name"].toString() + " by " +
                                       r["manufacturer"].toString() + " at " + where (slot) + " (insert " +
                                       r["insertId"].toString() + ")" + how + ".");
            });
    }

    int inserts()
    {
        // Without a trackId the host lists the inserts of all tracks; the two messages for an
        // empty result below depend on the same distinction.
        const auto payload = args.isEmpty() ? makePayload ({}) : makePayload ({{"trackId", args[0]}});

        return simple ("insert.list", payload,
                       [this] (const juce::var& r)
                       {
                           if (r["inserts"].size() > 0)
                               console.print (formatInsertTable (r["inserts"]));
                           else if (args.isEmpty())
                               console.printLine ("No track has inserts.");
                           else
                               console.printLine ("Track " + args[0] + " has no inserts.");
                       });
    }

    int insertRemove()
    {
        int slot = 0;
        if (!readSlot (args[1], slot))
            return exitUsage;

        const auto reply = connection.send ("insert.remove", insertPayload (slot));
        echo (reply);

        // A reply that is not ok and has no "error" means there was nothing to remove. It needs
        // its own message because failure() would have no text from the host to show, which is why
        // this command does not use simple().
        if (reply.outcome == BridgeReply::Outcome::replied && !reply.isOk() &&
            !reply.json.hasProperty ("error"))
        {
            console.error ("there is no insert at " + where (slot));
            return exitCommandFailed;
        }

        if (!reply.isOk())
            return failure (reply);

        if (!json)
            console.printLine ("Removed the insert at " + where (slot) + ".");
        return exitOk;
    }

    int insertBypass (bool bypassed)
    {
        int slot = 0;
        if (!readSlot (args[1], slot))
            return exitUsage;

        auto payload = insertPayload (slot);
        // makePayload creates an object in every case, so the pointer is not null. The var refers
        // to that object, so the property added here is part of what gets sent.
        payload.getDynamicObject()->setProperty ("bypassed", bypassed);

        return simple ("insert.bypass", payload,
                       [this, slot, bypassed] (const juce::var&)
                       {
                           console.printLine (bypassed
                                                  ? "Bypassed the insert at " + where (slot) + "."
                                                  : "The insert at " + where (slot) + " processes again.");
                       });
    }

    int params()
    {
        int slot = 0;
        if (!readSlot (args[1], slot))
            return exitUsage;

        return simple ("insert.parameter.list", insertPayload (slot),
                       [this] (const juce::var& r)
                       {
                           if (r["parameters"].size() == 0)
                               console.printLine ("This plug-in has no parameters.");
                           else
                               console.print (formatParameterTable (r["parameters"]));
                       });
    }

    BridgeReply setValue (int slot, const juce::String& parameter, double value) const
    {
        auto payload = insertPayload (slot);
        payload.getDynamicObject()->setProperty ("parameter", parameter);
        payload.getDynamicObject()->setProperty ("value", value);
        return connection.send ("insert.parameter.set", payload);
    }

    // After "Plug-in parameter not found.": the insert's parameter names.
    int parameterFailure (const BridgeReply& reply, int slot) const
    {
        if (reply.outcome == BridgeReply::Outcome::replied &&
            reply.json.getProperty ("error", {}).toString() == "Plug-in parameter not found.")
        {
            // A second request, made only to name the valid parameters. If it fails, the hint is
            // empty and the user still sees the host's first error.
            const auto list = connection.send ("insert.parameter.list", insertPayload (slot));
            return failure (reply,
                            list.isOk() ? parameterNamesHint (list.json["parameters"]) : juce::String());
        }

        return insertFailure (reply, slot);
    }

    // After a change: "Key = D (0.1818)" from a fresh list.
    void showParameter (int slot, const juce::String& parameter) const
    {
        const auto list = connection.send ("insert.parameter.list", insertPayload (slot));
        // Returns without a message: the change has already succeeded, and failing to read it back
        // must not turn that into an error.
        if (!list.isOk())
            return;

        const auto index = findParameterIndex (list.json["parameters"], parameter);
        if (index < 0)
            return;

        const auto p = list.json["parameters"][index];
        console.printLine (p["name"].toString() + " at " + where (slot) + " is now " +
                           p["display"].toString() + " (" + formatNumber ((double)p["value"], 4) + ").");
    }

    int set()
    {
        int slot = 0;
        if (!readSlot (args[1], slot))
            return exitUsage;

        const auto& parameter = args[2];
        const auto& valueText = args[3];

        // Numbers from 0 to 1 are sent as they are; everything else is treated as text the plug-in
        // shows. A shown value of "1" can therefore not be asked for by its text, as it is taken
        // as the normalised maximum.
        if (const auto value = normalisedValue (valueText))
        {
            const auto reply = setValue (slot, parameter, *value);
            echo (reply);
            if (!reply.isOk())
                return parameterFailure (reply, slot);

            if (!json)
                showParameter (slot, parameter);
            return exitOk;
        }

        return setByText (slot, parameter, valueText.trim());
    }

    // "-18 dB", "D", "Minor": the host converts the text as the plug-in
    // reads it and answers with what it set ("display").
    int setByText (int slot, const juce::String& parameter, const juce::String& wanted)
    {
        // Fetched before the change, as it supplies the parameter's current value and its proper
        // name for the message at the end.
        const auto list = connection.send ("insert.parameter.list", insertPayload (slot));
        if (!list.isOk())
        {
            echo (list);
            return insertFailure (list, slot);
        }

        auto payload = insertPayload (slot);
        payload.getDynamicObject()->setProperty ("parameter", parameter);
        payload.getDynamicObject()->setProperty ("text", wanted);

        // A host that predates "text" sets "value" (0 when absent): the
        // current value makes that a no-op, after which the steps are tried.
        const auto index = findParameterIndex (list.json["parameters"], parameter);
        // An unknown parameter gets no value, but the request is sent all the same: the host then
        // refuses it in its own words and parameterFailure adds the names that exist.
        if (index >= 0)
            payload.getDynamicObject()->setProperty ("value", list.json["parameters"][index]["value"]);

        const auto reply = connection.send ("insert.parameter.set", payload);
        if (!reply.isOk())
        {
            echo (reply);
            return parameterFailure (reply, slot);
        }

        // "display" in the reply is the sign that the host understood "text". This reply is not
        // echoed, as setByShownValue goes on to produce the one that counts.
        if (!reply.json.hasProperty ("display"))
            return setByShownValue (slot, parameter, wanted);

        echo (reply);
        if (!json)
        {
            const auto name = index >= 0 ? list.json["parameters"][index]["name"].toString() : parameter;
            console.printLine (name + " at " + where (slot) + " is now " + reply.json["display"].toString() +
                               " (" + formatNumber ((double)reply.json["value"], 4) + ").");
        }
        return exitOk;
    }

    // For a host without "text": a stepped parameter set by what the plug-in
    // shows, trying the steps in turn until it shows the wanted text. The
    // failures read as the host's own.
    int setByShownValue (int slot, const juce::String& parameter, const juce::String& wanted)
    {
        const auto list = connection.send ("insert.parameter.list", insertPayload (slot));
        if (!list.isOk())
        {
            echo (list);
            return insertFailure (list, slot);
        }

        const auto index = findParameterIndex (list.json["parameters"], parameter);
        if (index < 0)
        {
            console.error ("Plug-in parameter not found. " + parameterNamesHint (list.json["parameters"]));
            return exitCommandFailed;
        }

        const auto p = list.json["parameters"][index];
        const int steps = p["steps"];
        const auto name = p["name"].toString();
        const auto refused = "The plug-in does not take \"" + wanted + "\" as a value of " + name + ".";

        // Only a stepped parameter can be searched by trying. Each step costs two requests, one to
        // set and one to read back, so the limit of 1000 steps caps the search at 2000. Fewer than
        // two steps leave nothing to choose from.
        if (!(bool)p["discrete"] || steps < 2 || steps > 1000)
        {
            console.error (refused + " This host takes it as a normalised value from 0 to 1 only.");
            return exitCommandFailed;
        }

        // Already showing the wanted text, so no search is needed. The present value is still sent
        // once, which gives --json a reply to print and lets the host report a problem.
        if (p["display"].toString().trim().equalsIgnoreCase (wanted))
        {
            const auto reply = setValue (slot, juce::String (index), (double)p["value"]);
            echo (reply);
            if (!json)
                console.printLine (name + " at " + where (slot) + " is now " + p["display"].toString() + ".");
            return reply.isOk() ? exitOk : failure (reply);
        }

        juce::StringArray shownValues;

        for (int step = 0; step < steps; ++step)
        {
            // Each try really changes the insert, as only the plug-in can tell how a value is
            // shown. With 12 steps named C, C#, D and so on, "D" is found at step 2 with the value
            // 0.1818. The parameter is addressed by index, so a repeated name cannot lead to
            // another one.
            const auto reply = setValue (slot, juce::String (index), stepValue (step, steps));
            if (!reply.isOk())
            {
                echo (reply);
                return failure (reply);
            }

            const auto after = connection.send ("insert.parameter.list", insertPayload (slot));
            if (!after.isOk())
            {
                echo (after);
                return failure (after);
            }

            const auto shown = after.json["parameters"][index]["display"].toString();
            // Gathers the distinct texts seen on the way, so that a failed search can end with the
            // values the parameter does take.
            shownValues.addIfNotAlreadyThere (shown.trim());
            if (shown.trim().equalsIgnoreCase (wanted))
            {
                echo (reply);
                if (!json)
                    console.printLine (name + " at " + where (slot) + " is now " + shown + " (" +
                                       formatNumber (stepValue (step, steps), 4) + ").");
                return exitOk;
            }
        }

        setValue (slot, juce::String (index), (double)p["value"]); // put it back
        console.error (refused + " " + stepValuesHint (name, shownValues));
        return exitCommandFailed;
    }

    int stateSave()
    {
        int slot = 0;
        if (!readSlot (args[1], slot))
            return exitUsage;

        const auto reply = connection.send ("insert.state.save", insertPayload (slot));
        echo (reply);
        if (!reply.isOk())
            return insertFailure (reply, slot);

        // A relative name is resolved against the directory the client was started in; an absolute
        // one is used as it is. The host receives only the file's contents, never its name.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (args[2]);
        const auto state = reply.json["state"].toString();

        // Written with a plain line feed on every platform and a line break at the end, which
        // stateLoad trims off again. The file is written with --json too, as the option changes
        // only what is printed.
        if (!file.replaceWithText (state + "\n", false, false, "\n"))
        {
            console.error ("cannot write " + file.getFullPathName());
            return exitFileProblem;
        }

        // The state text begins with its size in bytes and a dot, so the part before the first dot
        // serves as the size in the message: "1024." followed by data reads as 1024 bytes.
        if (!json)
            console.printLine ("Saved the state of the insert at " + where (slot) + " to " +
                               file.getFullPathName() + " (" +
                               state.upToFirstOccurrenceOf (".", false, false) + " bytes).");
        return exitOk;
    }

    int stateLoad()
    {
        int slot = 0;
        if (!readSlot (args[1], slot))
            return exitUsage;

        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (args[2]);
        if (!file.existsAsFile())
        {
            console.error ("cannot read " + file.getFullPathName() + ": no such file");
            return exitFileProblem;
        }

        auto payload = insertPayload (slot);
        // Trimming removes the line break stateSave put at the end, so the host gets back exactly
        // the text it gave out.
        payload.getDynamicObject()->setProperty ("state", file.loadFileAsString().trim());

        return simple ("insert.state.restore", payload,
                       [this, slot, file] (const juce::var&)
                       {
                           console.printLine ("Restored the state of the insert at " + where (slot) +
                                              " from " + file.getFullPathName() + ".");
                       });
    }

    int presets()
    {
        int slot = 0;
        if (!readSlot (args[1], slot))
            return exitUsage;

        const auto reply = connection.send ("insert.preset.list", insertPayload (slot));
        echo (reply);
        if (!reply.isOk())
            return insertFailure (reply, slot);

        if (!json)
        {
            if (reply.json["presets"].size() == 0)
                console.printLine ("This plug-in has no presets.");
            else
                console.print (formatPresetTable (reply.json["presets"]));
        }
        return exitOk;
    }

    int presetLoad()
    {
        int slot = 0;
        if (!readSlot (args[1], slot))
            return exitUsage;

        // Names are looked up in the list; ids go as they are.
        const auto list = connection.send ("insert.preset.list", insertPayload (slot));
        if (!list.isOk())
        {
            echo (list);
            return insertFailure (list, slot);
        }

        juce::String problem;
        // Text that is neither a listed id nor a listed name is passed on, and the host's answer
        // decides. An empty result stops here, before anything is sent that could change the
        // insert.
        const auto id = findPresetId (list.json["presets"], args[2], problem);
        if (id.isEmpty())
        {
            console.error (problem);
            return exitCommandFailed;
        }

        auto payload = insertPayload (slot);
        payload.getDynamicObject()->setProperty ("presetId", id);
        const auto reply = connection.send ("insert.preset.load", payload);
        echo (reply);
        if (!reply.isOk())
            return insertFailure (reply, slot);

        if (!json)
            console.printLine ("Loaded the preset " + reply.json["name"].toString() + " (" + id +
                               ") into the insert at " + where (slot) + ".");
        return exitOk;
    }

    int presetExport()
    {
        int slot = 0;
        if (!readSlot (args[1], slot))
            return exitUsage;

        const auto reply = connection.send ("insert.preset.export", insertPayload (slot));
        echo (reply);
        if (!reply.isOk())
            return insertFailure (reply, slot);

        juce::MemoryOutputStream bytes;
        // Decoded before the file is touched, so a reply that cannot be read leaves an existing
        // file as it was. The status is the one used for broken replies, as the fault lies in the
        // answer and not in the file.
        if (!juce::Base64::convertFromBase64 (bytes, reply.json["preset"].toString()))
        {
            console.error ("the host's preset is not base64 text");
            return exitRefused;
        }

        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (args[2]);
        if (!file.replaceWithData (bytes.getData(), bytes.getDataSize()))
        {
            console.error ("cannot write " + file.getFullPathName());
            return exitFileProblem;
        }

        if (!json)
            console.printLine ("Exported the insert at " + where (slot) + " to " + file.getFullPathName() +
                               " (" + juce::String ((juce::int64)bytes.getDataSize()) + " bytes).");
        return exitOk;
    }

    int presetImport()
    {
        int slot = 0;
        if (!readSlot (args[1], slot))
            return exitUsage;

        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (args[2]);
        juce::MemoryBlock bytes;
        if (!file.existsAsFile() || !file.loadFileAsData (bytes))
        {
            console.error ("cannot read " + file.getFullPathName() + ": no such file");
            return exitFileProblem;
        }

        auto payload = insertPayload (slot);
        // A preset is binary and travels inside JSON as base64 text, the counterpart of the
        // decoding in presetExport.
        payload.getDynamicObject()->setProperty ("preset",
                                                 juce::Base64::toBase64 (bytes.getData(), bytes.getSize()));
        const auto reply = connection.send ("insert.preset.import", payload);
        echo (reply);
        if (!reply.isOk())
            return insertFailure (reply, slot);

        if (!json)
            console.printLine ("Imported " + file.getFullPathName() + " into the insert at " + where (slot) +
                               ".");
        return exitOk;
    }

    int editor()
    {
        int slot = 0;
        if (!readSlot (args[1], slot))
            return exitUsage;

        return simple (
            "editor.open", insertPayload (slot),
            [this, slot] (const juce::var&)
            { console.printLine ("The host shows the editor of the insert at " + where (slot) + "."); });
    }

    int raw()
    {
        juce::String body;

        if (args.size() > 1)
        {
            juce::var payload;
            const auto text = args[1].trim();
            // JSON::parse accepts only an object or an array at the top level. A bare value such
            // as 5 or "text" fails here and gets a second chance below, while the first error
            // message is kept for the case that both fail.
            const auto parsed = juce::JSON::parse (text, payload);

            if (parsed.failed())
            {
                payload = juce::JSON::fromString (text);
                // fromString returns void both for broken text and for a valid null, so the
                // literal word null has to be told apart by its text.
                if (payload.isVoid() && text != "null")
                {
                    console.error ("JSON-PAYLOAD is not JSON: " + parsed.getErrorMessage());
                    return exitUsage;
                }
            }

            // Both parts pass through JSON::toString: the command name comes out quoted and
            // escaped, and the payload, whatever its layout was, is written on a single line. With
            // one argument only, the body has no "payload" at all.
            body = "{\"command\":" + juce::JSON::toString (args[0]) +
                   ",\"payload\":" + juce::JSON::toString (payload, true) + "}";
        }
        else
            body = "{\"command\":" + juce::JSON::toString (args[0]) + "}";

        // Any command may be sent this way, plugin.scan included, so the long time limit applies.
        const auto reply = connection.sendBody (body, scanTimeoutMs);

        // Prints the body with or without --json, and also for a status other than 200, which
        // echo() would pass over. A failure is still described on the error stream and sets the
        // exit status.
        if (reply.outcome == BridgeReply::Outcome::replied || reply.outcome == BridgeReply::Outcome::refused)
            console.printLine (reply.body.trim());

        return reply.isOk() ? exitOk : failure (reply);
    }

    const Invocation& invocation;
    const Console& console;
    BridgeConnection connection;
    const juce::StringArray& args;
    const bool json;
};
} // namespace

int runInvocation (const Invocation& invocation, const Console& console)
{
    // The order of these checks matters. --help comes before the usage error, so "quorval set
    // --help" prints the help instead of complaining about missing arguments, and everything
    // answered locally comes before the token lookup, so it works without a token.
    if (invocation.options.help)
    {
        console.print (usageText());
        return exitOk;
    }

    if (invocation.error.isNotEmpty())
    {
        console.error (invocation.error);
        return exitUsage;
    }

    if (invocation.options.version)
    {
        console.printLine (versionText());
        return exitOk;
    }

    if (invocation.subcommand == Subcommand::help)
    {
        const auto& words = invocation.arguments;
        // The words name at least one command at this point, because parseCommandLine has already
        // turned an unknown topic into an error.
        console.print (words.isEmpty() ? usageText() : commandHelpText (words));
        return exitOk;
    }

    const auto token = findAccessToken (invocation.options.tokenFile);
    // Stops before any connection is made, with the same status as a reply refused by the host.
    if (token.token.isEmpty())
    {
        console.error (token.problem);
        return exitRefused;
    }

    BridgeConnection connection (invocation.options.port, token.token);
    return CommandRunner (invocation, console, std::move (connection)).run();
}
} // namespace quorval
