// LV2 hosting through the engine, with real Debian plug-ins: the LV2 folder
// list and the scanner's folder items (pure), what a scan lists and what it
// loads, every insert command over a table of plug-ins (in process and
// isolated), editors (X11, GTK only, '#' URIs), plug-ins the host cannot
// run, a plug-in that crashes in an isolated insert, and Quorval Tune's LV2
// build against its VST3 build.
#include "EngineTestSupport.h"
#include "Lv2Folders.h"
#include "Lv2UiEditor.h"
#include "Lv2UiX11.h"
#include "ScanProtocol.h"
#include <DesktopWindows.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <unistd.h>

using namespace enginetest;

namespace
{
// Scanned LV2 entries carry the plug-in's URI in their "path" property, so these strings are the
// keys findEntry and idOf search by. The match is exact, including any '#' part.
const juce::String delayUri ("http://drobilla.net/plugins/mda/Delay");
const juce::String overdriveUri ("http://drobilla.net/plugins/mda/Overdrive");
const juce::String pianoUri ("http://drobilla.net/plugins/mda/Piano");
const juce::String fil4Uri ("http://gareus.org/oss/lv2/fil4#stereo");
const juce::String balanceUri ("http://gareus.org/oss/lv2/balance");
const juce::String ampUri ("http://lv2plug.in/plugins/eg-amp");
const juce::String scopeUri ("http://lv2plug.in/plugins/eg-scope#Stereo");
const juce::String crasherUri ("https://quorval.org/test-plugins/lv2-crasher");

// Prints on one line with properties in stored order, so the literals the tests compare with must
// match in key order and spacing too, as in {"ok": true, "removed": true}.
juce::String json (const juce::var& value)
{
    return juce::JSON::toString (value, true);
}

// Sets an environment variable for the test's lifetime (workers inherit it).
struct ScopedEnvironment
{
    // The old value is copied into a juce::String before setenv runs, because the pointer getenv
    // returns may no longer be valid once the variable is changed.
    ScopedEnvironment (const char* nameIn, const juce::String& value) : name (nameIn)
    {
        if (const auto* old = std::getenv (name))
            previous = juce::String (old);

        ::setenv (name, value.toRawUTF8(), 1);
    }

    // In the tests this object is a local of the test body, so the variable is put back before
    // TearDown destroys the engine.
    ~ScopedEnvironment()
    {
        if (previous.has_value())
            ::setenv (name, previous->toRawUTF8(), 1);
        else
            ::unsetenv (name);
    }

