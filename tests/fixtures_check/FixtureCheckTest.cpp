// Checks that the fixture VST3 bundles load in JUCE's VST3 hosting and do what
// FixtureInfo.h and ProbeLayout.h promise. The test thread is the message
// thread, as plug-in loading and editors need.
#include "FixtureInfo.h"
#include "ProbeLayout.h"

#include "XErrorGuard.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{
namespace fx = quorval::fixtures;

// Scans the fixture folder once for the whole suite, then looks plug-ins up by name, instantiates
// them and compares what they do with fixed expectations. The catalogue, the list of failed files
// and the format object are static and shared by the tests, while instances belong to the test
// that makes them. Audio checks fill a buffer from a formula, let the plug-in overwrite it in
// place and work out the expected samples from the same formula. Instances are prepared before
// they process, and released before their bus layout changes.
juce::File fixtureFolder()
{
    return juce::File (QUORVAL_FIXTURE_VST3_DIR);
}

class FixtureCheck : public ::testing::Test
{
protected:
    // Runs once, because the scan has to open the bundles. The X error handler is set before any
    // plug-in code can run.
    static void SetUpTestSuite()
    {
        ignoreXErrorsLikeJuce();
        catalogue = std::make_unique<juce::KnownPluginList>();
        auto& format = getFormat();
        // Searches subfolders, keeps no crash record (the empty file) and accepts plug-ins that
        // need asynchronous instantiation.
        juce::PluginDirectoryScanner scanner (*catalogue, format,
                                              juce::FileSearchPath (fixtureFolder().getFullPathName()), true,
                                              juce::File(), true);
        juce::String fileName;
        // The body is empty because each call scans one file and adds its finds to the catalogue.
        // It returns false once no files are left.
        while (scanner.scanNextFile (true, fileName))
        {
        }
        failedFiles = scanner.getFailedFiles();
    }

    // Frees the list while the test program is still running, not during static destruction.
    static void TearDownTestSuite() { catalogue.reset(); }

    // Built on first use and shared by the scan and all later instantiations.
    static juce::VST3PluginFormat& getFormat()
    {
        static juce::VST3PluginFormat format;
        return format;
    }

    // Returns every match, since a name need not be unique: the twins share one. The descriptions
    // are copies, so they stay valid without the catalogue.
    static juce::Array<juce::PluginDescription> findAll (const juce::String& name)
    {
        juce::Array<juce::PluginDescription> found;
        for (const auto& description : catalogue->getTypes())
            if (description.name == name)
                found.add (description);
        return found;
    }

    // A missing or repeated name is recorded as a failure but does not stop the test, as ASSERT
    // cannot be used in a function that returns a value. With no match the caller gets an empty
    // description, with several the first.
    static juce::PluginDescription findOne (const juce::String& name)
    {
        const auto found = findAll (name);
        EXPECT_EQ (found.size(), 1) << name;
        return found.isEmpty() ? juce::PluginDescription() : found.getFirst();
    }

    // May return null after recording the failure, so callers assert on the result before using
    // it. The rate and the block size of 4096 given here are only initial values; tests that
    // process audio call prepareToPlay themselves.
    static std::unique_ptr<juce::AudioPluginInstance> create (const juce::String& name, double rate = 44100.0)
    {
        juce::String error;
        auto instance = getFormat().createInstanceFromDescription (findOne (name), rate, 4096, error);
        EXPECT_NE (instance, nullptr) << name << ": " << error;
        return instance;
    }

