// The insert commands' words: every error text and every reply's keys, as
// the dispatcher writes them from what the engine answers, against a real
// engine with fixture plug-ins (the engine's own tests check its statuses).
#include "EngineTestSupport.h"
#include "InsertErrorText.h"
#include "NativeBridgeServer.h"

#include <FixtureInfo.h>

#include <cstdlib>

using namespace enginetest;
namespace fixtures = quorval::fixtures;

namespace
{
// Runs commands through the server's handleCommand in process: start() is not called here, so a
// reply comes back as a value and no socket takes part. Each test gets its own engine and server
// from SetUp.
class InsertCommands : public EngineTest
{
protected:
    // The base fixture goes first because the server is built on *engine. The token is in the
    // environment before the server exists, so it is there from the server's first look.
    void SetUp() override
    {
        EngineTest::SetUp();
        setenv ("QUORVAL_NATIVE_HOST_TOKEN", "Tok-3n_for+Tests", 1);
        server = std::make_unique<NativeBridgeServer> (*engine, 0);
    }

    void TearDown() override
    {
        server.reset();
        unsetenv ("QUORVAL_NATIVE_HOST_TOKEN");
        EngineTest::TearDown();
    }

    std::vector<const char*> bundles() const override
    {
        return {fixtures::gainName, fixtures::offsetName, fixtures::programsName, fixtures::sidechainName};
    }

    // The reply to a command, its payload given as JSON text.
    juce::var run (const juce::String& command, const juce::String& payload)
    {
        // A typo in a test's own payload shows here instead of as a puzzling reply. It is an
        // EXPECT because ASSERT needs a function that returns void, so the command still runs
        // after a failure.
        const auto parsed = juce::JSON::parse (payload);
        EXPECT_TRUE (parsed.isObject()) << payload;
        return callOnBridge (
            [&]
            {
                // A reply is either JSON bytes or an object. Bytes are parsed back with their
                // explicit size, so both kinds reach the tests as the same sort of var and no test
                // depends on which one a command chose.
                const auto reply = server->handleCommand (command, parsed);
                return reply.isJson() ? juce::JSON::parse (juce::String::fromUTF8 (
                                            reply.getJson().data(), (int)reply.getJson().size()))
                                      : reply.getObject();
            });
    }

    // One-line JSON text, used to compare whole replies: juce::var compares two objects by
    // pointer, so equal replies from different calls would differ as vars. As text, the order of
    // the keys counts as well.
    static juce::String json (const juce::var& reply) { return juce::JSON::toString (reply, true); }

    // The text goes through JSON::toString so that its quotes are escaped, as in Unknown isolation
    // "Process". Parsing the result and writing it with json() gives it the same layout as the
    // actual reply.
    static juce::String errorReply (const juce::String& text)
    {
        return json (juce::JSON::parse ("{\"ok\": false, \"error\": " + juce::JSON::toString (text) + "}"));
    }

    std::unique_ptr<NativeBridgeServer> server;
};
} // namespace