    // Held as a pointer, not a copy: the text must outlive this object. The tests pass string
    // literals.
    const char* name;
    // Empty optional means the variable was not set and must be unset again; a variable set to an
    // empty string is restored as empty.
    std::optional<juce::String> previous;
};

// Returns interleaved samples, frames * channels of them. Each channel is shifted by one radian,
// so left and right differ and a swap or mix of channels changes the bits: frame 0 in stereo is
// 0.0 and about 0.337. The phase starts afresh on each call, so a tone that must run on across
// blocks has to be made in one piece and cut up.
std::vector<float> makeTone (int frames, int channels, double frequency = 440.0, double rate = 44100.0)
{
    std::vector<float> block ((size_t)(frames * channels));

    for (int frame = 0; frame < frames; ++frame)
        for (int channel = 0; channel < channels; ++channel)
            block[(size_t)(frame * channels + channel)] =
                0.4f *
                (float)std::sin (2.0 * juce::MathConstants<double>::pi * frequency * frame / rate + channel);

    return block;
}

bool allFinite (const std::vector<float>& samples)
{
    return std::all_of (samples.begin(), samples.end(), [] (float s) { return std::isfinite (s); });
}

// Stricter than comparing floats: 0.0 and -0.0 count as different, and NaNs with the same bits
// count as equal. The sizes are compared first so that memcmp never reads past the shorter block.
bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

// The entry of that path (an LV2 plug-in's URI); one with no id when none.
CatalogueEntry findEntry (const std::vector<CatalogueEntry>& plugins, const juce::String& path)
{
    for (const auto& entry : plugins)
        if (entry.path == path)
            return entry;

    return {};
}

// Every field of every entry, one line each, in the catalogue's order.
juce::String listing (const std::vector<CatalogueEntry>& plugins)
{
    juce::StringArray lines;

    for (const auto& entry : plugins)
        lines.add (entry.id + "|" + entry.name + "|" + entry.manufacturer + "|" + entry.format + "|" +
                   entry.path + "|" + entry.category + (entry.isInstrument ? "|instrument" : "|effect"));

    return lines.joinIntoString ("\n");
}

// Looks at this process's own mappings only. A library loaded by the scanner or by an insert
// worker does not show up here, which is what lets a test tell the two cases apart.
bool hostMapsFileUnder (const juce::String& folder)
{
    return juce::File ("/proc/self/maps").loadFileAsString().contains (folder);
}

// The engine with the system's LV2 bundles that this program keeps visible
// (CMakeLists.txt) and no VST3 folder.
class Lv2Engine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        internWindowManagerAtoms();
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs with a
        // null engine. TearDown still runs, and resetting a null pointer does nothing.
        ASSERT_TRUE (juce::File ("/usr/lib/lv2/mda.lv2").isDirectory())
            << "mda-lv2, x42-plugins and lv2-examples must be installed (scripts/install-deps.sh)";
        engine = std::make_unique<PluginHostEngine>();
        engine->setScannerExecutable (getScannerExecutable());
#ifdef QUORVAL_INSERT_WORKER
        engine->setWorkerExecutable (juce::File (QUORVAL_INSERT_WORKER));
#endif
    }

    void TearDown() override
    {
        engine.reset();
    }

    std::vector<CatalogueEntry> scan (const juce::FileSearchPath& vst3Folders = {})
    {
        return callOnBridgeTyped ([&] { return engine->scanPlugins (vst3Folders).plugins; });
    }

    juce::String idOf (const juce::String& uri)
    {
        return findEntry (callOnBridgeTyped ([&] { return engine->getPluginList(); }), uri).id;
    }

    // The id is looked up before the lambda is built because idOf makes a bridge call of its own;
    // inside the lambda the two calls would be nested. Tests pass "process" for a worker, "none"
    // for the host, or leave the isolation empty.
    juce::var create (const juce::String& track, int slot, const juce::String& uri,
                      const juce::String& isolation = {})
    {
        const auto id = idOf (uri);
        return callOnBridge ([&] { return engine->createInsert (track, slot, id, isolation); });
    }

    // `block` is interleaved, so its size must be a multiple of `channels`. A tone made for
    // another rate needs that same rate passed here too.
    std::vector<float> process (const juce::String& track, const std::vector<float>& block, int channels,
                                double rate = 44100.0)
    {
        return processOnBridge (*engine, track, block, channels, rate);
    }

    std::unique_ptr<PluginHostEngine> engine;
};
} // namespace

// Empty parts and repeats are dropped: "/a:/b::/a:" splits into /a, /b, nothing, /a, nothing and
// leaves /a and /b. When nothing is left, as with ":::", the usual folders apply. A tilde is
// expanded only when alone or followed by a slash, so "~user/lv2" stays as written. The home
// folder is given with a trailing slash, which must not turn into a double one.
TEST (Lv2Folders, Lv2PathWhenItNamesAFolderElseTheUsualFolders)
{
    const juce::StringArray defaults{"/home/u/.lv2", "/usr/local/lib/lv2", "/usr/lib/lv2",
                                     "/usr/lib/x86_64-linux-gnu/lv2"};
    const struct
    {
        const char* lv2Path;
        juce::StringArray expected;
    } cases[] = {
        {"", defaults},
        {":::", defaults},
        {"/opt/lv2", {"/opt/lv2"}},
        {"/a:/b::/a:", {"/a", "/b"}},
        {"~/.lv2:~:/x", {"/home/u/.lv2", "/home/u", "/x"}},
        {"~user/lv2", {"~user/lv2"}},
    };

    for (const auto& c : cases)
        EXPECT_EQ (lv2_folders::chooseFolders (c.lv2Path, "/home/u/"), c.expected) << c.lv2Path;
}

TEST (Lv2Folders, ScannerItemsTellFoldersFromBundlePaths)
{
    EXPECT_EQ (scan_protocol::getLv2Folder (scan_protocol::makeLv2FolderItem ("/usr/lib/lv2")),
               "/usr/lib/lv2");
    EXPECT_EQ (scan_protocol::getLv2Folder ("/usr/lib/vst3/X.vst3"), "");
    // A drive letter also puts a colon near the start of a path; it must not be taken for the mark
    // of an LV2 folder item.
    EXPECT_EQ (scan_protocol::getLv2Folder ("C:\\Program Files\\Common Files\\VST3\\X.vst3"), "");

    // Through the argument encoding, as the scanner receives them.
    const auto item = scan_protocol::makeLv2FolderItem ("/tmp/a folder:with colon");
    EXPECT_EQ (scan_protocol::getLv2Folder (
                   scan_protocol::decodeBundleArgument (scan_protocol::encodeBundleArgument (item))),
               "/tmp/a folder:with colon");
}