    // A recognisable stereo block: channel c, frame i holds (c + 1) * 0.01 * (i % 50 - 25).
    static juce::AudioBuffer<float> makeBlock (int channels, int frames)
    {
        juce::AudioBuffer<float> buffer (channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (c, i, inputSample (c, i));
        return buffer;
    }

    // Repeats every 50 frames. Channel 0 runs from -0.25 to 0.24 and channel 1 from -0.5 to 0.48,
    // so swapped or copied channels show up, and even doubled the signal stays within -1 to 1.
    static float inputSample (int channel, int frame)
    {
        return (float)(channel + 1) * 0.01f * (float)(frame % 50 - 25);
    }

    // The result replaces the input, so tests recompute the input with inputSample instead of
    // keeping a copy.
    static void process (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        instance.processBlock (buffer, midi);
    }

    // Null before SetUpTestSuite and after TearDownTestSuite; findAll needs it in between.
    static inline std::unique_ptr<juce::KnownPluginList> catalogue;
    static inline juce::StringArray failedFiles;
};

// The ids gathered in uniqueIds run through all three groups below, so a clash between groups is
// caught too.
TEST_F (FixtureCheck, ScanListsEveryFixtureWithItsIdentity)
{
    EXPECT_TRUE (failedFiles.isEmpty()) << failedFiles.joinIntoString (", ");

    std::vector<const char*> names{
        fx::gainName,         fx::bigEditorName, fx::offsetName,  fx::doublerName,
        fx::probeName,        fx::throwerName,   fx::nanName,     fx::slowPrepareName,
        fx::badFactoryName,   fx::deferredName,  fx::crasherName, fx::hangName,
        fx::needsSamplesName, fx::programsName,  fx::delayName,   fx::selfMoverName};
#if JUCE_LINUX
    names.push_back (fx::inheritName); // built on Linux only
#endif
    juce::Array<int> uniqueIds;

    for (auto* name : names)
    {
        const auto description = findOne (name);
        EXPECT_EQ (description.manufacturerName, fx::manufacturer) << name;
        EXPECT_EQ (description.pluginFormatName, "VST3") << name;
        EXPECT_FALSE (description.isInstrument) << name;
        EXPECT_EQ (description.category, "Fx") << name;
        EXPECT_EQ (description.version, "0.3.0") << name;
        EXPECT_EQ (description.numInputChannels, 2) << name;
        EXPECT_EQ (description.numOutputChannels, 2) << name;
        // The bundle has to be named after its plug-in and lie directly in the fixture folder.
        EXPECT_EQ (juce::File (description.fileOrIdentifier),
                   fixtureFolder().getChildFile (juce::String (name) + ".vst3"))
            << name;
        EXPECT_FALSE (uniqueIds.contains (description.uniqueId)) << name << " shares its plug-in id";
        uniqueIds.add (description.uniqueId);
    }

    // The MIDI fixtures: an instrument without inputs, a MIDI effect and
    // a plain effect.
    const struct
    {
        const char* name;
        bool instrument;
        const char* category;
        int inputs;
    } midiFixtures[] = {{fx::sineSynthName, true, "Instrument|Synth", 0},
                        {fx::transposeName, false, "Fx", 2},
                        {fx::tempoProbeName, false, "Fx", 2}};

    for (const auto& m : midiFixtures)
    {
        const auto description = findOne (m.name);
        EXPECT_EQ (description.isInstrument, m.instrument) << m.name;
        EXPECT_EQ (description.category, m.category) << m.name;
        EXPECT_EQ (description.numInputChannels, m.inputs) << m.name;
        EXPECT_EQ (description.numOutputChannels, 2) << m.name;
        EXPECT_FALSE (uniqueIds.contains (description.uniqueId)) << m.name << " shares its plug-in id";
        uniqueIds.add (description.uniqueId);
    }

    // The layouts as made: a mono-only and a stereo-only effect, one of any
    // width (stereo by default), the 4-in/8-out one and the side-chain one.
    const struct
    {
        const char* name;
        int inputs, outputs;
    } layoutFixtures[] = {{fx::monoName, 1, 1},
                          {fx::stereoOnlyName, 2, 2},
                          {fx::wideName, 2, 2},
                          {fx::fourEightName, 4, 8},
                          {fx::sidechainName, 4, 2}};

    for (const auto& l : layoutFixtures)
    {
        const auto description = findOne (l.name);
        EXPECT_FALSE (description.isInstrument) << l.name;
        EXPECT_EQ (description.numInputChannels, l.inputs) << l.name;
        EXPECT_EQ (description.numOutputChannels, l.outputs) << l.name;
        EXPECT_FALSE (uniqueIds.contains (description.uniqueId)) << l.name << " shares its plug-in id";
        uniqueIds.add (description.uniqueId);
    }

    // The 2 stands for the twins, which are in none of the lists. On Linux that makes 17 + 3 + 5 +
    // 2 = 27, elsewhere 26. A new fixture must be added to a list above or this total fails.
    EXPECT_EQ (catalogue->getNumTypes(),
               (int)std::size (names) + (int)std::size (midiFixtures) + (int)std::size (layoutFixtures) + 2);
}

// The twins agree in name and in uniqueId, so neither can tell them apart. JUCE's identifier
// string also takes in a hash of the file path, and that is where they differ.
TEST_F (FixtureCheck, TwinsShareOneNameUnderTwoIds)
{
    const auto twins = findAll (fx::twinName);
    ASSERT_EQ (twins.size(), 2);

    juce::StringArray bundles;
    for (const auto& twin : twins)
        bundles.add (juce::File (twin.fileOrIdentifier).getFileNameWithoutExtension());
    // The order of the scan is not relied on, so the names are sorted before they are compared.
    bundles.sort (false);
    EXPECT_EQ (bundles, juce::StringArray (fx::twinBundleA, fx::twinBundleB));

    EXPECT_EQ (twins[0].uniqueId, twins[1].uniqueId);
    EXPECT_NE (twins[0].createIdentifierString(), twins[1].createIdentifierString());

    for (const auto& twin : twins)
    {
        juce::String error;
        // Made straight from the description: create() looks up by name and would record a failure
        // for two matches.
        auto instance = getFormat().createInstanceFromDescription (twin, 44100.0, 4096, error);
        ASSERT_NE (instance, nullptr) << error;
        EXPECT_EQ (instance->getName(), fx::twinName);
    }
}

// One row of the audio test. `configure` runs once, before the first prepareToPlay. `expected`
// maps a single input sample to its output, so only effects without memory or delay can be
// described this way.
struct ProcessCase
{
    const char* label;
    const char* plugin;
    std::function<void (juce::AudioPluginInstance&)> configure;
    std::function<float (float)> expected;
};

TEST_F (FixtureCheck, EachFixtureShapesTheAudioAsDocumented)
{
    // The inner lambda captures by value, because it is called long after index and value have
    // gone out of scope.
    auto setParameter = [] (int index, float value)
    {
        return [=] (juce::AudioPluginInstance& instance)
        { instance.getParameters()[index]->setValueNotifyingHost (value); };
    };
    auto nothing = [] (juce::AudioPluginInstance&) {};

    // Parameter values are normalised. Gain 0.25 gives a factor of 0.5 and gain 1 a factor of 2,
    // so the factor is twice the value.
    const ProcessCase cases[] = {
        {"gain at its default is unity", fx::gainName, nothing, [] (float x) { return x; }},
        {"gain 0.25 halves", fx::gainName, setParameter (fx::gainParameterIndex, 0.25f),
         [] (float x) { return 0.5f * x; }},
        {"gain 1 doubles", fx::gainName, setParameter (fx::gainParameterIndex, 1.0f),
         [] (float x) { return 2.0f * x; }},
        {"offset at its default passes through", fx::offsetName, nothing, [] (float x) { return x; }},
        {"offset 0.25 adds 0.25", fx::offsetName, setParameter (fx::offset::offsetIndex, 0.25f),
         [] (float x) { return x + 0.25f; }},
        {"offset 0.25, subtract, inverted", fx::offsetName,
         [] (juce::AudioPluginInstance& instance)
         {
             // Subtraction comes before inversion: an input of -0.25 becomes -0.5 and then 0.5.
             auto parameters = instance.getParameters();
             parameters[fx::offset::offsetIndex]->setValueNotifyingHost (0.25f);
             parameters[fx::offset::modeIndex]->setValueNotifyingHost (1.0f);
             parameters[fx::offset::invertIndex]->setValueNotifyingHost (1.0f);
         },
         [] (float x) { return -(x - 0.25f); }},
        {"mix and drive leave the audio alone", fx::offsetName,
         [] (juce::AudioPluginInstance& instance)
         {
             auto parameters = instance.getParameters();
             parameters[fx::offset::mixIndex]->setValueNotifyingHost (0.1f);
             parameters[fx::offset::driveIndex]->setValueNotifyingHost (0.9f);
         },
         [] (float x) { return x; }},
        {"doubler doubles", fx::doublerName, nothing, [] (float x) { return 2.0f * x; }},
        {"big editor passes through", fx::bigEditorName, nothing, [] (float x) { return x; }},
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.label);
        auto instance = create (testCase.plugin);
        ASSERT_NE (instance, nullptr);
        testCase.configure (*instance);
        instance->prepareToPlay (44100.0, 4096);

        // Stereo first, then mono on the same instance. The parameters are not set again, so they
        // also have to survive the change of layout.
        for (int channels : {2, 1})
        {
            if (channels == 1)
            {
                // The bus layout is changed only while the instance is released, and the new
                // layout needs its own prepareToPlay.
                instance->releaseResources();
                juce::AudioProcessor::BusesLayout mono;
                mono.inputBuses.add (juce::AudioChannelSet::mono());
                mono.outputBuses.add (juce::AudioChannelSet::mono());
                ASSERT_TRUE (instance->setBusesLayout (mono));
                instance->prepareToPlay (44100.0, 4096);
            }

            auto buffer = makeBlock (channels, 512);
            process (*instance, buffer);

            // ASSERT ends the test at the first wrong sample, instead of printing up to 1024
            // failures. The cases after it then do not run.
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    ASSERT_NEAR (buffer.getSample (c, i), testCase.expected (inputSample (c, i)), 1.0e-6f)
                        << "channels " << channels << ", channel " << c << ", frame " << i;
        }
        instance->releaseResources();
    }
}

