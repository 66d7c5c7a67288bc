// Shared pieces of the hardening tests: a bridge request run on its own
// thread while the test thread (JUCE's message thread) keeps the message loop
// going, fixture bundles copied into a user's VST3 folder, and PCM blocks
// compared bit for bit.
#pragma once

#include "BridgeClient.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace hardening
{
// A fresh folder under the temporary directory, removed on destruction. Its
// name holds the process id and a random UUID, so test processes running in
// parallel never pick the same one (a name that is merely unused at the
// moment of the check can be taken by two processes at once).
class UniqueFolder
{
public:
    UniqueFolder();
    ~UniqueFolder();
    const juce::File& get() const { return folder; }

private:
    juce::File folder;
};

// Runs the request on a worker thread and pumps the message loop until it
// returns. Plug-in work that the host hands to the message thread needs this
// when the server lives in the test process.
testing_support::HttpReply whilePumping (std::function<testing_support::HttpReply()> request);

// Pumps the message loop for the given time.
void pump (int milliseconds);

// Copies the named fixture bundles ("QV Gain" -> "QV Gain.vst3") into
// <home>/.vst3, the folder plugin.scan searches in the user's home.
bool installFixtures (const juce::File& home, const juce::StringArray& names);

// Catalogue id of the plug-in with this name in a plugin.scan or plugin.list
// reply, or empty.
juce::String pluginIdByName (const juce::var& listReply, const juce::String& name);

std::vector<std::uint32_t> bitsOf (const std::vector<float>& samples);
std::vector<float> fromBits (const std::vector<std::uint32_t>& bits);

// The "audio" text of an audio.process reply decoded, as raw bit patterns.
std::vector<std::uint32_t> replyBits (const testing_support::HttpReply& reply);

juce::var processPayload (const juce::String& trackId, const std::vector<float>& interleaved, int channels,
                          double sampleRate = 44100.0);
} // namespace hardening