TEST_F (Lv2Engine, ScanListsTheInstalledPluginsAsLv2AndLoadsNoneOfTheirCode)
{
    const auto plugins = scan();

    for (const auto& uri : {delayUri, pianoUri, fil4Uri, balanceUri, ampUri, scopeUri})
    {
        const auto entry = findEntry (plugins, uri);
        ASSERT_TRUE (entry.id.isNotEmpty()) << "not listed: " << uri;
        // The class the plug-in declares.
        EXPECT_EQ (entry.isInstrument, uri == pianoUri);
        EXPECT_EQ (entry.format, "LV2");
        EXPECT_TRUE (entry.id.startsWith ("LV2-" + entry.name + "-")) << entry.id;
    }

    EXPECT_EQ (findEntry (plugins, delayUri).name, "MDA Delay");

    // Every entry is one of the kept bundles' plug-ins: the other installed
    // bundles are hidden, and the fixture folder is not read without LV2_PATH.
    for (const auto& entry : plugins)
    {
        EXPECT_EQ (entry.format, "LV2");
        EXPECT_FALSE (entry.path.startsWith ("https://quorval.org/")) << entry.path;
    }

    // Discovery ran in the scanner: no plug-in library is mapped here.
    EXPECT_FALSE (hostMapsFileUnder ("/usr/lib/lv2/"));

    // A rescan lists the same entries in the same order.
    EXPECT_EQ (listing (scan()), listing (plugins));
}

TEST_F (Lv2Engine, Lv2PathReplacesTheUsualFolders)
{
    const ScopedEnvironment path ("LV2_PATH", QUORVAL_LV2_FIXTURE_DIR);
    const auto plugins = scan();

    juce::StringArray paths;
    for (const auto& entry : plugins)
        paths.add (entry.path);

    const juce::StringArray expected{crasherUri, crasherUri + "-needs-feature", crasherUri + "-odd-port"};
    EXPECT_EQ (paths, expected);
}

// A rescan reads again only the folders whose Turtle files changed: an
// edited plug-in name shows, an unchanged folder gives the same entries.
TEST_F (Lv2Engine, ARescanReadsAFolderAgainOnlyWhenItsTurtleFilesChanged)
{
    const juce::TemporaryFile folder (juce::File (QUORVAL_LV2_FIXTURE_DIR).getSiblingFile ("lv2-rescan"));
    const auto copy = folder.getFile().getChildFile ("qv-crasher.lv2");
    ASSERT_TRUE (juce::File (QUORVAL_LV2_FIXTURE_DIR).getChildFile ("qv-crasher.lv2").copyDirectoryTo (copy));
    const ScopedEnvironment path ("LV2_PATH", folder.getFile().getFullPathName());

    const auto names = [this]
    {
        juce::StringArray list;
        const auto plugins = scan();

        for (const auto& entry : plugins)
            list.add (entry.name);

        list.sort (false);
        return list.joinIntoString (",");
    };

    EXPECT_EQ (names(), "QV LV2 Crasher,QV LV2 Needs Feature,QV LV2 Odd Port");
    EXPECT_EQ (names(), "QV LV2 Crasher,QV LV2 Needs Feature,QV LV2 Odd Port");

    // A second plug-in declared in the bundle's Turtle files.
    const auto manifest = copy.getChildFile ("manifest.ttl");
    const auto turtle = copy.getChildFile ("crasher.ttl");
    const juce::String second = "<https://quorval.org/test-plugins/lv2-crasher-second>";
    const auto manifestText = manifest.loadFileAsString();
    ASSERT_TRUE (manifest.appendText ("\n" + second + " a lv2:Plugin ; lv2:binary <" +
                                      juce::String (QUORVAL_LV2_FIXTURE_BINARY) +
                                      "> ; rdfs:seeAlso <crasher.ttl> .\n"));
    const auto text = turtle.loadFileAsString();
    const auto first =
        text.fromFirstOccurrenceOf ("<https://quorval.org/test-plugins/lv2-crasher>", false, false)
            .upToFirstOccurrenceOf ("\n\n", false, false);
    ASSERT_TRUE (
        turtle.appendText ("\n" + second + first.replace ("\"QV LV2 Crasher\"", "\"QV LV2 Second\"") + "\n"));
    // Seconds-grained file systems would not see an edit within a second.
    for (const auto& file : {manifest, turtle})
        file.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5));

    EXPECT_EQ (names(), "QV LV2 Crasher,QV LV2 Needs Feature,QV LV2 Odd Port,QV LV2 Second");

    // Declared no more, the second plug-in leaves the catalogue; with the
    // folder gone, so do the others.
    ASSERT_TRUE (manifest.replaceWithText (manifestText));
    ASSERT_TRUE (turtle.replaceWithText (text));
    for (const auto& file : {manifest, turtle})
        file.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (10));

    EXPECT_EQ (names(), "QV LV2 Crasher,QV LV2 Needs Feature,QV LV2 Odd Port");
    const auto crasherId = idOf (crasherUri);
    ASSERT_TRUE (folder.getFile().deleteRecursively());
    EXPECT_EQ (names(), "");
    EXPECT_EQ (callOnBridgeTyped ([&] { return engine->getHostInfo(); }).pluginCount, 0);
    EXPECT_EQ (callOnBridge ([&] { return engine->createInsert ("t", 0, crasherId); })["error"].toString(),
               "The selected LV2 plug-in was not found. Scan plug-ins again.");
}