// The probe writes its facts as sample values into the first headerLength frames of every channel
// and leaves the later frames as they were. Each fact is read from the frame its fx::probe index
// names.
TEST_F (FixtureCheck, ProbeReportsPreparationAndChannels)
{
    auto instance = create (fx::probeName);
    ASSERT_NE (instance, nullptr);

    auto header = [] (const juce::AudioBuffer<float>& buffer, int channel, int index)
    { return buffer.getSample (channel, index); };

    instance->prepareToPlay (44100.0, 4096);
    auto stereo = makeBlock (2, 512);
    process (*instance, stereo);

    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE (c);
        EXPECT_EQ (header (stereo, c, fx::probe::prepareCount), 1.0f);
        // 44.1 has no exact float form, so this allows rounding; the whole numbers around it are
        // compared exactly.
        EXPECT_FLOAT_EQ (header (stereo, c, fx::probe::sampleRateKHz), 44.1f);
        EXPECT_EQ (header (stereo, c, fx::probe::inputChannels), 2.0f);
        EXPECT_EQ (header (stereo, c, fx::probe::bufferChannels), 2.0f);
        EXPECT_EQ (header (stereo, c, fx::probe::outputChannels), 2.0f);
        EXPECT_EQ (header (stereo, c, fx::probe::maximumBlockSize), 4096.0f);
        EXPECT_EQ (header (stereo, c, fx::probe::processCount), 1.0f);
        for (int i = fx::probe::headerLength; i < stereo.getNumSamples(); ++i)
            ASSERT_EQ (stereo.getSample (c, i), inputSample (c, i)) << i;
    }
    // Only kept for comparison at the end, so the test does not depend on how many releases the
    // host makes before the first block.
    const float releasesBefore = header (stereo, 0, fx::probe::releaseCount);

    // Re-prepared mono at another rate.
    instance->releaseResources();
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (instance->setBusesLayout (mono));
    instance->prepareToPlay (48000.0, 2048);

    auto block = makeBlock (1, 3); // shorter than the header: only what fits
    process (*instance, block);
    // The block has just 3 frames, so only facts with an index below 3 may be read from it.
    EXPECT_EQ (block.getSample (0, fx::probe::prepareCount), 2.0f);
    EXPECT_EQ (block.getSample (0, fx::probe::sampleRateKHz), 48.0f);
    EXPECT_EQ (block.getSample (0, fx::probe::inputChannels), 1.0f);

    auto monoBlock = makeBlock (1, 64);
    process (*instance, monoBlock);
    EXPECT_EQ (header (monoBlock, 0, fx::probe::prepareCount), 2.0f);
    EXPECT_EQ (header (monoBlock, 0, fx::probe::inputChannels), 1.0f);
    EXPECT_EQ (header (monoBlock, 0, fx::probe::bufferChannels), 1.0f);
    EXPECT_EQ (header (monoBlock, 0, fx::probe::outputChannels), 1.0f);
    EXPECT_EQ (header (monoBlock, 0, fx::probe::maximumBlockSize), 2048.0f);
    // One stereo and two mono blocks: preparing again does not reset this count, and the short
    // block counts as well.
    EXPECT_EQ (header (monoBlock, 0, fx::probe::processCount), 3.0f);
    EXPECT_GT (header (monoBlock, 0, fx::probe::releaseCount), releasesBefore);
}

