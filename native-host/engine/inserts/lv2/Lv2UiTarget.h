#pragma once

#if JUCE_PLUGINHOST_LV2
#include "EditorWindows.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

/*  What a plug-in's own LV2 UI needs of the instance it shows. The LV2
    instance implements it; the editor (Lv2UiEditor) uses nothing else.

    Every call is made on the thread that owns the instance's editor (the
    message thread of the host or of the insert worker).
*/
namespace lv2_ui
{
class ToolkitUiProcess;
}

class Lv2UiTarget : public EditorInOwnWindow
{
public:
    Lv2UiTarget();
    // Ends the UI process, if one runs.
    virtual ~Lv2UiTarget();

    // The processor the editor belongs to.
    virtual juce::AudioProcessor& getProcessor() = 0;

    virtual LilvWorld* getWorld() const = 0;
    virtual const LilvPlugin* getPlugin() const = 0;

    // The running instance, for UIs that ask for instance or data access.
    // It changes when the instance is made again (a new sample rate); the
    // generation counts those changes, so an editor can make its UI again.
    virtual LV2_Handle getHandle() const = 0;
    virtual const LV2_Descriptor* getDescriptor() const = 0;
    virtual int getInstanceGeneration() const = 0;

    virtual LV2_URID_Map* getUridMap() = 0;
    virtual LV2_URID_Unmap* getUridUnmap() = 0;

    // The UI wrote to a port: protocol 0 is a float control value (the
    // parameter the host shows follows it), otherwise an atom for an input
    // atom port. Handed to the plug-in before its next run.
    virtual void writeFromUi (uint32_t portIndex, uint32_t bufferSize, uint32_t protocol,
                              const void* buffer) = 0;

    // The current value of every control port, inputs and outputs, as
    // (port index, value), for the UI's port events.
    virtual void readControlPorts (std::vector<std::pair<uint32_t, float>>& values) = 0;

    // The index of the port with this symbol, or UINT32_MAX.
    virtual uint32_t getPortIndex (const char* symbol) const = 0;

    // A plug-in whose UI cannot go into our window shows it in the LV2 UI
    // program's (Lv2UiProcess.h): the same process again while it runs,
    // brought forward. Ended with closeEditorInOwnWindow, and by an
    // instance first thing as it goes, before anything the UI's messages
    // reach.
    bool showEditorInOwnWindow() override;
    void closeEditorInOwnWindow() override { endToolkitUi(); }
    void endToolkitUi();
    std::unique_ptr<lv2_ui::ToolkitUiProcess> toolkitUi;
};
namespace lv2_ui
{
// Hands on the control values that differ from those last sent (all of them
// the first time) and notes them as sent. Compared bit for bit, so a NaN the
// plug-in holds is sent once, too. Used by both the embedded editor and the
// UI program's holder.
template <typename Send>
void sendChangedControls (const std::vector<std::pair<uint32_t, float>>& readValues,
                          std::map<uint32_t, float>& sentValues, Send&& send)
{
    for (const auto& [port, value] : readValues)
    {
        const auto sent = sentValues.find (port);

        if (sent != sentValues.end() && std::memcmp (&sent->second, &value, sizeof (float)) == 0)
            continue;

        sentValues[port] = value;
        send (port, value);
    }
}
} // namespace lv2_ui
#endif