TEST_F (InsertCommands, EveryErrorTextReachesTheClientWordForWord)
{
    // A real id, so that the create cases with slot 8, an empty track id or an unknown isolation
    // cannot fail for want of the plug-in.
    const auto gainId = findPluginId (*engine, fixtures::gainName);
    ASSERT_TRUE (create ("t", 0, fixtures::offsetName).ok());
    ASSERT_TRUE (create ("t", 1, fixtures::gainName).ok());
    // Payload fragments without braces, so that a case can add keys after them. They are plain
    // char pointers, which is why each use starts from juce::String ("{").
    const auto gain = "\"trackId\": \"t\", \"slot\": 1";
    const auto offset = "\"trackId\": \"t\", \"slot\": 0";
    const auto empty = "\"trackId\": \"t\", \"slot\": 5";

    struct Case
    {
        const char* command;
        juce::String payload;
        juce::String error;
    };

    // Of these commands only create has a sentence for a bad slot: slot 8 is invalid there, while
    // export from slot -1 is just an insert not found. An unknown LV2 id gets the LV2 sentence,
    // and the AU id gets the VST3 one. Isolation is matched with case, so "Process" is unknown.
    // With a text key, parameter.set goes by the text: "Multiply" is refused although value 0
    // comes with it.
    const Case cases[] = {
        {"insert.create", "{\"trackId\": \"t\", \"slot\": 8, \"pluginId\": \"" + gainId + "\"}",
         "Invalid track or insert slot."},
        {"insert.create", "{\"trackId\": \"\", \"slot\": 0, \"pluginId\": \"" + gainId + "\"}",
         "Invalid track or insert slot."},
        {"insert.create",
         "{\"trackId\": \"t\", \"slot\": 2, \"pluginId\": \"" + gainId + "\", \"isolation\": \"Process\"}",
         "Unknown isolation \"Process\": use \"process\" or \"none\"."},
        {"insert.create", "{\"trackId\": \"t\", \"slot\": 2, \"pluginId\": \"VST3-Nothing-0-0\"}",
         "The selected VST3 was not found. Scan plug-ins again."},
        {"insert.create", "{\"trackId\": \"t\", \"slot\": 2, \"pluginId\": \"AU-Nothing-0-0\"}",
         "The selected VST3 was not found. Scan plug-ins again."},
        {"insert.create", "{\"trackId\": \"t\", \"slot\": 2, \"pluginId\": \"LV2-Nothing-0-0\"}",
         "The selected LV2 plug-in was not found. Scan plug-ins again."},
        {"insert.bypass", juce::String ("{") + empty + ", \"bypassed\": true}", "Insert not found."},
        {"insert.parameter.list", juce::String ("{") + empty + "}", "Insert not found."},
        {"insert.parameter.set", juce::String ("{") + empty + ", \"parameter\": \"0\", \"value\": 1}",
         "Insert not found."},
        {"insert.state.save", "{\"trackId\": \"nobody\", \"slot\": 0}", "Insert not found."},
        {"insert.state.restore", juce::String ("{") + empty + ", \"state\": \"0.\"}", "Insert not found."},
        {"insert.preset.list", juce::String ("{") + empty + "}", "Insert not found."},
        {"insert.preset.load", juce::String ("{") + empty + ", \"presetId\": \"program:0\"}",
         "Insert not found."},
        {"insert.preset.export", "{\"trackId\": \"t\", \"slot\": -1}", "Insert not found."},
        {"insert.preset.import", juce::String ("{") + empty + ", \"preset\": \"\"}", "Insert not found."},
        {"editor.open", juce::String ("{") + empty + "}", "Insert not found."},
        {"insert.parameter.set", juce::String ("{") + offset + ", \"parameter\": \"Nope\", \"value\": 1}",
         "Plug-in parameter not found."},
        {"insert.parameter.set",
         juce::String ("{") + offset + ", \"parameter\": \"Nope\", \"value\": 0, \"text\": \"1\"}",
         "Plug-in parameter not found."},
        {"insert.parameter.set",
         juce::String ("{") + offset + ", \"parameter\": \"Mode\", \"value\": 0, \"text\": \"Multiply\"}",
         "The plug-in does not take \"Multiply\" as a value of Mode."},
        {"insert.state.restore", juce::String ("{") + offset + ", \"state\": \"nonsense\"}",
         "Invalid plug-in state."},
        {"insert.preset.load", juce::String ("{") + offset + ", \"presetId\": \"program:7\"}",
         "Preset not found."},
        {"insert.preset.load", juce::String ("{") + offset + ", \"presetId\": \"file:Missing.vstpreset\"}",
         "Preset not found."},
        {"insert.preset.import", juce::String ("{") + offset + ", \"preset\": \"not base64!\"}",
         "The preset is not base64 text."},
        // The plug-in's own refusal, passed on as it words it.
        {"insert.preset.import",
         juce::String ("{") + offset + ", \"preset\": \"" + juce::Base64::toBase64 ("hello") + "\"}",
         "The preset is not a .vstpreset file."},
        {"editor.open", juce::String ("{") + offset + "}",
         "This plug-in does not provide its own custom window."},
    };

    for (const auto& c : cases)
        EXPECT_EQ (json (run (c.command, c.payload)), errorReply (c.error)) << c.command << " " << c.payload;

    // Without a display, even a plug-in with a window of its own is refused.
    const juce::String display (std::getenv ("DISPLAY"));
    ::setenv ("DISPLAY", "", 1);
    // Offset has no window of its own, so Gain is asked. DISPLAY is empty only around this call;
    // its old value was copied into a juce::String, since the pointer from getenv may not outlive
    // setenv, and it is put back before the reply is checked.
    const auto noDisplay = run ("editor.open", juce::String ("{") + gain + "}");
    ::setenv ("DISPLAY", display.toRawUTF8(), 1);
    EXPECT_EQ (json (noDisplay), errorReply ("No display is available to show the plug-in window."));

    // An empty slot's removal is no error: it says nothing was removed.
    EXPECT_EQ (json (run ("insert.remove", juce::String ("{") + empty + "}")),
               json (juce::JSON::parse ("{\"ok\": false, \"removed\": false}")));
}

