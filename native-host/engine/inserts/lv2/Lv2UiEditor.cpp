#include "Lv2UiEditor.h"

#if JUCE_PLUGINHOST_LV2
#include "Lv2UiChoice.h"
#include "Lv2UiProcess.h"
#include "Lv2UiX11.h"

#include <lv2/atom/atom.h>
#include <lv2/data-access/data-access.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/parameters/parameters.h>

#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <set>

namespace lv2_ui
{
namespace
{
// The plug-in's UIs, kept while one of them is used.
struct PluginUis
{
    explicit PluginUis (const LilvPlugin* plugin) : uis (lilv_plugin_get_uis (plugin))
    {
        LILV_FOREACH (uis, i, uis)
        {
            const auto* ui = lilv_uis_get (uis, i);
            UiOffer offer;
            offer.uri = lilv_node_as_uri (lilv_ui_get_uri (ui));

            const auto* classes = lilv_ui_get_classes (ui);
            LILV_FOREACH (nodes, c, classes)
            offer.types.emplace_back (lilv_node_as_uri (lilv_nodes_get (classes, c)));

            list.push_back (ui);
            offers.push_back (std::move (offer));
        }

        choice = chooseUi (offers, [] (const std::string& type)
                           { return suil_ui_supported (LV2_UI__X11UI, type.c_str()); });
    }

    ~PluginUis() { lilv_uis_free (uis); }

    const LilvUI* chosen() const { return choice.index < 0 ? nullptr : list[(size_t)choice.index]; }

    LilvUIs* uis = nullptr;
    std::vector<const LilvUI*> list;
    std::vector<UiOffer> offers;
    UiChoice choice;