// Checks names, defaults and texts first, then saves three changed values, loads them into a fresh
// instance and lets that one process audio.
TEST_F (FixtureCheck, OffsetParametersAndStateRoundTrip)
{
    auto instance = create (fx::offsetName);
    ASSERT_NE (instance, nullptr);
    auto parameters = instance->getParameters();
    // At least this many, not exactly: the test looks only at the plug-in's own parameters, which
    // come first.
    ASSERT_GE (parameters.size(), fx::offset::ownParameterCount);

    const char* names[] = {"Offset", "Mix", "Drive", "Invert", "Mode"};
    // The names array has five entries, so ownParameterCount must not grow past it without a new
    // name here.
    for (int i = 0; i < fx::offset::ownParameterCount; ++i)
        EXPECT_EQ (parameters[i]->getName (128), names[i]) << i;

    EXPECT_FLOAT_EQ (parameters[fx::offset::offsetIndex]->getDefaultValue(), 0.0f);
    EXPECT_FLOAT_EQ (parameters[fx::offset::mixIndex]->getDefaultValue(), 1.0f);
    // JUCE's VST3 hosting reports no parameter as boolean; a two-state one is
    // discrete with 2 steps.
    EXPECT_TRUE (parameters[fx::offset::invertIndex]->isDiscrete());
    EXPECT_EQ (parameters[fx::offset::invertIndex]->getNumSteps(), 2);
    EXPECT_TRUE (parameters[fx::offset::modeIndex]->isDiscrete());
    EXPECT_EQ (parameters[fx::offset::modeIndex]->getNumSteps(), 2);
    EXPECT_EQ (parameters[fx::offset::modeIndex]->getText (1.0f, 128), "Subtract");
    EXPECT_EQ (parameters[fx::offset::offsetIndex]->getText (0.25f, 128), "0.2500000");

    // Mix and Mode keep their defaults, so the restored instance still adds the offset and does
    // not subtract it.
    parameters[fx::offset::offsetIndex]->setValueNotifyingHost (0.75f);
    parameters[fx::offset::invertIndex]->setValueNotifyingHost (1.0f);
    parameters[fx::offset::driveIndex]->setValueNotifyingHost (0.3f);
    juce::MemoryBlock state;
    instance->getStateInformation (state);

    auto restored = create (fx::offsetName);
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (state.getData(), (int)state.getSize());
    auto restoredParameters = restored->getParameters();
    EXPECT_FLOAT_EQ (restoredParameters[fx::offset::offsetIndex]->getValue(), 0.75f);
    EXPECT_FLOAT_EQ (restoredParameters[fx::offset::invertIndex]->getValue(), 1.0f);
    // 0.75 and 1 are exact in binary but 0.3 is not, hence the tolerance.
    EXPECT_NEAR (restoredParameters[fx::offset::driveIndex]->getValue(), 0.3f, 1.0e-6f);

    // Saving the restored instance must give the same bytes, so nothing is lost or altered on the
    // way through.
    juce::MemoryBlock again;
    restored->getStateInformation (again);
    EXPECT_EQ (again, state);

    // The restored offset is the one that runs.
    restored->prepareToPlay (44100.0, 4096);
    auto buffer = makeBlock (2, 16);
    process (*restored, buffer);
    // Frame 0 of channel 0 is -0.25; adding 0.75 gives 0.5, and the restored invert makes it -0.5.
    EXPECT_NEAR (buffer.getSample (0, 0), -(inputSample (0, 0) + 0.75f), 1.0e-6f);
    restored->releaseResources();
}