// The texts of errors a healthy fixture cannot be made to give (a stopped
// worker, a host shutting down, a file the plug-in's folder cannot hand
// over), one per status.
TEST (InsertErrorText, EveryStatusHasItsSentence)
{
    struct Case
    {
        InsertError error;
        const char* text;
    };

    // The braces fill an InsertError in order: status, a text, a parameter name, a format.
    // pluginRefused passes its text on and has a fixed sentence for when there is none.
    // valueNotTaken puts "-5 dB" and "Drive" into one sentence, and pluginNotInCatalogue picks its
    // sentence by the format, LV2 or VST3.
    const Case cases[] = {
        {{InsertStatus::isolationUnavailable, {}, {}, {}},
         "Process isolation is not available on this platform."},
        {{InsertStatus::pluginRefused, "The LV2 plug-in could not be loaded: odd.", {}, {}},
         "The LV2 plug-in could not be loaded: odd."},
        {{InsertStatus::pluginRefused, {}, {}, {}}, "The VST3 could not be loaded."},
        {{InsertStatus::shuttingDown, {}, {}, {}}, "The host is shutting down."},
        {{InsertStatus::stopped, "The plug-in stopped: QV Hang stopped responding.", {}, {}},
         "The plug-in stopped: QV Hang stopped responding."},
        {{InsertStatus::valueNotTaken, "-5 dB", "Drive", {}},
         "The plug-in does not take \"-5 dB\" as a value of Drive."},
        {{InsertStatus::presetFileTooLarge, {}, {}, {}}, "The preset file is too large."},
        {{InsertStatus::presetFileUnreadable, {}, {}, {}}, "The preset file could not be read."},
        {{InsertStatus::presetNeedsVst3, {}, {}, {}}, "Preset files need a VST3 plug-in."},
        {{InsertStatus::presetRefused, "The preset is for another plug-in.", {}, {}},
         "The preset is for another plug-in."},
        {{InsertStatus::noDisplay, {}, {}, {}}, "No display is available to show the plug-in window."},
        {{InsertStatus::pluginNotInCatalogue, {}, {}, "LV2"},
         "The selected LV2 plug-in was not found. Scan plug-ins again."},
        {{InsertStatus::pluginNotInCatalogue, {}, {}, "VST3"},
         "The selected VST3 was not found. Scan plug-ins again."},
    };

    for (const auto& c : cases)
        EXPECT_EQ (bridge::commands::insertErrorText (c.error), c.text) << (int)c.error.status;
}

