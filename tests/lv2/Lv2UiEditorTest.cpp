// LV2 plug-ins' own UIs in an editor of ours, before any insert uses it: a
// small Lv2UiTarget over a real lilv instance of installed x42 plug-ins
// (X11 UIs, URIs with '#') and a GTK-only example plug-in, shown under Xvfb
// with a real message loop. Also the choice among a plug-in's UIs.
#include "Lv2UiEditor.h"
#include "Lv2UiChoice.h"
#include "Lv2UiProcess.h"
#include "Lv2UiX11.h"
#include "Lv2UiX11Requests.h"

#include <DesktopWindows.h>
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

using lv2_ui::UiChoice;
using lv2_ui::UiOffer;

namespace
{
const std::string x11Ui = LV2_UI__X11UI;
const std::string gtkUi = LV2_UI__GtkUI;
const std::string gtk3Ui = LV2_UI__Gtk3UI;
const std::string qt5Ui = LV2_UI__Qt5UI;

TEST (Lv2UiChoice, TheBestWrappingWinsAndTheFirstOfEquals)
{
    // Stands in for suil: native X11 1, Qt5 2, GTK3 3, GTK2 none.
    const auto quality = [] (const std::string& type) -> unsigned {
        return type == x11Ui ? 1 : type == qt5Ui ? 2 : type == gtk3Ui ? 3 : 0;
    };

    struct Row
    {
        const char* what;
        std::vector<UiOffer> offers;
        int index;
        std::string type;
    };

    const std::vector<Row> rows = {
        {"no UIs", {}, -1, ""},
        {"only one nothing can show", {{"a", {gtkUi}, {}}}, -1, ""},
        {"X11 after a wrapped one", {{"a", {qt5Ui}, {}}, {"b", {x11Ui}, {}}}, 1, x11Ui},
        {"two X11: the first", {{"a", {x11Ui}, {}}, {"b", {x11Ui}, {}}}, 0, x11Ui},
        {"the better wrapping", {{"a", {gtkUi}, {}}, {"b", {gtk3Ui}, {}}, {"c", {qt5Ui}, {}}}, 2, qt5Ui},
        {"a UI of several types, by its best", {{"a", {gtk3Ui}, {}}, {"b", {gtkUi, x11Ui}, {}}}, 1, x11Ui},
        {"unknown types", {{"a", {"urn:nothing"}, {}}}, -1, ""},
    };

    for (const auto& row : rows)
    {
        const auto choice = lv2_ui::chooseUi (row.offers, quality);
        EXPECT_EQ (choice.index, row.index) << row.what;
        EXPECT_EQ (choice.type, row.type) << row.what;
    }

    // The real suil embeds X11 UIs natively.
    EXPECT_EQ (suil_ui_supported (LV2_UI__X11UI, LV2_UI__X11UI), 1u);
}

TEST (Lv2UiChoice, TheUiProgramTakesTheBestFitItsBuildsAndFeaturesAllow)
{
    // Stands in for suil: each GTK natively, Qt5 wrapped in either.
    const auto quality = [] (const std::string& host, const std::string& type) -> unsigned
    {
        if (type == host)
            return 1;
        return type == qt5Ui && (host == gtkUi || host == gtk3Ui) ? 2 : 0;
    };
    const std::string instanceAccess = "http://lv2plug.in/ns/ext/instance-access";
    const std::string makeResident = LV2_UI_PREFIX "makeResident";
    const std::vector<std::string> granted = {makeResident};
    const std::vector<std::string> bothBuilds = {gtkUi, gtk3Ui};

    struct Row
    {
        const char* what;
        std::vector<UiOffer> offers;
        std::vector<std::string> builds;
        int index;
        std::string hostType;
    };

    const std::vector<Row> rows = {
        {"no UIs", {}, bothBuilds, -1, ""},
        {"GTK 2 natively", {{"a", {gtkUi}, {makeResident}}}, bothBuilds, 0, gtkUi},
        {"GTK 3 natively", {{"a", {gtk3Ui}, {}}}, bothBuilds, 0, gtk3Ui},
        {"Qt5 wrapped in the first build", {{"a", {qt5Ui}, {}}}, bothBuilds, 0, gtkUi},
        {"native beats wrapped", {{"a", {qt5Ui}, {}}, {"b", {gtk3Ui}, {}}}, bothBuilds, 1, gtk3Ui},
        {"a required feature not granted",
         {{"a", {gtkUi}, {instanceAccess}}, {"b", {qt5Ui}, {}}},
         bothBuilds,
         1,
         gtkUi},
        {"only the missing build fits", {{"a", {gtk3Ui}, {}}}, {gtkUi}, -1, ""},
        {"no build at all", {{"a", {gtkUi}, {}}}, {}, -1, ""},
        {"X11 is not the program's", {{"a", {x11Ui}, {}}}, bothBuilds, -1, ""},
    };

    for (const auto& row : rows)
    {
        const auto choice = lv2_ui::chooseToolkitUi (row.offers, row.builds, granted, quality);
        EXPECT_EQ (choice.index, row.index) << row.what;
        EXPECT_EQ (choice.hostType, row.hostType) << row.what;
    }

    // The real suil shows GTK 2 natively in GTK 2, and Qt5 in GTK 3.
    EXPECT_EQ (suil_ui_supported (LV2_UI__GtkUI, LV2_UI__GtkUI), 1u);
    EXPECT_GT (suil_ui_supported (LV2_UI__Gtk3UI, LV2_UI__Qt5UI), 1u);
}

// An AudioProcessor for the editor to belong to; the LV2 instance itself
// sits in LilvTarget.
class NamedProcessor final : public juce::AudioProcessor
{
public:
    const juce::String getName() const override { return "LV2 UI test"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

struct Write
{
    uint32_t port;
    uint32_t protocol;
    float value;
};

// A real lilv instance of one installed plug-in, its control ports kept in
// memory (it is never run), what the UI wrote recorded.
class LilvTarget final : public Lv2UiTarget
{
public:
    LilvTarget (const std::string& bundle, const std::string& pluginUri) : world (lilv_world_new())
    {
        auto* bundleNode = lilv_new_file_uri (world, nullptr, bundle.c_str());
        lilv_world_load_bundle (world, bundleNode);
        lilv_node_free (bundleNode);

        auto* uri = lilv_new_uri (world, pluginUri.c_str());
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);

        map.handle = this;
        map.map = [] (LV2_URID_Map_Handle handle, const char* text)
        { return static_cast<LilvTarget*> (handle)->idOf (text); };
        unmap.handle = this;
        unmap.unmap = [] (LV2_URID_Unmap_Handle handle, LV2_URID id)
        {
            auto& known = static_cast<LilvTarget*> (handle)->names;
            return id >= 1 && id <= known.size() ? known[id - 1].c_str() : nullptr;
        };

        if (plugin != nullptr)
            instantiate();
    }

    ~LilvTarget() override
    {
        if (instance != nullptr)
            lilv_instance_free (instance);

        lilv_world_free (world);
    }

    bool ready() const { return instance != nullptr; }

    void instantiate()
    {
        if (instance != nullptr)
            lilv_instance_free (instance);

        controls.clear();
        const LV2_Feature mapFeature{LV2_URID__map, &map};
        const LV2_Feature unmapFeature{LV2_URID__unmap, &unmap};
        const LV2_Feature* features[] = {&mapFeature, &unmapFeature, nullptr};
        instance = lilv_plugin_instantiate (plugin, 48000.0, features);
        ++generation;

        const auto ports = lilv_plugin_get_num_ports (plugin);
        values.assign (ports, 0.0f);
        std::vector<float> defaults (ports, 0.0f);
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());
        audio.assign (ports, std::vector<float> (4096, 0.0f));
        atoms.assign (ports, std::vector<uint8_t> (8192, 0));

        auto* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
        auto* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);