// Sizes are checked twice, on the bare editor and again in a visible window, where the host's own
// layout could change them.
TEST_F (FixtureCheck, EditorsHaveTheirSizesAndOthersHaveNone)
{
    struct EditorCase
    {
        const char* plugin;
        bool hasEditor;
        int width, height;
    };
    const EditorCase cases[] = {
        {fx::gainName, true, fx::gainEditorWidth, fx::gainEditorHeight},
        {fx::bigEditorName, true, fx::bigEditorWidth, fx::bigEditorHeight},
        {fx::offsetName, false, 0, 0},
        {fx::doublerName, false, 0, 0},
        {fx::probeName, false, 0, 0},
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.plugin);
        auto instance = create (testCase.plugin);
        ASSERT_NE (instance, nullptr);
        ASSERT_EQ (instance->hasEditor(), testCase.hasEditor);
        // Without an editor, the answer from hasEditor is all there is to check.
        if (!testCase.hasEditor)
            continue;

        // The caller owns the editor and has to delete it before the instance it belongs to. The
        // reset at the end of the loop body does that.
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), testCase.width);
        EXPECT_EQ (editor->getHeight(), testCase.height);

        // On screen the plug-in's view keeps that size.
        {
            juce::DocumentWindow window ("fixture editor", juce::Colours::black,
                                         juce::DocumentWindow::allButtons);
            // The window does not take ownership, and `true` makes it resize to fit the editor,
            // not the other way round.
            window.setContentNonOwned (editor.get(), true);
            window.setVisible (true);
            // Gives the native view 200 ms of messages to attach and ask for a size; without them
            // the checks would see only the initial layout.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
            EXPECT_EQ (window.getContentComponent()->getWidth(), testCase.width);
            EXPECT_EQ (window.getContentComponent()->getHeight(), testCase.height);
            // Detaches the editor while both it and the window still exist.
            window.clearContentComponent();
        }
        editor.reset();
    }
}