// Every insert command over real plug-ins, in process and isolated.
TEST_F (Lv2Engine, EveryInsertCommandWorksOnRealPlugins)
{
    const struct
    {
        juce::String uri;
        bool changesSignal;
    } rows[] = {
        {delayUri, true}, {overdriveUri, true}, {pianoUri, false},
        {fil4Uri, false}, {balanceUri, false},  {ampUri, false},
    };

    scan();

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.uri.toStdString());
        const auto created = create ("a", 0, row.uri);
        ASSERT_TRUE ((bool)created["ok"]) << json (created);
        EXPECT_EQ (created["name"].toString(), findEntry (engine->getPluginList(), row.uri).name);

        // Parameters: the plug-in's control ports, with texts.
        const auto parameters = callOnBridge ([&] { return engine->getInsertParameters ("a", 0); });
        ASSERT_TRUE ((bool)parameters["ok"]) << json (parameters);
        const auto* list = parameters["parameters"].getArray();
        ASSERT_NE (list, nullptr);
        EXPECT_GT (list->size(), 0);

        const auto set = callOnBridge ([&] { return engine->setInsertParameter ("a", 0, "0", 0.3); });
        EXPECT_TRUE ((bool)set["ok"]) << json (set);

        // State: restored into a fresh insert, it gives the same output.
        const auto saved = callOnBridge ([&] { return engine->saveInsertState ("a", 0); });
        ASSERT_TRUE ((bool)saved["ok"]) << json (saved);
        ASSERT_TRUE ((bool)create ("b", 0, row.uri)["ok"]);
        const auto restored =
            callOnBridge ([&] { return engine->restoreInsertState ("b", 0, saved["state"].toString()); });
        ASSERT_TRUE ((bool)restored["ok"]) << json (restored);

        // Compared once both have settled: some plug-ins glide from their
        // defaults to the values set (x42's balance does).
        const auto tone = makeTone (512, 2);
        std::vector<float> fromA, fromB;

        for (int block = 0; block < 40; ++block)
        {
            fromA = process ("a", tone, 2);
            fromB = process ("b", tone, 2);
        }

        EXPECT_TRUE (sameBits (fromA, fromB)) << "restored state sounds different";
        EXPECT_TRUE (allFinite (fromA));

        if (row.changesSignal)
        {
            EXPECT_FALSE (sameBits (fromA, tone)) << "the effect left the signal as it was";
        }

        // Mono, the largest block, other rates.
        EXPECT_TRUE (allFinite (process ("a", makeTone (100, 1), 1)));
        EXPECT_TRUE (allFinite (process ("a", makeTone (4096, 2, 440.0, 96000.0), 2, 96000.0)));
        EXPECT_TRUE (allFinite (process ("a", makeTone (1, 2, 440.0, 48000.0), 2, 48000.0)));

        // Latency and tail as insert.list reports them.
        const auto inserts = callOnBridge ([&] { return engine->listInserts (juce::String ("a")); });
        const auto& first = inserts["inserts"][0];
        EXPECT_GE ((int)first["latencySamples"], 0) << json (inserts);
        EXPECT_TRUE ((double)first["tailSeconds"] >= 0.0 || (double)first["tailSeconds"] == -1.0);

        // Bypassed, the block passes unchanged.
        ASSERT_TRUE ((bool)callOnBridge ([&] { return engine->setInsertBypassed ("a", 0, true); })["ok"]);
        EXPECT_TRUE (sameBits (process ("a", tone, 2), tone));

        // Isolated: the same plug-in in a worker gives the in-process bits.
        ASSERT_TRUE ((bool)create ("in", 0, row.uri)["ok"]);
        const auto isolated = create ("out", 0, row.uri, "process");
        ASSERT_TRUE ((bool)isolated["ok"]) << json (isolated);
        EXPECT_TRUE (sameBits (process ("in", tone, 2), process ("out", tone, 2)));

        for (const auto* track : {"a", "b", "in", "out"})
            EXPECT_EQ (json (callOnBridge ([&] { return engine->removeInsert (track, 0); })),
                       "{\"ok\": true, \"removed\": true}");
    }
}