        for (uint32_t i = 0; i < ports && instance != nullptr; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);

            if (lilv_port_is_a (plugin, port, controlClass))
            {
                values[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];
                controls.push_back (i);
                lilv_instance_connect_port (instance, i, &values[i]);
            }
            else if (lilv_port_is_a (plugin, port, atomClass))
            {
                auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atoms[i].data());
                sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
                sequence->atom.type = idOf (LV2_ATOM__Sequence);
                lilv_instance_connect_port (instance, i, sequence);
            }
            else
                lilv_instance_connect_port (instance, i, audio[i].data());
        }

        lilv_node_free (controlClass);
        lilv_node_free (atomClass);
    }

    // A control input the UI shows, by symbol.
    void setControl (const char* symbol, float value) { values[getPortIndex (symbol)] = value; }

    juce::AudioProcessor& getProcessor() override { return processor; }
    LilvWorld* getWorld() const override { return world; }
    const LilvPlugin* getPlugin() const override { return plugin; }
    LV2_Handle getHandle() const override { return lilv_instance_get_handle (instance); }
    const LV2_Descriptor* getDescriptor() const override { return lilv_instance_get_descriptor (instance); }
    int getInstanceGeneration() const override { return generation; }
    LV2_URID_Map* getUridMap() override { return &map; }
    LV2_URID_Unmap* getUridUnmap() override { return &unmap; }

    void writeFromUi (uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) override
    {
        float value = 0.0f;

        if (protocol == 0 && size == sizeof (float))
        {
            value = *static_cast<const float*> (buffer);
            values[port] = value;
        }

        writes.push_back ({port, protocol, value});
    }

    void readControlPorts (std::vector<std::pair<uint32_t, float>>& read) override
    {
        ++reads;

        for (const auto port : controls)
            read.emplace_back (port, values[port]);
    }

    uint32_t getPortIndex (const char* symbol) const override
    {
        auto* node = lilv_new_string (world, symbol);
        const auto* port = lilv_plugin_get_port_by_symbol (plugin, node);
        lilv_node_free (node);
        return port != nullptr ? lilv_port_get_index (plugin, port) : UINT32_MAX;
    }

    bool isControl (uint32_t port) const
    {
        return std::find (controls.begin(), controls.end(), port) != controls.end();
    }

    std::vector<Write> writes;
    int reads = 0;

