/*
 * Gives the plug-in's user interface its way into the instance: the editor, the raw handle and
 * descriptor, and port traffic in both directions. Control writes go straight to the port's
 * parameter, while atom messages are queued in uiWrites under uiLock. Reads return a snapshot of
 * the control ports.
 */
#include "Lv2InstanceParts.h"

#if JUCE_PLUGINHOST_LV2
#include "Lv2UiEditor.h"

juce::AudioProcessorEditor* Lv2PluginInstance::createEditor()
{
    return lv2_ui::createEditor (*this);
}

bool Lv2PluginInstance::hasEditor() const
{
    return lv2_ui::hasSupportedUi (const_cast<Lv2PluginInstance&> (*this));
}

// Null without a live instance, as with getDescriptor.
LV2_Handle Lv2PluginInstance::getHandle() const
{
    return instance != nullptr ? lilv_instance_get_handle (instance) : nullptr;
}

const LV2_Descriptor* Lv2PluginInstance::getDescriptor() const
{
    return instance != nullptr ? lilv_instance_get_descriptor (instance) : nullptr;
}

void Lv2PluginInstance::writeFromUi (uint32_t portIndex, uint32_t bufferSize, uint32_t protocol,
                                     const void* buffer)
{
    if (portIndex >= ports.size() || buffer == nullptr)
        return;

    // Protocol 0 is LV2's plain float write. Ports without a parameter ignore it, so a UI cannot
    // change a port the host drives.
    if (protocol == 0)
    {
        if (bufferSize != sizeof (float))
            return;

        const auto value = *static_cast<const float*> (buffer);

        if (auto* parameter = parameterOfPort[portIndex])
        {
            // Set first, so that getValue() in the next line already gives listeners the new
            // value.
            parameter->setPortValue (value);
            parameter->sendValueChangedMessageToListeners (parameter->getValue());
        }

        return;
    }

    if (protocol != atomEventTransfer || layout.ports[portIndex].connection != lv2_ports::Connection::atomIn)
        return;

    // A record is the port index, the body size (4 bytes each) and the body, without padding: a
    // 24-byte atom adds 32 bytes. The body is copied because the buffer is the UI's.
    const std::lock_guard<std::mutex> guard (uiLock);
    const auto* bytes = static_cast<const char*> (buffer);
    uiWrites.insert (uiWrites.end(), reinterpret_cast<const char*> (&portIndex),
                     reinterpret_cast<const char*> (&portIndex) + 4);
    uiWrites.insert (uiWrites.end(), reinterpret_cast<const char*> (&bufferSize),
                     reinterpret_cast<const char*> (&bufferSize) + 4);
    uiWrites.insert (uiWrites.end(), bytes, bytes + bufferSize);
}

void Lv2PluginInstance::readControlPorts (std::vector<std::pair<uint32_t, float>>& values)
{
    values.clear();

    for (size_t index = 0; index < ports.size(); ++index)
    {
        // Inputs report the parameter or the host's fixed value, outputs the atomic mirror;
        // relaxed order is enough as each float stands alone.
        const auto connection = layout.ports[index].connection;

        if (connection == lv2_ports::Connection::controlIn)
            values.emplace_back ((uint32_t)index, parameterOfPort[index] != nullptr
                                                      ? parameterOfPort[index]->getPortValue()
                                                      : ports[index].hostValue);
        else if (connection == lv2_ports::Connection::controlOut)
            values.emplace_back ((uint32_t)index, controlMirror[index].load (std::memory_order_relaxed));
    }
}

// UINT32_MAX means not found, so callers must test for it before indexing.
uint32_t Lv2PluginInstance::getPortIndex (const char* symbol) const
{
    if (symbol == nullptr)
        return UINT32_MAX;

    for (size_t index = 0; index < ports.size(); ++index)
        if (ports[index].info.symbol == juce::String::fromUTF8 (symbol))
            return (uint32_t)index;

    return UINT32_MAX;
}
#endif