// fil4's plug-in URI has a '#', which must reach its UI whole. One UI per
// test process: two of these OpenGL UIs in one process corrupt the heap of
// the software GL the test's X server offers when the first is freed.
class Lv2Editors : public Lv2Engine, public ::testing::WithParamInterface<juce::String>
{
};

TEST_P (Lv2Editors, AnX11UiOpensInTheEditorWindowAndOneWithoutX11IsRefused)
{
    scan();
    const auto uri = GetParam();
    ASSERT_TRUE ((bool)create ("x11", 0, uri)["ok"]);
    ASSERT_TRUE ((bool)create ("gtk", 0, scopeUri)["ok"]);

    const auto noWindow =
        "{\"ok\": false, \"error\": \"This plug-in does not provide its own custom window.\"}";
    EXPECT_EQ (json (callOnBridge ([&] { return engine->openInsertEditor ("gtk", 0); })), noWindow);

    const auto opened = callOnBridge ([&] { return engine->openInsertEditor ("x11", 0); });
    ASSERT_EQ (json (opened),
               json (juce::JSON::parse ("{\"ok\": true, \"opened\": true, \"editor\": \"vendor\"}")));

    juce::DocumentWindow* window = nullptr;
    for (int waited = 0; waited < 5000 && window == nullptr; waited += 50)
    {
        pump (50);
        if (!engine->getEditorWindows().isEmpty())
            window = engine->getEditorWindows().getFirst();
    }

    ASSERT_NE (window, nullptr) << "no editor window";
    pump (300);
    EXPECT_TRUE (window->isShowing());
    EXPECT_EQ (window->getName(), findEntry (engine->getPluginList(), uri).name);
    // The plug-in's own X11 view is embedded in the window's content.
    auto* content = window->getContentComponent();
    ASSERT_NE (content, nullptr);
    EXPECT_GT (content->getWidth(), 10);
    EXPECT_GT (content->getHeight(), 10);

    // The UI's own window is on the server, as large as the editor: a UI
    // whose parent window was not there yet, or went with a peer the window
    // made again, drew into nothing and corrupted the heap as it was freed.
    ASSERT_EQ (content->getNumChildComponents(), 1);
    auto* editor = dynamic_cast<lv2_ui::Lv2UiEditor*> (content->getChildComponent (0));
    ASSERT_NE (editor, nullptr);
    int width = 0, height = 0;
    ASSERT_TRUE (lv2_ui::readWindowSize (editor->getUiWindow(), width, height)) << "the UI has no window";
    EXPECT_EQ (width, editor->getWidth());
    EXPECT_EQ (height, editor->getHeight());
}

// How many levels below a window (1: its children) its deepest window of
// more than 10 x 10 pixels sits, as the X server has them, and its size.
int deepestInside (const juce::String& windowId, int& width, int& height)
{
    const auto tree = testing_support::runCommand ({"xwininfo", "-tree", "-id", windowId});
    // "     0x400003 (has no name): ()  800x418+0+0  +400+391", three more
    // spaces a level.
    const std::regex line (R"(^( *)0x[0-9a-f]+ .*\)  (\d+)x(\d+)[+-])");
    int deepest = 0;

    for (const auto& text : juce::StringArray::fromLines (tree))
    {
        std::smatch match;
        const auto row = text.toStdString();

        if (!std::regex_search (row, match, line))
            continue;

        const auto depth = ((int)match[1].length() - 5) / 3 + 1;
        const auto w = std::stoi (match[2]), h = std::stoi (match[3]);

        if (w > 10 && h > 10 && depth > deepest)
        {
            deepest = depth;
            width = w;
            height = h;
        }
    }

    return deepest;
}