private:
    LV2_URID idOf (const char* text)
    {
        const auto found = ids.find (text);

        if (found != ids.end())
            return found->second;

        names.emplace_back (text);
        return ids[text] = (LV2_URID)names.size();
    }

    LilvWorld* world;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    int generation = 0;
    NamedProcessor processor;
    LV2_URID_Map map{};
    LV2_URID_Unmap unmap{};
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> names;
    std::vector<float> values;
    std::vector<uint32_t> controls;
    std::vector<std::vector<float>> audio;
    std::vector<std::vector<uint8_t>> atoms;
};

void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

template <typename Condition> bool pumpUntil (Condition&& condition, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 20)
    {
        if (condition())
            return true;

        pump (20);
    }

    return condition();
}

// A digest of the window's picture as the X server has it.
juce::String pictureOf (unsigned long window)
{
    return testing_support::runCommand (
               {"import", "-window", juce::String (window), "-format", "%#", "info:-"})
        .trim();
}

struct Installed
{
    const char* what;
    std::string bundle;
    std::string uri;
    // A control the UI draws, to change from the plug-in's side.
    const char* control;
    float controlValue;
};

// One after the other in one process, as a user opens editors. balance
// comes first: opened after it, fil4's UI once made no window, its parent
// window still held back in our X connection, and its OpenGL drawing into
// the missing window corrupted the heap.
const std::vector<Installed> x11Plugins = {
    // Its UI's URI holds '#'.
    {"x42 balance", "/usr/lib/lv2/balance.lv2/", "http://gareus.org/oss/lv2/balance", "trim", 12.0f},
    // Its plug-in URI holds '#'.
    {"x42 fil4 mono", "/usr/lib/lv2/fil4.lv2/", "http://gareus.org/oss/lv2/fil4#mono", "gain", 12.0f},
};

class Lv2UiEditorTest : public ::testing::Test
{
protected:
    // Shows the editor on the desktop, as the host's editor window does.
    void show (juce::Component& editor)
    {
        window = std::make_unique<juce::DocumentWindow> ("LV2 UI test", juce::Colours::black,
                                                         juce::DocumentWindow::allButtons, true);
        window->setContentNonOwned (&editor, true);
        window->setUsingNativeTitleBar (true);
        window->setVisible (true);
    }

    void TearDown() override
    {
        if (window != nullptr)
            window->clearContentComponent();

        window.reset();
    }

    std::unique_ptr<juce::DocumentWindow> window;
};
} // namespace

