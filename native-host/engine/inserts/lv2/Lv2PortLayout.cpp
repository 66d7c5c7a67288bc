/*
 * Plans the ports in two passes: the first sets each port's connection and numbers it within its
 * kind, the second numbers the side-chain inputs, which must wait for the final count of the
 * others. A port that cannot be connected ends the planning at once, leaving later ports
 * unplanned, so a layout is usable only while its error is empty.
 */
#include "Lv2PortLayout.h"

#if JUCE_PLUGINHOST_LV2
namespace lv2_ports
{
Layout planPorts (const std::vector<PortInfo>& ports)
{
    Layout layout;
    layout.ports.resize (ports.size());

    for (size_t index = 0; index < ports.size(); ++index)
    {
        const auto& port = ports[index];
        auto& plan = layout.ports[index];
        const auto describe = [&] { return "port " + juce::String ((int)index) + " (" + port.symbol + ")"; };

        // Equal flags mean no direction or both; an optional port then keeps its default plan,
        // unconnected.
        if (port.input == port.output)
        {
            if (port.optional)
                continue;

            layout.error = "Plugin has a port that is neither an input nor an output: " + describe();
            return layout;
        }

        switch (port.type)
        {
        case PortType::audio:
            plan.connection = port.input ? Connection::audioIn : Connection::audioOut;

            // Side-chain inputs are numbered after the others, below.
            if (port.input && port.sidechain)
                ++layout.sidechainInputs;
            else
                plan.ordinal = port.input ? layout.audioInputs++ : layout.audioOutputs++;

            break;
        case PortType::cv:
            plan.connection = port.input ? Connection::cvIn : Connection::cvOut;
            // Inputs and outputs share one count, so each CV port gets a distinct ordinal whatever
            // its direction.
            plan.ordinal = layout.cvPorts++;
            break;
        case PortType::control:
            plan.connection = port.input ? Connection::controlIn : Connection::controlOut;
            break;
        case PortType::atom:
            plan.connection = port.input ? Connection::atomIn : Connection::atomOut;
            plan.ordinal = layout.atomPorts++;
            break;
        case PortType::unknown:
            if (port.optional)
                break;

            layout.error = "Plugin has ports of an unsupported type: " + describe();
            return layout;
        }
    }

    // Inputs in the order main, side-chain, main get ordinals 0, 2 and 1.
    for (size_t index = 0; index < ports.size(); ++index)
        if (ports[index].type == PortType::audio && ports[index].input && ports[index].sidechain)
            layout.ports[index].ordinal = layout.audioInputs++;

    // A plug-in of side-chain inputs alone has no main bus to follow.
    if (layout.sidechainInputs == layout.audioInputs)
        layout.sidechainInputs = 0;

    return layout;
}

int channelForAudioPort (int ordinal, int blockChannels)
{
    // With two block channels, ordinals 0 and 1 map to themselves, while 2 and the unset -1 give
    // -1.
    return ordinal >= 0 && ordinal < blockChannels ? ordinal : -1;
}

int atomBufferBytes (int portMinimumSize)
{
    return juce::jmax (defaultAtomBufferBytes, portMinimumSize);
}
} // namespace lv2_ports
#endif