// The windows with this title that this test process's children (its
// insert workers) show: other tests on the same X server show theirs.
juce::StringArray windowsOfChildren (const juce::String& title)
{
    juce::StringArray windows;
    const auto self = juce::String (::getpid());

    for (const auto& task :
         juce::File ("/proc/" + self + "/task").findChildFiles (juce::File::findDirectories, false))
        for (const auto& child :
             juce::StringArray::fromTokens (task.getChildFile ("children").loadFileAsString(), false))
            if (child.isNotEmpty())
                windows.addArray (testing_support::findWindows (title, child.getIntValue()));

    return windows;
}

// In a worker, the same UI opens in the worker's editor window: the UI's
// window sits inside the embedding one, two levels below the editor window.
TEST_P (Lv2Editors, AnIsolatedX11UiOpensInTheWorkersEditorWindow)
{
    scan();
    const auto uri = GetParam();
    const auto name = findEntry (engine->getPluginList(), uri).name;
    ASSERT_TRUE ((bool)create ("x11", 0, uri, "process")["ok"]);

    const auto opened = callOnBridge ([&] { return engine->openInsertEditor ("x11", 0); });
    ASSERT_EQ (json (opened),
               json (juce::JSON::parse ("{\"ok\": true, \"opened\": true, \"editor\": \"vendor\"}")));
    for (int waited = 0; waited < 10000 && windowsOfChildren (name).isEmpty(); waited += 100)
        pump (100);

    const auto windows = windowsOfChildren (name);
    ASSERT_FALSE (windows.isEmpty()) << "no editor window for " << name;
    EXPECT_TRUE (engine->getEditorWindows().isEmpty()) << "the host showed the window itself";
    pump (300);

    // A UI may title its own window with the plug-in's name, too.
    int depth = 0, width = 0, height = 0;

    for (const auto& window : windows)
        depth = std::max (depth, deepestInside (window, width, height));

    EXPECT_EQ (depth, 2) << "the UI has no window";
    EXPECT_GT (width, 10);
    EXPECT_GT (height, 10);

    // Removing the insert takes the window, UI and all, with its worker.
    EXPECT_TRUE ((bool)callOnBridge ([&] { return engine->removeInsert ("x11", 0); })["ok"]);
    for (const auto& window : windows)
        EXPECT_TRUE (testing_support::runCommand ({"xwininfo", "-id", window}).isEmpty())
            << "window " << window << " outlived its insert";
}

INSTANTIATE_TEST_SUITE_P (X11Uis, Lv2Editors, ::testing::Values (balanceUri, fil4Uri));

TEST_F (Lv2Engine, PluginsTheHostCannotRunFailCreationWithAClearError)
{
    const ScopedEnvironment path ("LV2_PATH", QUORVAL_LV2_FIXTURE_DIR);
    scan();

    const auto needsFeature = create ("t", 0, crasherUri + "-needs-feature");
    EXPECT_EQ (needsFeature["error"].toString(),
               "The LV2 plug-in could not be loaded: plugin requires missing features: "
               "https://quorval.org/test-plugins/no-host-offers-this.");

    const auto oddPort = create ("t", 0, crasherUri + "-odd-port");
    EXPECT_EQ (oddPort["error"].toString(),
               "The LV2 plug-in could not be loaded: Plugin has ports of an unsupported type: port 2 (odd).");

    // Isolated, the worker answers the same.
    EXPECT_EQ (create ("t", 1, crasherUri + "-odd-port", "process")["error"].toString(),
               oddPort["error"].toString());
    EXPECT_EQ (json (callOnBridge ([&] { return engine->listInserts (std::nullopt); })["inserts"]), "[]");
}

TEST_F (Lv2Engine, APluginCrashingInAnIsolatedInsertBecomesAReportedFault)
{
    const ScopedEnvironment path ("LV2_PATH", QUORVAL_LV2_FIXTURE_DIR);
    scan();
    // The crash must happen in a worker, or it would end the test program. Slot 2 is used so that
    // the fault has to name the real slot and not the insert's position in the chain, which is 0.
    ASSERT_TRUE ((bool)create ("t", 2, crasherUri, "process")["ok"]);

    const auto tone = makeTone (256, 2);
    EXPECT_TRUE (sameBits (process ("t", tone, 2), tone));

    // Setting the parameter must still succeed; the crash is to show up in the reply to the next
    // block.
    ASSERT_TRUE (
        (bool)callOnBridge ([&] { return engine->setInsertParameter ("t", 2, "Crash", 1.0); })["ok"]);
    // Calls the engine directly instead of through process(), because the whole reply is needed,
    // including "faults". The tone's 512 floats are 256 frames of 2 channels.
    const auto reply =
        callOnBridge ([&] { return engine->processAudioBlock ("t", encodeFloats (tone), 2, 256, 44100.0); });

    ASSERT_EQ (propertyNames (reply), juce::StringArray ({"ok", "audio", "channels", "samples", "faults"}))
        << json (reply);
    EXPECT_EQ (json (reply["faults"]),
               "[{\"slot\": 2, \"error\": \"The plug-in stopped: QV LV2 Crasher crashed.\"}]");
    // The block as a whole does not fail: the input comes back bit for bit in place of the crashed
    // insert's output.
    EXPECT_TRUE (sameBits (decodeFloats (reply["audio"].toString()), tone));
}