TEST_F (Lv2UiEditorTest, X11UisOpenTalkToTheTargetBothWaysAndLeaveNoWindow)
{
    for (const auto& row : x11Plugins)
    {
        SCOPED_TRACE (row.what);

        if (!juce::File (row.bundle).isDirectory())
            GTEST_SKIP() << row.bundle << " is not installed";

        LilvTarget target (row.bundle, row.uri);
        ASSERT_TRUE (target.ready());
        ASSERT_TRUE (lv2_ui::hasSupportedUi (target));

        std::unique_ptr<juce::AudioProcessorEditor> editor (lv2_ui::createEditor (target));
        ASSERT_NE (editor, nullptr);
        auto* lv2Editor = dynamic_cast<lv2_ui::Lv2UiEditor*> (editor.get());
        ASSERT_NE (lv2Editor, nullptr);
        const auto uiWindow = lv2Editor->getUiWindow();
        ASSERT_NE (uiWindow, 0u);
        // The UI's own size, not the editor's first guess.
        EXPECT_GT (editor->getWidth(), 10);
        EXPECT_GT (editor->getHeight(), 10);
        EXPECT_FALSE (editor->getWidth() == 400 && editor->getHeight() == 300);

        show (*editor);
        const auto readsBefore = target.reads;
        pump (700);
        // The timer runs at about 30 Hz: it read the controls several times.
        EXPECT_GE (target.reads - readsBefore, 5);
        // The UI's window is there, inside the editor's.
        ASSERT_TRUE (lv2_ui::windowExists (uiWindow));

        // A value changed on the plug-in's side reaches the UI, which draws
        // it anew.
        const auto before = pictureOf (uiWindow);
        ASSERT_TRUE (before.isNotEmpty());
        target.setControl (row.control, row.controlValue);
        EXPECT_TRUE (pumpUntil ([&] { return pictureOf (uiWindow) != before; }, 3000))
            << "the UI did not redraw for a new " << row.control;

        target.writes.clear();

        // The mouse wheel over the UI turns a control: its write reaches the
        // target as a float for a control port.
        int width = 0, height = 0;
        ASSERT_TRUE (lv2_ui::readWindowSize (uiWindow, width, height));

        for (int y = 1; y < 8 && target.writes.empty(); ++y)
            for (int x = 1; x < 10 && target.writes.empty(); ++x)
            {
                testing_support::runCommand ({"xdotool", "mousemove", "--window", juce::String (uiWindow),
                                              juce::String (width * x / 10), juce::String (height * y / 8),
                                              "click", "4"});
                pump (60);
            }

        bool wroteControl = false;

        for (const auto& write : target.writes)
            wroteControl = wroteControl || (write.protocol == 0 && target.isControl (write.port));

        EXPECT_TRUE (wroteControl) << "no control write from the UI";

        // Deleting the editor deletes the UI's window.
        window->clearContentComponent();
        window.reset();
        editor.reset();
        EXPECT_TRUE (pumpUntil ([&] { return !lv2_ui::windowExists (uiWindow); }, 2000));
    }
}

TEST_F (Lv2UiEditorTest, ANewInstanceGetsANewUi)
{
    const auto& row = x11Plugins[0];

    if (!juce::File (row.bundle).isDirectory())
        GTEST_SKIP() << row.bundle << " is not installed";

    LilvTarget target (row.bundle, row.uri);
    ASSERT_TRUE (target.ready());
    std::unique_ptr<juce::AudioProcessorEditor> editor (lv2_ui::createEditor (target));
    ASSERT_NE (editor, nullptr);
    auto& lv2Editor = dynamic_cast<lv2_ui::Lv2UiEditor&> (*editor);
    show (*editor);
    pump (200);

    EXPECT_EQ (lv2Editor.getUiGeneration(), target.getInstanceGeneration());
    target.instantiate();
    EXPECT_TRUE (
        pumpUntil ([&] { return lv2Editor.getUiGeneration() == target.getInstanceGeneration(); }, 2000));
    ASSERT_TRUE (lv2Editor.isShowingUi());
    // The new UI's window (X ids are reused, so it may carry the old one's).
    pump (300);
    EXPECT_TRUE (lv2_ui::windowExists (lv2Editor.getUiWindow()));
}

