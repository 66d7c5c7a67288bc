// The replies of host.hello, device.*, plugin.scan, plugin.list and
// transport.sync, word for word, from a real engine: no device at all, or two
// clock-less ALSA null devices (tests/engine/null-devices.asoundrc); the scans
// read a folder of this test's own and an empty LV2_PATH.
#include "CommandFamilies.h"
#include "PluginHostEngine.h"
#include "ReplyShapes.h"

#include <FixtureInfo.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace fixtures = quorval::fixtures;

namespace
{
// The expected texts below are compared with this output as it stands, so their spaces and a
// number's form, such as 44100.0, matter too.
juce::String oneLine (const juce::var& reply)
{
    return juce::JSON::toString (reply, true);
}

// Calls the command family directly, with no server or socket. An empty optional, meaning the
// command belongs to another family, becomes a plain string that no real reply, being an object,
// can equal.
juce::var run (PluginHostEngine& engine, const juce::String& command, const juce::String& payload = "{}",
               const juce::FileSearchPath& folders = {})
{
    const auto reply =
        bridge::commands::runHostCommand (engine, folders, command, juce::JSON::parse (payload));
    return reply.has_value() ? *reply : juce::var ("not a host command");
}

// No JACK server of anyone else's is ever found.
void useAlsaDevices (const char* configPath)
{
    ::setenv ("ALSA_CONFIG_PATH", configPath, 1);
    ::setenv ("JACK_DEFAULT_SERVER", ("quorval-bridge-none-" + juce::String ((int)::getpid())).toRawUTF8(),
              1);
}
} // namespace

// Before any device type is open, as in a host that never started audio.
TEST (HostCommands, RepliesWithoutADevice)
{
    // An empty ALSA configuration defines no devices, so the result doesn't depend on the machine.
    // It has to be set before the engine can look for any.
    useAlsaDevices ("/dev/null");
    PluginHostEngine engine;

    // The three device.select rows show where the name is taken from: "name" first, and "device"
    // when "name" is missing or empty. The transport.sync row shows that an array as payload does
    // no harm.
    const struct
    {
        const char* command;
        const char* payload;
        const char* reply;
    } rows[] = {
        {"host.hello", "{}",
         R"({"ok": true, "sampleRate": 44100.0, "blockSize": 512, "pluginCount": 0, "device": "none", )"
         R"("connected": true, "mode": "native", "version": "0.3.0"})"},
        {"device.list", "{}", R"({"ok": true, "devices": []})"},
        {"device.select", R"({"name": "Nowhere"})", R"({"ok": false, "error": "No such device: Nowhere"})"},
        {"device.select", R"({"device": "Nowhere"})", R"({"ok": false, "error": "No such device: Nowhere"})"},
        {"device.select", R"({"name": "", "device": "Elsewhere"})",
         R"({"ok": false, "error": "No such device: Elsewhere"})"},
        {"plugin.list", "{}", R"({"ok": true, "plugins": []})"},
        {"transport.sync", "[1]", R"({"ok": true, "synchronized": true})"},
    };

    for (const auto& row : rows)
        EXPECT_EQ (oneLine (run (engine, row.command, row.payload)), row.reply)
            << row.command << " " << row.payload;

    // A command of another family is left unanswered rather than refused, so the caller can tell
    // the two apart.
    EXPECT_EQ (run (engine, "insert.list").toString(), "not a host command");
}

TEST (HostCommands, DeviceRepliesOverNullDevices)
{
    // ALSA reads the files of this colon-separated list in turn: the stock definitions first, then
    // the test's two null devices on top.
    useAlsaDevices ("/usr/share/alsa/alsa.conf:" QUORVAL_BRIDGE_NULL_DEVICES);
    PluginHostEngine engine;
    // startAudio returns an error text, empty on success; without an open device the checks below
    // would mean nothing.
    ASSERT_EQ (engine.startAudio(), "");

    const auto hello = run (engine, "host.hello");
    EXPECT_EQ (hello["device"].toString(), "Test Null A");

    // Only the start and the two null devices are pinned, since the stock configuration may add
    // entries and the order is not this test's concern.
    const auto list = oneLine (run (engine, "device.list"));
    EXPECT_TRUE (list.startsWith (R"({"ok": true, "devices": [{"name": )")) << list;
    EXPECT_TRUE (list.contains (R"({"name": "Test Null A", "direction": "output"})")) << list;
    EXPECT_TRUE (list.contains (R"({"name": "Test Null B", "direction": "output"})")) << list;

    EXPECT_EQ (oneLine (run (engine, "device.select", R"({"name": "Test Null B"})")),
               R"({"ok": true, "device": "Test Null B"})");
    // The framework's own text for a name it does not know.
    EXPECT_EQ (oneLine (run (engine, "device.select", R"({"name": "Test Null Z"})")),
               R"({"ok": false, "error": "No such device: Test Null Z"})");
}