// The same processor through both wrappers: LV2 and VST3 give the same bits.
TEST_F (Lv2Engine, QuorvalTuneAsLv2SoundsExactlyAsItsVst3)
{
    const juce::File lv2Bundle (QUORVAL_TUNE_LV2);
    ASSERT_TRUE (lv2Bundle.getChildFile ("manifest.ttl").existsAsFile());
    const ScopedEnvironment path ("LV2_PATH", lv2Bundle.getParentDirectory().getFullPathName());

    PluginFolder vst3 ({});
    juce::File (QUORVAL_TUNE_VST3).copyDirectoryTo (vst3.folder.getChildFile ("Quorval Tune.vst3"));
    juce::FileSearchPath folders;
    folders.add (vst3.folder);
    const auto plugins = scan (folders);

    const auto lv2Entry = findEntry (plugins, QUORVAL_TUNE_LV2_URI);
    ASSERT_TRUE (lv2Entry.id.isNotEmpty()) << listing (plugins);
    EXPECT_EQ (lv2Entry.name, "Quorval Tune");
    EXPECT_EQ (lv2Entry.manufacturer, "Quorval Studios");
    const auto vst3Id = findPluginId (*engine, "Quorval Tune");
    ASSERT_TRUE (vst3Id.startsWith ("VST3-")) << vst3Id;

    ASSERT_TRUE ((bool)callOnBridge ([&] { return engine->createInsert ("lv2", 0, lv2Entry.id, {}); })["ok"]);
    ASSERT_TRUE ((bool)callOnBridge ([&] { return engine->createInsert ("vst3", 0, vst3Id, {}); })["ok"]);

    for (const auto* track : {"lv2", "vst3"})
        for (const auto& [name, value] : fullCorrectionSettings())
            ASSERT_TRUE (
                (bool)callOnBridge ([&] { return engine->setInsertParameter (track, 0, name, value); })["ok"])
                << track << " " << name;

    // A sharp tone (450 Hz) through both, block after block.
    const auto tone = makeTone (4096 * 4, 1, 450.0);
    for (int start = 0; start < (int)tone.size(); start += 512)
    {
        const std::vector<float> block (tone.begin() + start, tone.begin() + start + 512);
        const auto fromLv2 = process ("lv2", block, 1);
        ASSERT_TRUE (sameBits (fromLv2, process ("vst3", block, 1))) << "block at " << start;
        if (start >= 4096)
        {
            EXPECT_FALSE (sameBits (fromLv2, block));
        }
    }
}

// An LV2 instrument plays the notes of a block, in the host and in a
// worker alike, and is silent without them.
TEST_F (Lv2Engine, AnLv2InstrumentPlaysTheBlocksNotes)
{
    scan();
    EXPECT_TRUE (findEntry (engine->getPluginList(), pianoUri).isInstrument);

    for (const auto* isolation : {"none", "process"})
    {
        SCOPED_TRACE (isolation);
        const juce::String track = juce::String ("piano-") + isolation;
        ASSERT_TRUE ((bool)create (track, 0, pianoUri, isolation)["ok"]);

        const auto play = [&] (bool withNote)
        {
            BlockRequest request;
            request.trackId = track;
            request.samples = 1024;
            request.sampleRate = 44100.0;

            if (withNote)
                request.midi = juce::JSON::parse (R"([{"frame": 0, "data": [144, 60, 110]}])");

            const auto reply = callOnBridge ([&] { return engine->processAudioBlock (request); });
            EXPECT_TRUE ((bool)reply["ok"]) << json (reply);
            juce::MemoryOutputStream decoded;
            juce::Base64::convertFromBase64 (decoded, reply["audio"].toString());
            const auto* floats = static_cast<const float*> (decoded.getData());
            float peak = 0.0f;

            for (size_t i = 0; i < decoded.getDataSize() / sizeof (float); ++i)
                peak = std::max (peak, std::abs (floats[i]));

            return peak;
        };

        EXPECT_EQ (play (false), 0.0f) << "silence before any note";
        EXPECT_GT (play (true), 0.01f) << "the note sounds";
    }
}

