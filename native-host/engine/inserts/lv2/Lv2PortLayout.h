#pragma once

#if JUCE_PLUGINHOST_LV2
#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

/*  Which buffer each port of an LV2 plug-in is connected to, worked out
    from what the plug-in's Turtle says of its ports alone (pure). LV2 wants
    every port connected before run(), so every port gets a plan or the
    plug-in is refused.
*/
namespace lv2_ports
{
enum class PortType
{
    audio,
    cv,
    control,
    atom,
    unknown
};

struct PortInfo
{
    PortType type = PortType::unknown;
    bool input = false, output = false;
    // lv2:connectionOptional: may be left without a buffer.
    bool optional = false;
    juce::String symbol;
    float defaultValue = 0.0f;
    // rsz:minimumSize of an atom port, in bytes (0 when not given).
    int minimumSize = 0;
    // An audio input marked lv2:isSideChain, or in a group that is a
    // pg:sideChainOf another.
    bool sidechain = false;
};

enum class Connection
{
    audioIn,    // a channel of the block (or silence past its last channel)
    audioOut,   // a channel of the block (or scratch past its last channel)
    cvIn,       // a buffer of its own, held at the port's default
    cvOut,      // a buffer of its own
    controlIn,  // a float the host writes
    controlOut, // a float the plug-in writes
    atomIn,     // a sequence the host fills (MIDI in)
    atomOut,    // a sequence the plug-in fills (MIDI out)
    unconnected // an optional port of a type the host does not know
};

struct PortPlan
{
    Connection connection = Connection::unconnected;
    // audio ports: 0-based among the audio ports of the same direction, the
    // side-chain inputs after the others (the side-chain bus follows the
    // main one); CV and atom ports: which of their own buffers.
    int ordinal = -1;
};

struct Layout
{
    std::vector<PortPlan> ports;
    int audioInputs = 0, audioOutputs = 0, cvPorts = 0, atomPorts = 0;
    // Of the audio inputs, the side-chain ones (the last ordinals).
    int sidechainInputs = 0;
    // Empty when every port can be connected, else why not (names the port).
    juce::String error;
};

Layout planPorts (const std::vector<PortInfo>& ports);

// The block channel an audio port of this ordinal carries, or -1 when the
// block has fewer channels (silence in, scratch out).
int channelForAudioPort (int ordinal, int blockChannels);

// Bytes for an atom port's sequence: the port's own minimum when larger.
int atomBufferBytes (int portMinimumSize);

// The sequence size the host announces (options): the smallest buffer any
// atom port gets.
constexpr int defaultAtomBufferBytes = 32768;
} // namespace lv2_ports
#endif