// Each block makes its own instance, so one fixture's fault does not carry over into the next
// check.
TEST_F (FixtureCheck, MisbehavingFixturesMisbehaveAsDocumented)
{
    {
        auto thrower = create (fx::throwerName);
        ASSERT_NE (thrower, nullptr);
        thrower->prepareToPlay (44100.0, 4096);
        auto buffer = makeBlock (2, 64);
        // Processing runs directly in the test, so the plug-in's exception arrives here by its own
        // type and text. The instance must still accept releaseResources afterwards.
        try
        {
            process (*thrower, buffer);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), "fixture failure");
        }
        thrower->releaseResources();
    }
    {
        auto nan = create (fx::nanName);
        ASSERT_NE (nan, nullptr);
        nan->prepareToPlay (44100.0, 4096);
        // Seven frames cover the pattern of three more than twice: NaN at 0, 3 and 6, plus
        // infinity at 1 and 4, minus infinity at 2 and 5.
        auto buffer = makeBlock (2, 7);
        process (*nan, buffer);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 7; ++i)
            {
                const float value = buffer.getSample (c, i);
                // NaN is unequal even to itself and needs isnan, while infinities can be compared
                // directly.
                if (i % 3 == 0)
                    EXPECT_TRUE (std::isnan (value)) << c << "," << i;
                else
                    EXPECT_EQ (value, i % 3 == 1 ? INFINITY : -INFINITY) << c << "," << i;
            }
        nan->releaseResources();
    }
    {
        auto slow = create (fx::slowPrepareName);
        ASSERT_NE (slow, nullptr);
        // Taken after creation, so only the preparation is timed. There is no upper limit, and 100
        // ms of slack below allows for timer differences.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        slow->prepareToPlay (44100.0, 4096);
        EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, fx::slowPrepareMilliseconds - 100);
        slow->releaseResources();
    }
    {
        juce::String error;
        // Calls the format directly, because create() would record the expected null as a failure.
        auto bad =
            getFormat().createInstanceFromDescription (findOne (fx::badFactoryName), 44100.0, 4096, error);
        EXPECT_EQ (bad, nullptr);
        EXPECT_EQ (error, "Unable to load VST-3 plug-in file");

        // Still listed by a later scan, in this process too.
        juce::OwnedArray<juce::PluginDescription> found;
        // Reads the bundle again after the failed load, so a failure must not leave it unlistable.
        getFormat().findAllTypesForFile (found, findOne (fx::badFactoryName).fileOrIdentifier);
        ASSERT_EQ (found.size(), 1);
        EXPECT_EQ (found[0]->name, fx::badFactoryName);

        // The fresh description fails as well, so the fault is not limited to the first attempt.
        auto again = getFormat().createInstanceFromDescription (*found[0], 44100.0, 4096, error);
        EXPECT_EQ (again, nullptr);
    }
}
} // namespace