// Inserts are prepared at 44.1 kHz while no device is open; the first block
// at 48 kHz makes the plug-in again. A value set before that block is still
// set after it, read back and heard, in the host and in a worker alike.
TEST_F (Lv2Engine, AParameterSetBeforeTheFirstBlockAtANewRateStaysSet)
{
    scan();

    for (const auto* isolation : {"none", "process"})
    {
        SCOPED_TRACE (isolation);
        const juce::String track = juce::String ("amp-") + isolation;
        ASSERT_TRUE ((bool)create (track, 0, ampUri, isolation)["ok"]);
        // eg-amp's gain runs from -90 to 24 dB: 0.75 is -4.5 dB.
        ASSERT_TRUE (
            (bool)callOnBridge ([&] { return engine->setInsertParameter (track, 0, "Gain", 0.75); })["ok"]);

        const auto tone = makeTone (512, 2, 440.0, 48000.0);
        const auto heard = process (track, tone, 2, 48000.0);
        const auto coefficient = std::pow (10.0f, -4.5f / 20.0f);
        ASSERT_EQ (heard.size(), tone.size());

        // eg-amp is mono: the track's first channel is its signal.
        for (size_t i = 0; i < tone.size(); i += 2)
            ASSERT_NEAR (heard[i], tone[i] * coefficient, 1.0e-5f) << "sample " << i;

        const auto parameters = callOnBridge ([&] { return engine->getInsertParameters (track, 0); });
        EXPECT_NEAR ((double)parameters["parameters"][0]["value"], 0.75, 1.0e-6) << json (parameters);
        EXPECT_EQ (parameters["parameters"][0]["display"].toString(), "-4.500 dB");
    }
}

// Plug-ins that JUCE's LV2 hosting crashed on: a delay that freed what it
// never allocated when its first, unactivated instance was deleted; an
// envelope with CV ports only; a reverb that requires lv2core#isLive. Each
// runs, saves and restores at 48 kHz after being prepared at 44.1 kHz.
TEST_F (Lv2Engine, PluginsWithCvPortsLiveRequirementsOrFragileCleanupRun)
{
    const juce::String rows[] = {
        "http://plugin.org.uk/swh-plugins/delay_n",
        "http://drobilla.net/plugins/blop/adsr",
        "http://drobilla.net/plugins/fomp/reverb",
    };

    scan();

    for (const auto& uri : rows)
    {
        if (idOf (uri).isEmpty())
        {
            ADD_FAILURE() << uri << " is not installed (swh-lv2, blop-lv2, fomp: scripts/install-deps.sh)";
            continue;
        }

        for (const auto* isolation : {"none", "process"})
        {
            SCOPED_TRACE ((uri + " " + isolation).toStdString());
            const auto created = create ("a", 0, uri, isolation);
            ASSERT_TRUE ((bool)created["ok"]) << json (created);
            ASSERT_TRUE (
                (bool)callOnBridge ([&] { return engine->setInsertParameter ("a", 0, "0", 0.5); })["ok"]);

            const auto tone = makeTone (512, 2, 440.0, 48000.0);
            for (int block = 0; block < 8; ++block)
                ASSERT_TRUE (allFinite (process ("a", tone, 2, 48000.0))) << "block " << block;

            const auto saved = callOnBridge ([&] { return engine->saveInsertState ("a", 0); });
            ASSERT_TRUE ((bool)saved["ok"]) << json (saved);
            ASSERT_TRUE ((bool)create ("b", 0, uri, isolation)["ok"]);
            const auto restored =
                callOnBridge ([&] { return engine->restoreInsertState ("b", 0, saved["state"].toString()); });
            ASSERT_TRUE ((bool)restored["ok"]) << json (restored);

            const auto first = callOnBridge ([&] { return engine->getInsertParameters ("a", 0); });
            const auto second = callOnBridge ([&] { return engine->getInsertParameters ("b", 0); });
            EXPECT_EQ (json (first["parameters"][0]["value"]), json (second["parameters"][0]["value"]));
            EXPECT_TRUE (allFinite (process ("b", tone, 2, 48000.0)));

            for (const auto* track : {"a", "b"})
                EXPECT_TRUE ((bool)callOnBridge ([&] { return engine->removeInsert (track, 0); })["ok"]);
        }
    }
}