// calf-plugins' UIs are GTK 2 only. Started from the target's side, the UI
// program shows one in a window of its own: no editor of ours, one process
// however often the editor is asked for, the UI's port writes reach the
// target, its values reach the UI, and the process ends with its window or
// with the target.
TEST_F (Lv2UiEditorTest, AGtkOnlyUiOpensInAProcessOfItsOwn)
{
    const std::string bundle = "/usr/lib/lv2/calf.lv2/";

    if (!juce::File (bundle).isDirectory())
        GTEST_SKIP() << "calf-plugins is not installed (scripts/install-deps.sh)";

    lv2_ui::setUiProgramFolder (juce::File (QUORVAL_LV2_UI_FOLDER));
    LilvTarget target (bundle, "http://calf.sourceforge.net/plugins/Filter");
    ASSERT_TRUE (target.ready());
    target.setControl ("freq", 1234.0f);

    EXPECT_TRUE (lv2_ui::hasSupportedUi (target));
    EXPECT_EQ (lv2_ui::chooseToolkitUiOf (target).hostType, gtkUi);
    EXPECT_FALSE (lv2_ui::createsEmbeddedEditor (target));
    EXPECT_EQ (lv2_ui::createEditor (target), nullptr) << "an embedded editor for a GTK UI";
    EXPECT_TRUE (target.showEditorInOwnWindow());
    ASSERT_NE (target.toolkitUi, nullptr) << "no UI process";
    const auto pid = target.toolkitUi->getProcessId();
    ASSERT_TRUE (
        pumpUntil ([&] { return !testing_support::findWindows ("LV2 UI test", pid).isEmpty(); }, 10000))
        << "the UI process shows no window";
    const auto uiWindow = testing_support::findWindows ("LV2 UI test", pid)[0];
    const auto geometry = testing_support::windowGeometry (uiWindow);
    EXPECT_GT (geometry.width, 100);
    EXPECT_GT (geometry.height, 50);

    // The UI's own messages reach the target in the host's URIDs: calf's
    // asks for its state with an atom at start.
    const auto transfer = target.getUridMap()->map (target.getUridMap()->handle, LV2_ATOM__eventTransfer);
    EXPECT_TRUE (pumpUntil (
        [&]
        {
            return std::any_of (target.writes.begin(), target.writes.end(),
                                [&] (const Write& write) { return write.protocol == transfer; });
        },
        5000))
        << "no atom from the UI";

    // A key on the window's focused knob (sent to the window itself: other
    // tests' windows may hold the keyboard focus): its new value reaches the
    // target.
    target.writes.clear();
    testing_support::runCommand ({"xdotool", "key", "--window", uiWindow, "Up"});
    ASSERT_TRUE (pumpUntil ([&] { return !target.writes.empty(); }, 5000))
        << "the knob's change did not arrive";
    const auto write = target.writes.front();
    EXPECT_EQ (write.protocol, 0u);
    EXPECT_TRUE (target.isControl (write.port));
    std::vector<std::pair<uint32_t, float>> held;
    target.readControlPorts (held);
    EXPECT_NE (std::find (held.begin(), held.end(), std::make_pair (write.port, write.value)), held.end());

    // Asked again: the same process and window, brought forward.
    EXPECT_TRUE (target.showEditorInOwnWindow());
    EXPECT_EQ (target.toolkitUi->getProcessId(), pid);
    pump (300);
    EXPECT_EQ (testing_support::findWindows ("LV2 UI test", pid).size(), 1);

    // A value changed on the plug-in's side goes to the UI, which draws it.
    const auto before = testing_support::pictureOfWindow (uiWindow);
    ASSERT_TRUE (before.isNotEmpty());
    target.setControl ("freq", 80.0f);
    EXPECT_TRUE (pumpUntil ([&] { return testing_support::pictureOfWindow (uiWindow) != before; }, 5000))
        << "the UI did not show the new value";

    // The window's close button hides it; opened again, the same process
    // shows it again. The target going ends the process at once.
    ASSERT_TRUE (lv2_ui_test::requestClose ((unsigned long)uiWindow.getLargeIntValue()));
    EXPECT_TRUE (
        pumpUntil ([&] { return testing_support::findWindows ("LV2 UI test", pid).isEmpty(); }, 5000))
        << "closed, still shown";
    EXPECT_TRUE (target.toolkitUi->isRunning());
    EXPECT_TRUE (target.showEditorInOwnWindow());
    EXPECT_EQ (target.toolkitUi->getProcessId(), pid);
    ASSERT_TRUE (
        pumpUntil ([&] { return !testing_support::findWindows ("LV2 UI test", pid).isEmpty(); }, 10000))
        << "not shown again";
    target.closeEditorInOwnWindow();
    EXPECT_FALSE (juce::File ("/proc/" + juce::String (pid)).exists()) << "outlived its target";
}