// One engine state runs through the whole test, so the order of the steps matters: Offset in slot
// 2 of track k serves many of the checks and is removed last, while Gain in slot 3 is there for
// the list and for the first removal.
TEST_F (InsertCommands, RepliesKeepTheirKeysInOrder)
{
    const auto gainId = findPluginId (*engine, fixtures::gainName);
    const auto offsetId = findPluginId (*engine, fixtures::offsetName);
    // Joins the names with commas, so one string comparison checks which keys there are, how many
    // and in what order.
    const auto keysOf = [] (const juce::var& reply) { return propertyNames (reply).joinIntoString (","); };

    const auto created =
        run ("insert.create", "{\"trackId\": \"k\", \"slot\": 2, \"pluginId\": \"" + offsetId + "\"}");
    EXPECT_EQ (keysOf (created), "ok,insertId,name,manufacturer") << json (created);
    EXPECT_EQ (created["name"].toString(), fixtures::offsetName);
    EXPECT_TRUE (created["insertId"].toString().startsWith ("k:2:"));
    ASSERT_TRUE ((bool)run ("insert.create",
                            "{\"trackId\": \"k\", \"slot\": 3, \"pluginId\": \"" + gainId + "\"}")["ok"]);
    const auto offset = "\"trackId\": \"k\", \"slot\": 2";

    const auto listed = run ("insert.list", "{\"trackId\": \"k\"}");
    EXPECT_EQ (keysOf (listed), "ok,inserts");
    ASSERT_EQ (listed["inserts"].size(), 2) << json (listed);
    EXPECT_EQ (keysOf (listed["inserts"][0]),
               "trackId,slot,insertId,name,manufacturer,bypassed,latencySamples,"
               "tailSeconds,acceptsMidi,producesMidi,inputChannels,outputChannels");
    EXPECT_EQ (listed["inserts"][0]["insertId"], created["insertId"]);

    // Buses last, and only for a plug-in of more than a main bus each way:
    // the side-chain one's, its side-chain off as prepared.
    const auto sidechainId = findPluginId (*engine, fixtures::sidechainName);
    ASSERT_TRUE ((bool)run ("insert.create", "{\"trackId\": \"s\", \"slot\": 0, \"pluginId\": \"" +
                                                 sidechainId + "\"}")["ok"]);
    const auto withBuses = run ("insert.list", "{\"trackId\": \"s\"}")["inserts"][0];
    EXPECT_EQ (keysOf (withBuses), "trackId,slot,insertId,name,manufacturer,bypassed,latencySamples,"
                                   "tailSeconds,acceptsMidi,producesMidi,inputChannels,outputChannels,buses");
    // The side-chain bus is listed with 0 channels instead of being left out, so a client can tell
    // that it exists while it is off.
    EXPECT_EQ (
        json (withBuses["buses"]),
        json (juce::JSON::parse (R"([{"name": "Input", "direction": "input", "channels": 2, "kind": "main"},
                  {"name": "Sidechain", "direction": "input", "channels": 0, "kind": "sidechain"},
                  {"name": "Output", "direction": "output", "channels": 2, "kind": "main"}])")));
    // An unknown track is an empty list and no error, unlike insert.state.save, which answers
    // "Insert not found." for the same track name.
    EXPECT_EQ (json (run ("insert.list", "{\"trackId\": \"nobody\"}")),
               json (juce::JSON::parse ("{\"ok\": true, \"inserts\": []}")));

    const auto parameters = run ("insert.parameter.list", juce::String ("{") + offset + "}");
    EXPECT_EQ (keysOf (parameters), "ok,parameters");
    // Also guards the loop below: a var that is no array has size 0, and its getArray() would be
    // null. The array belongs to parameters, which has to outlive the loop.
    ASSERT_GT (parameters["parameters"].size(), 3);
    const auto plainKeys =
        juce::String ("index,name,value,display,defaultValue,steps,discrete,boolean,automatable");

    // A label only where the plug-in reports a unit: Offset's Drive in dB.
    for (const auto& parameter : *parameters["parameters"].getArray())
        EXPECT_EQ (keysOf (parameter), parameter["name"] == "Drive" ? plainKeys + ",label" : plainKeys)
            << json (parameter);

    struct Case
    {
        const char* command;
        juce::String payload;
        const char* keys;
    };

    // Run in this order on live inserts. bypass is taken as another spelling of bypassed, and
    // "mode" finds the parameter Mode. display comes back only for the case that sent a text. The
    // generic editor opens for Offset although it has no window of its own. The removal takes slot
    // 3, so Offset is still there for the checks after the loop.
    const Case cases[] = {
        {"insert.bypass", juce::String ("{") + offset + ", \"bypassed\": true}", "ok,bypassed"},
        {"insert.bypass", juce::String ("{") + offset + ", \"bypass\": false}", "ok,bypassed"},
        {"insert.parameter.set", juce::String ("{") + offset + ", \"parameter\": \"Mix\", \"value\": 0.5}",
         "ok,parameter,value"},
        {"insert.parameter.set",
         juce::String ("{") + offset + ", \"parameter\": \"mode\", \"value\": 0, \"text\": \"Subtract\"}",
         "ok,parameter,value,display"},
        {"insert.state.save", juce::String ("{") + offset + "}", "ok,state"},
        {"insert.preset.list", juce::String ("{") + offset + "}", "ok,presets"},
        {"insert.preset.export", juce::String ("{") + offset + "}", "ok,preset"},
        {"editor.open", juce::String ("{") + offset + ", \"generic\": true}", "ok,opened,editor"},
        {"insert.remove", "{\"trackId\": \"k\", \"slot\": 3}", "ok,removed"},
    };

    for (const auto& c : cases)
    {
        const auto reply = run (c.command, c.payload);
        EXPECT_TRUE ((bool)reply["ok"]) << c.command << ": " << json (reply);
        EXPECT_EQ (keysOf (reply), c.keys) << c.command << " " << c.payload;
    }

    // What the replies say, beside their keys.
    const auto set =
        run ("insert.parameter.set",
             juce::String ("{") + offset + ", \"parameter\": \"MODE\", \"value\": 0, \"text\": \"add\"}");
    // The name comes back as the client spelt it, while display is in the plug-in's wording: "add"
    // was sent and "Add" returned. The table left Mode at Subtract, so this really changes it.
    EXPECT_EQ (set["parameter"].toString(), "MODE");
    EXPECT_EQ (set["display"].toString(), "Add");
    EXPECT_EQ ((double)set["value"], 0.0);
    // 0.25 is a power of two, so it passes through float and JSON unchanged and can be compared
    // exactly.
    EXPECT_EQ (
        (double)run ("insert.parameter.set",
                     juce::String ("{") + offset + ", \"parameter\": \"Mix\", \"value\": 0.25}")["value"],
        0.25);

    const auto state = run ("insert.state.save", juce::String ("{") + offset + "}")["state"].toString();
    EXPECT_EQ (
        json (run ("insert.state.restore", juce::String ("{") + offset + ", \"state\": \"" + state + "\"}")),
        json (juce::JSON::parse ("{\"ok\": true}")));

    const auto exported =
        run ("insert.preset.export", juce::String ("{") + offset + "}")["preset"].toString();
    // Base64 turns each 3 bytes into 4 characters: "VST" gives VlNU, and "3" gives Mw as long as
    // the upper four bits of the byte after it are zero. The message prints just the first 16
    // characters.
    EXPECT_TRUE (exported.startsWith ("VlNUMw")) << exported.substring (0, 16); // "VST3"
    EXPECT_EQ (json (run ("insert.preset.import",
                          juce::String ("{") + offset + ", \"preset\": \"" + exported + "\"}")),
               json (juce::JSON::parse ("{\"ok\": true}")));

    const auto bypassed = run ("insert.bypass", juce::String ("{") + offset + ", \"bypassed\": false}");
    EXPECT_EQ (json (bypassed), json (juce::JSON::parse ("{\"ok\": true, \"bypassed\": false}")));
    EXPECT_EQ (json (run ("editor.open", juce::String ("{") + offset + ", \"generic\": true}")),
               json (juce::JSON::parse ("{\"ok\": true, \"opened\": true, \"editor\": \"generic\"}")));
    // Last, because it empties the slot that the checks above use. The generic editor was opened
    // twice by now and not closed first. An empty slot would give ok false and removed false.
    EXPECT_EQ (json (run ("insert.remove", juce::String ("{") + offset + "}")),
               json (juce::JSON::parse ("{\"ok\": true, \"removed\": true}")));
}

// Programs and preset files list with their own keys; a file's category only
// where its folder gives one.
TEST_F (InsertCommands, PresetEntriesAndALoadKeepTheirKeys)
{
    // createTempFile only picks an unused name, so the directory has to be made here.
    const auto root = juce::File::createTempFile ("preset-root");
    ASSERT_TRUE (root.createDirectory());
    // Only this folder is given, and the exact count of entries below relies on nothing else being
    // found.
    engine->setPresetFolders ({root});
    ASSERT_TRUE (create ("p", 0, fixtures::programsName).ok());
    const auto slot = juce::String ("\"trackId\": \"p\", \"slot\": 0");

    // The plug-in's own export serves as the content of both files, so they are presets it accepts
    // when one is loaded below.
    juce::MemoryOutputStream bytes;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (
        bytes, run ("insert.preset.export", "{" + slot + "}")["preset"].toString()));
    const auto folder = root.getChildFile (fixtures::manufacturer).getChildFile (fixtures::programsName);

    for (const auto* path : {"Loud.vstpreset", "Soft/Gentle.vstpreset"})
    {
        const auto file = folder.getChildFile (path);
        // Makes the missing parents too: the first pass creates the manufacturer and plug-in
        // folders, the second adds Soft.
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getDataSize()));
    }

    const auto listed = run ("insert.preset.list", "{" + slot + "}");
    // Programs come first and the two files after them, so the files sit at count and count + 1.
    // ASSERT keeps those indexes in range.
    ASSERT_EQ (listed["presets"].size(), fixtures::programs::count + 2) << json (listed);
    EXPECT_EQ (json (listed["presets"][0]),
               json (juce::JSON::parse (juce::String ("{\"id\": \"program:0\", \"name\": \"") +
                                        fixtures::programs::names[0] + "\", \"kind\": \"program\"}")));
    EXPECT_EQ (json (listed["presets"][fixtures::programs::count]),
               json (juce::JSON::parse (
                   "{\"id\": \"file:Loud.vstpreset\", \"name\": \"Loud\", \"kind\": \"file\"}")));
    // The id keeps the path below the plug-in's folder, extension included; the name is the file's
    // without either, and the folder becomes the category.
    EXPECT_EQ (json (listed["presets"][fixtures::programs::count + 1]),
               json (juce::JSON::parse ("{\"id\": \"file:Soft/Gentle.vstpreset\", \"name\": \"Gentle\", "
                                        "\"category\": \"Soft\", \"kind\": \"file\"}")));

    // The id as the client sent it comes back with the preset's name.
    EXPECT_EQ (
        json (run ("insert.preset.load", "{" + slot + ", \"presetId\": \"program:1\"}")),
        json (juce::JSON::parse (juce::String ("{\"ok\": true, \"presetId\": \"program:1\", \"name\": \"") +
                                 fixtures::programs::names[1] + "\"}")));
    EXPECT_EQ (
        json (run ("insert.preset.load", "{" + slot + ", \"presetId\": \"file:Soft/Gentle.vstpreset\"}")),
        json (juce::JSON::parse (
            "{\"ok\": true, \"presetId\": \"file:Soft/Gentle.vstpreset\", \"name\": \"Gentle\"}")));

    root.deleteRecursively();
}