TEST (HostCommands, ScanAndListReplies)
{
    const juce::TemporaryFile folder ("bridge-scan");
    const juce::TemporaryFile lv2 ("bridge-scan-lv2");
    // TemporaryFile only picks an unused name and creates nothing, so both folders are made here.
    ASSERT_TRUE (folder.getFile().createDirectory());
    ASSERT_TRUE (lv2.getFile().createDirectory());
    ::setenv ("LV2_PATH", lv2.getFile().getFullPathName().toRawUTF8(), 1);

    // A VST3 bundle is a directory, hence copyDirectoryTo. Copying it alone keeps the other
    // fixtures out of the scan, so the count is exactly 1.
    const auto gain = folder.getFile().getChildFile (juce::String (fixtures::gainName) + ".vst3");
    ASSERT_TRUE (juce::File (QUORVAL_FIXTURE_VST3_DIR)
                     .getChildFile (juce::String (fixtures::gainName) + ".vst3")
                     .copyDirectoryTo (gain));
    const juce::FileSearchPath folders (folder.getFile().getFullPathName());

    PluginHostEngine engine;
    // Modules are loaded in this separate program, so the crashing bundle further down takes the
    // scanner with it and not the test.
    engine.setScannerExecutable (juce::File (QUORVAL_PLUGIN_SCANNER));

    // A clean scan has no "failed".
    const auto clean = run (engine, "plugin.scan", "{}", folders);
    // Only the start of the id is fixed here; the rest is taken from the reply and put into the
    // expected text, which then also checks that plugin.list gives the same id.
    const auto id = clean["plugins"][0]["id"].toString();
    ASSERT_TRUE (id.startsWith ("VST3-QV Gain-")) << oneLine (clean);
    // The path goes through JSON::toString to get its quotes and escapes just as the reply writes
    // them.
    const auto entry = R"({"id": ")" + id + R"(", "name": "QV Gain", "manufacturer": "Quorval Test", )" +
                       R"("format": "VST3", "path": )" + juce::JSON::toString (gain.getFullPathName()) +
                       R"(, "category": "Fx"})";
    EXPECT_EQ (oneLine (clean), R"({"ok": true, "count": 1, "plugins": [)" + entry + "]}");
    EXPECT_EQ (oneLine (run (engine, "plugin.list")), R"({"ok": true, "plugins": [)" + entry + "]}");
    // The scan filled the engine's own catalogue, so host.hello counts the plugin too, where a new
    // engine reports 0.
    EXPECT_EQ ((int)run (engine, "host.hello")["pluginCount"], 1);

    // A bundle that crashes the scanner: listed under "failed", every scan.
    const auto crasher = folder.getFile().getChildFile (juce::String (fixtures::crashAtLoadBundle) + ".vst3");
    ASSERT_TRUE (juce::File (QUORVAL_FAULTY_FIXTURE_VST3_DIR)
                     .getChildFile (juce::String (fixtures::crashAtLoadBundle) + ".vst3")
                     .copyDirectoryTo (crasher));
    // Starts with a comma and ends with the reply's closing brace, so it follows straight after
    // the "]" of "plugins".
    const auto failed = R"(, "failed": [{"file": )" + juce::JSON::toString (crasher.getFullPathName()) +
                        R"(, "error": "The scanner crashed while loading this module."}]})";

    // The second pass shows that a crash is reported again rather than remembered and skipped, and
    // that the good plugin stays listed once, with a count of 1.
    for (int pass = 0; pass < 2; ++pass)
        EXPECT_EQ (oneLine (run (engine, "plugin.scan", "{}", folders)),
                   R"({"ok": true, "count": 1, "plugins": [)" + entry + "]" + failed)
            << "pass " << pass;

    ::unsetenv ("LV2_PATH");
}

// The optional keys of a catalogue entry appear only when they say something.
TEST (HostCommands, DescriptionObjectShapes)
{
    // The last two values of each entry are the category and the instrument flag. An empty
    // category or a false flag leaves its key out, but an empty manufacturer is still written, as
    // the second row shows. In the third, "isInstrument" comes before "category".
    const struct
    {
        CatalogueEntry entry;
        const char* json;
    } rows[] = {
        {{"VST3-A-1-2", "A", "Maker", "VST3", "/p/A.vst3", "", false},
         R"({"id": "VST3-A-1-2", "name": "A", "manufacturer": "Maker", "format": "VST3", "path": "/p/A.vst3"})"},
        {{"LV2-B-3-4", "B", "", "LV2", "urn:b", "Delay", false},
         R"({"id": "LV2-B-3-4", "name": "B", "manufacturer": "", "format": "LV2", "path": "urn:b", )"
         R"("category": "Delay"})"},
        {{"LV2-P-5-6", "P", "M", "LV2", "urn:p", "Instrument", true},
         R"({"id": "LV2-P-5-6", "name": "P", "manufacturer": "M", "format": "LV2", "path": "urn:p", )"
         R"("isInstrument": true, "category": "Instrument"})"},
    };

    // Compared as text, so the order of the keys is checked along with their presence.
    for (const auto& row : rows)
        EXPECT_EQ (oneLine (bridge::commands::makeDescriptionObject (row.entry)), row.json) << row.entry.id;
}
