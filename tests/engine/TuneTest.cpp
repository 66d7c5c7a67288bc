// Quorval Tune hosted by the engine like any VST3 from the catalogue: a tone
// a little sharp of A4 comes back at A4.
#include "EngineTestSupport.h"
#include "ToneFrequency.h"

#include <cmath>

using namespace enginetest;

namespace
{
// Scans the folder of the built bundle, inserts the plug-in by name and checks it from outside, by
// the pitch of its output and by the state it saves. One test sends an unbroken sine through the
// insert block by block, first active and then bypassed, and measures both results. The other
// carries state from one insert to a second and compares the parameter texts. In both, the scan
// has to come before the insert is created.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Fixes the sample rate for this file. The call must stay qualified: inside this namespace the
// plain name finds this three-argument function and hides the shared one.
double measureFrequency (const std::vector<float>& signal, double minHz, double maxHz)
{
    return enginetest::measureFrequency (signal, sampleRate, minHz, maxHz);
}

class EngineTune : public EngineTest
{
protected:
    // No fixture bundles are needed, as each test scans the plug-in's own folder.
    std::vector<const char*> bundles() const override { return {}; }
};
} // namespace

TEST_F (EngineTune, CorrectsASharpToneToTheNearestNote)
{
    const juce::File tune (QUORVAL_TUNE_VST3);

    // A VST3 bundle is a directory, so a plain file check would not find it.
    if (!tune.isDirectory())
        GTEST_SKIP() << "Quorval Tune is not built: " << tune.getFullPathName();

    juce::FileSearchPath path;
    path.add (tune.getParentDirectory());
    // The count is not checked; a scan that misses the plug-in shows when the insert is created.
    callOnBridge ([&] { return juce::var ((int)engine->scanPlugins (path).plugins.size()); });

    const auto created = create ("voice", 0, "Quorval Tune");
    ASSERT_TRUE ((bool)created["ok"]);

    for (const auto& [name, value] : fullCorrectionSettings())
    {
        const auto reply =
            callOnBridge ([&] { return engine->setInsertParameter ("voice", 0, name, value); });
        ASSERT_TRUE ((bool)reply["ok"]) << name << ": " << reply["error"].toString();
    }

    // 450 Hz lies about 39 cents above A4, under the 50 cents where A sharp would become the
    // nearest note.
    constexpr double inputHz = 450.0;
    constexpr int blocks = 120; // 1.28 s
    std::vector<float> output;
    // Carried across blocks and on into the bypassed run, so the plug-in never meets a phase jump.
    double phase = 0.0;

    for (int block = 0; block < blocks; ++block)
    {
        std::vector<float> samples (blockSize);

        for (auto& s : samples)
        {
            s = (float)(0.5 * std::sin (phase));
            phase += juce::MathConstants<double>::twoPi * inputHz / sampleRate;
        }

        const auto processed = processOnBridge (*engine, "voice", samples, 1, sampleRate);
        ASSERT_EQ (processed.size(), samples.size());
        output.insert (output.end(), processed.begin(), processed.end());
    }

    // The last half second, long after the glide has settled.
    const std::vector<float> tail (output.end() - 24000, output.end());
    // At 48 kHz this range searches lags 97 to 120. A4 has a period of 109.1 samples and the input
    // 106.7, while twice either period falls outside.
    const auto measured = measureFrequency (tail, 400.0, 490.0);
    EXPECT_NEAR (measured, 440.0, 2.0) << "input " << inputHz << " Hz";

    // The same tone through the chain with the insert bypassed stays sharp.
    callOnBridge ([&] { return engine->setInsertBypassed ("voice", 0, true); });
    // 48 blocks give 24576 samples, all of them measured.
    std::vector<float> dry;

    for (int block = 0; block < 48; ++block)
    {
        std::vector<float> samples (blockSize);

        for (auto& s : samples)
        {
            s = (float)(0.5 * std::sin (phase));
            phase += juce::MathConstants<double>::twoPi * inputHz / sampleRate;
        }

        const auto processed = processOnBridge (*engine, "voice", samples, 1, sampleRate);
        dry.insert (dry.end(), processed.begin(), processed.end());
    }

    EXPECT_NEAR (measureFrequency (dry, 400.0, 490.0), inputHz, 1.0);
}

// No audio is processed here, so a set value has to reach the saved state without the help of a
// process call.
TEST_F (EngineTune, StateSavedRightAfterASetCarriesTheNewValues)
{
    const juce::File tune (QUORVAL_TUNE_VST3);

    if (!tune.isDirectory())
        GTEST_SKIP() << "Quorval Tune is not built: " << tune.getFullPathName();

    juce::FileSearchPath path;
    path.add (tune.getParentDirectory());
    callOnBridge ([&] { return juce::var ((int)engine->scanPlugins (path).plugins.size()); });
    ASSERT_TRUE ((bool)create ("a", 0, "Quorval Tune")["ok"]);
    ASSERT_TRUE ((bool)create ("b", 0, "Quorval Tune")["ok"]);

    const auto indexOf = [&] (const juce::var& parameters, const juce::String& name)
    {
        for (int i = 0; i < parameters.size(); ++i)
            if (parameters[i]["name"].toString() == name)
                return i;
        return -1;
    };

    // Key D (step 2 of 12) and Scale step 2, each set and saved at once.
    const std::pair<const char*, double> changes[] = {{"Key", 2.0 / 11.0}, {"Scale", 0.4}};
    juce::String state;

    for (const auto& [name, value] : changes)
    {
        const auto set = callOnBridge ([&] { return engine->setInsertParameter ("a", 0, name, value); });
        ASSERT_TRUE ((bool)set["ok"]) << name << ": " << set["error"].toString();
        // Overwritten on each turn. The state restored below is the one saved after Scale, and it
        // must still hold the earlier Key.
        state = callOnBridge ([&] { return engine->saveInsertState ("a", 0); })["state"].toString();
    }

    const auto restored = callOnBridge ([&] { return engine->restoreInsertState ("b", 0, state); });
    ASSERT_TRUE ((bool)restored["ok"]);

    const auto source = callOnBridge ([&] { return engine->getInsertParameters ("a", 0); })["parameters"];
    const auto copy = callOnBridge ([&] { return engine->getInsertParameters ("b", 0); })["parameters"];

    for (const auto& [name, value] : changes)
    {
        const auto index = indexOf (copy, name);
        ASSERT_GE (index, 0) << name;
        EXPECT_EQ (copy[index]["display"].toString(), source[indexOf (source, name)]["display"].toString())
            << name;
    }

    // Fixed texts as well, since two inserts both left at their defaults would pass the comparison
    // above.
    EXPECT_EQ (copy[indexOf (copy, "Key")]["display"].toString(), "D");
    EXPECT_EQ (copy[indexOf (copy, "Scale")]["display"].toString(), "Minor");
}
