/*
 * Gives the hardening tests their temporary folders, fixture plug-ins, message-loop pumping and
 * bit-exact audio comparison. A test typically installs fixtures into a home inside a
 * UniqueFolder, finds a plug-in's id in the scan reply, sends blocks built by processPayload and
 * compares replyBits with the bits it expects. The pumping functions must be called on JUCE's
 * message thread.
 */
#include "HardeningSupport.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace hardening
{
UniqueFolder::UniqueFolder()
    : folder (
          juce::File::getSpecialLocation (juce::File::tempDirectory)
              .getChildFile ("quorval-hardening-" + juce::String (getpid()) + "-" + juce::Uuid().toString()))
{
    folder.createDirectory();
}

// Deletes whatever the test put inside as well, so nothing may still need those files.
UniqueFolder::~UniqueFolder()
{
    folder.deleteRecursively();
}

testing_support::HttpReply whilePumping (std::function<testing_support::HttpReply()> request)
{
    testing_support::HttpReply reply;
    std::atomic<bool> done{false};

    std::thread worker (
        [&]
        {
            reply = request();
            // Set after the reply is stored, so the pumping loop cannot end before the reply is
            // complete. The join below also keeps the captured locals alive until the worker has
            // finished.
            done = true;
        });

    while (!done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    worker.join();
    return reply;
}

// Works in slices of up to 5 ms, so it can run slightly past the requested time; 0 returns without
// pumping.
void pump (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

// Stops at the first bundle that is missing or fails to copy, leaving the earlier ones in place.
bool installFixtures (const juce::File& home, const juce::StringArray& names)
{
    const auto target = home.getChildFile (".vst3");

    if (!target.createDirectory())
        return false;

    for (const auto& name : names)
    {
        const auto bundle = juce::File (QUORVAL_FIXTURE_VST3_DIR).getChildFile (name + ".vst3");

        if (!bundle.isDirectory() || !bundle.copyDirectoryTo (target.getChildFile (name + ".vst3")))
            return false;
    }

    return true;
}

// The first match wins. A reply without a "plugins" array, such as an error reply, gives an empty
// id.
juce::String pluginIdByName (const juce::var& listReply, const juce::String& name)
{
    if (auto* plugins = listReply["plugins"].getArray())
        for (const auto& p : *plugins)
            if (p["name"].toString() == name)
                return p["id"].toString();

    return {};
}

// Comparing bits tells 0.0f from -0.0f (0x80000000), which compare equal as floats, and lets
// identical NaNs match.
std::vector<std::uint32_t> bitsOf (const std::vector<float>& samples)
{
    std::vector<std::uint32_t> bits (samples.size());
    std::memcpy (bits.data(), samples.data(), samples.size() * sizeof (float));
    return bits;
}

std::vector<float> fromBits (const std::vector<std::uint32_t>& bits)
{
    std::vector<float> samples (bits.size());
    std::memcpy (samples.data(), bits.data(), bits.size() * sizeof (float));
    return samples;
}

std::vector<std::uint32_t> replyBits (const testing_support::HttpReply& reply)
{
    return bitsOf (testing_support::decodePcm (reply.json["audio"].toString()));
}

// "samples" counts frames per channel: 1024 interleaved floats in 2 channels give 512. channels
// must not be zero.
juce::var processPayload (const juce::String& trackId, const std::vector<float>& interleaved, int channels,
                          double sampleRate)
{
    return testing_support::object ({{"trackId", trackId},
                                     {"sampleRate", sampleRate},
                                     {"samples", (int)interleaved.size() / channels},
                                     {"channels", channels},
                                     {"audio", testing_support::encodePcm (interleaved)}});
}
} // namespace hardening