    JUCE_DECLARE_NON_COPYABLE (PluginUis)
};

std::string pathOf (const LilvNode* fileUri)
{
    if (fileUri == nullptr)
        return {};

    auto* path = lilv_file_uri_parse (lilv_node_as_uri (fileUri), nullptr);
    std::string result = path != nullptr ? path : "";
    lilv_free (path);
    return result;
}
// A UI library stays loaded once it ran. Many UIs draw with GLib-based
// libraries (pango, cairo) that register types with GLib and cannot be
// unloaded: a UI opened after another was freed and unloaded crashed in
// GLib. Our own handle, never closed, outlives suil's dlclose.
void keepLoaded (const std::string& binary)
{
    static std::set<std::string> loaded;

    if (loaded.count (binary) == 0 && dlopen (binary.c_str(), RTLD_NOW | RTLD_NODELETE) != nullptr)
        loaded.insert (binary);
}
} // namespace

bool createsEmbeddedEditor (Lv2UiTarget& target)
{
    return target.getPlugin() != nullptr && PluginUis (target.getPlugin()).chosen() != nullptr;
}

bool hasSupportedUi (Lv2UiTarget& target)
{
    return createsEmbeddedEditor (target) ||
           (target.getPlugin() != nullptr && chooseToolkitUiOf (target).index >= 0);
}

juce::AudioProcessorEditor* createEditor (Lv2UiTarget& target)
{
    // A GTK or Qt UI opens in a window of its own instead.
    if (!createsEmbeddedEditor (target))
        return nullptr;

    auto editor = std::make_unique<Lv2UiEditor> (target);
    return editor->isShowingUi() ? editor.release() : nullptr;
}

Lv2UiEditor::Lv2UiEditor (Lv2UiTarget& targetToShow)
    : juce::AudioProcessorEditor (targetToShow.getProcessor()), target (targetToShow)
{
    host = suil_host_new (writePort, portIndex, nullptr, nullptr);
    addAndMakeVisible (embed);
    setSize (400, 300);

    if (makeUi())
        startTimerHz (idleHz);
}

Lv2UiEditor::~Lv2UiEditor()
{
    stopTimer();
    dropUi();
    suil_host_free (host);
    // The processor stops naming this editor as its active one (JUCE's
    // editor base asserts it is no longer named).
    processor.editorBeingDeleted (this);
}

unsigned long Lv2UiEditor::getUiWindow() const
{
    return instance != nullptr ? (unsigned long)(uintptr_t)suil_instance_get_widget (instance) : 0;
}

bool Lv2UiEditor::makeUi()
{
    const auto* plugin = target.getPlugin();

    if (plugin == nullptr || host == nullptr)
        return false;

    const PluginUis uis (plugin);
    const auto* ui = uis.chosen();

    if (ui == nullptr)
        return false;

    generation = target.getInstanceGeneration();
    auto* map = target.getUridMap();
    sampleRate = (float)target.getProcessor().getSampleRate();

    // The sample rate only once the processor has one: a UI may divide by it.
    const auto floatType = map->map (map->handle, LV2_ATOM__Float);
    options.clear();

    if (sampleRate > 0.0f)
        options.push_back ({LV2_OPTIONS_INSTANCE, 0, map->map (map->handle, LV2_PARAMETERS__sampleRate),
                            sizeof (float), floatType, &sampleRate});

    options.push_back ({LV2_OPTIONS_INSTANCE, 0, map->map (map->handle, LV2_UI__updateRate), sizeof (float),
                        floatType, &updateRate});
    options.push_back ({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});

    hostResize = {this, requestSize};
    dataAccess.data_access =
        target.getDescriptor() != nullptr ? target.getDescriptor()->extension_data : nullptr;

    // The parent is the embedding component's own X11 window; the UI makes
    // its window inside it.
    featureStore = {{LV2_URID__map, map},
                    {LV2_URID__unmap, target.getUridUnmap()},
                    {LV2_UI__parent, (void*)(uintptr_t)embed.getHostWindowID()},
                    {LV2_UI__resize, &hostResize},
                    {LV2_UI__idleInterface, nullptr},
                    {LV2_OPTIONS__options, options.data()},
                    {LV2_INSTANCE_ACCESS_URI, target.getHandle()},
                    {LV2_DATA_ACCESS_URI, &dataAccess}};
    features.clear();

    for (const auto& feature : featureStore)
        features.push_back (&feature);

    features.push_back (nullptr);

    sizeFromUi = false;
    // The UI makes its window over its own connection: our parent window
    // must be on the server by then, not held back in ours.
    syncFrameworkDisplay();
    const auto bundle = pathOf (lilv_ui_get_bundle_uri (ui));
    const auto binary = pathOf (lilv_ui_get_binary_uri (ui));
    keepLoaded (binary);

    instance = suil_instance_new (host, this, LV2_UI__X11UI, lilv_node_as_uri (lilv_plugin_get_uri (plugin)),
                                  lilv_node_as_uri (lilv_ui_get_uri (ui)), uis.choice.type.c_str(),
                                  bundle.c_str(), binary.c_str(), features.data());

    if (instance == nullptr)
        return false;

    idle = static_cast<const LV2UI_Idle_Interface*> (
        suil_instance_extension_data (instance, LV2_UI__idleInterface));
    uiResize = static_cast<const LV2UI_Resize*> (suil_instance_extension_data (instance, LV2_UI__resize));

    // A UI that did not ask for a size keeps the one it made its window with.
    int width = 0, height = 0;

    if (!sizeFromUi && readWindowSize (getUiWindow(), width, height) && width > 1 && height > 1)
        setSize (width, height);

    sentValues.clear();
    sendChangedControls();
    return true;
}

void Lv2UiEditor::dropUi()
{
    if (instance == nullptr)
        return;

    // The UI's window leaves the component before the UI deletes it.
    embed.removeClient();
    suil_instance_free (instance);
    instance = nullptr;
    idle = nullptr;
    uiResize = nullptr;
}

void Lv2UiEditor::resized()
{
    embed.setBounds (getLocalBounds());

    if (instance != nullptr && uiResize != nullptr && !inUiRequest)
        uiResize->ui_resize (suil_instance_get_handle (instance), getWidth(), getHeight());
}

void Lv2UiEditor::timerCallback()
{
    if (target.getInstanceGeneration() != generation)
    {
        dropUi();

        if (!makeUi())
        {
            stopTimer();
            return;
        }
    }

    sendChangedControls();

    // A UI that answers non-zero wants to close: it is no longer idled.
    if (idle != nullptr && idle->idle (suil_instance_get_handle (instance)) != 0)
        idle = nullptr;
}

void Lv2UiEditor::sendChangedControls()
{
    readValues.clear();
    target.readControlPorts (readValues);

    lv2_ui::sendChangedControls (readValues, sentValues,
                                 [&] (uint32_t port, float value)
                                 { suil_instance_port_event (instance, port, sizeof (float), 0, &value); });
}

void Lv2UiEditor::writePort (SuilController controller, uint32_t port, uint32_t size, uint32_t protocol,
                             const void* buffer)
{
    auto& editor = *static_cast<Lv2UiEditor*> (controller);

    // Not echoed back: the UI already shows what it wrote.
    if (protocol == 0 && size == sizeof (float))
        editor.sentValues[port] = *static_cast<const float*> (buffer);

    editor.target.writeFromUi (port, size, protocol, buffer);
}

uint32_t Lv2UiEditor::portIndex (SuilController controller, const char* symbol)
{
    return static_cast<Lv2UiEditor*> (controller)->target.getPortIndex (symbol);
}

int Lv2UiEditor::requestSize (LV2UI_Feature_Handle handle, int width, int height)
{
    auto& editor = *static_cast<Lv2UiEditor*> (handle);

    if (width <= 0 || height <= 0)
        return 1;

    editor.sizeFromUi = true;
    const juce::ScopedValueSetter<bool> request (editor.inUiRequest, true);
    editor.setSize (width, height);
    return 0;
}
} // namespace lv2_ui
#endif
