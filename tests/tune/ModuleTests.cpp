// Loads the built "Quorval Tune.vst3" the way a VST3 host does (dlopen,
// ModuleEntry, GetPluginFactory) and checks what a host sees of it.

#include <gtest/gtest.h>

#include "QuorvalTuneProcessor.h"
#include "TestSignals.h"

#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace Steinberg;

#ifndef QUORVAL_TUNE_BUNDLE
#error "QUORVAL_TUNE_BUNDLE must name the built bundle"
#endif

namespace
{
// Stops at the terminator or after 128 units. Each 16-bit unit is cut to one char, which keeps
// ASCII text intact, and the expected strings here are ASCII.
std::string fromString128 (const Vst::TChar* text)
{
    std::string out;
    for (int i = 0; i < 128 && text[i] != 0; ++i)
        out += (char)text[i];
    return out;
}

std::string fromChar16 (const char16* text, int max)
{
    std::string out;
    for (int i = 0; i < max && text[i] != 0; ++i)
        out += (char)text[i];
    return out;
}

// A non-null result carries a reference added by queryInterface, so its caller has to release it.
// A null object and a refused interface both give null, which lets TearDown pass the component
// without checking it first.
template <typename Interface> Interface* queryFrom (FUnknown* object)
{
    void* result = nullptr;
    if (object == nullptr || object->queryInterface (Interface::iid, &result) != kResultOk)
        return nullptr;
    return static_cast<Interface*> (result);
}

// A growable in-memory stream, all a host needs for component state.
class MemoryStream final : public IBStream
{
public:
    std::vector<char> bytes;
    // Shared by read and write, as in a file. A stream filled through write has to be rewound
    // before it is read, while one filled by assigning bytes still stands at 0.
    int64 position = 0;

    tresult PLUGIN_API queryInterface (const TUID queriedId, void** obj) override
    {
        if (std::memcmp (queriedId, IBStream::iid, sizeof (TUID)) == 0 ||
            std::memcmp (queriedId, FUnknown::iid, sizeof (TUID)) == 0)
        {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs; }
    // Only counts. Reaching zero deletes nothing, because the tests keep their streams on the
    // stack and a stream ends with its scope.
    uint32 PLUGIN_API release() override { return --refs; }

    // A short read shows in the count, not as an error. With 10 bytes stored and the position at
    // 8, a request for 4 copies 2; the next one gets 0 and still returns kResultOk.
    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto available = (int64)bytes.size() - position;
        const auto count = (int32)std::max<int64> (0, std::min<int64> (numBytes, available));
        if (count > 0)
            std::memcpy (buffer, bytes.data() + position, (size_t)count);
        position += count;
        if (numBytesRead != nullptr)
            *numBytesRead = count;
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (position + numBytes > (int64)bytes.size())
            bytes.resize ((size_t)(position + numBytes));
        std::memcpy (bytes.data() + position, buffer, (size_t)numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64)bytes.size();
        // Clamping keeps the position inside the stored bytes, so a seek past the end lands on the
        // end and leaves no gap for write to fill. Modes other than set and current count from the
        // end.
        position = std::clamp<int64> (base + pos, 0, (int64)bytes.size());
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        *pos = position;
        return kResultOk;
    }

private:
    uint32 refs = 1;
};

std::uint32_t bigEndianAt (const std::vector<char>& b, size_t offset)
{
    return juce::ByteOrder::bigEndianInt (b.data() + offset);
}

std::string fourCharsAt (const std::vector<char>& b, size_t offset)
{
    return std::string (b.data() + offset, 4);
}

// The loaded module and one component/controller pair, connected.
class TuneModule : public testing::Test
{
protected:
    // Follows the order a VST3 host on Linux uses: load, ModuleEntry with the library handle, then
    // GetPluginFactory. If an ASSERT fails here, GoogleTest skips the test body but still runs
    // TearDown, which therefore has to cope with null pointers.
    void SetUp() override
    {
        const auto path = std::string (QUORVAL_TUNE_BUNDLE) + "/Contents/x86_64-linux/Quorval Tune.so";
        // RTLD_NOW resolves all symbols at once, so an unresolved one fails this call and not some
        // later step. RTLD_LOCAL keeps the module's symbols out of the lookup for libraries loaded
        // later.
        handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (handle, nullptr) << dlerror();

        auto moduleEntry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
        ASSERT_NE (moduleEntry, nullptr);
        ASSERT_TRUE (moduleEntry (handle));

        getFactory = reinterpret_cast<IPluginFactory*(PLUGIN_API*)()> (dlsym (handle, "GetPluginFactory"));
        ASSERT_NE (getFactory, nullptr);
        factory = getFactory();
        ASSERT_NE (factory, nullptr);
    }

    // Undoes createPair and SetUp in reverse. Each release and terminate runs code inside the
    // library, so dlclose has to come last, and the factory goes before ModuleExit.
    void TearDown() override
    {
        if (controller != nullptr)
        {
            // createPair sets the component before the controller, so a controller here implies a
            // component. Both ends are told to disconnect while the two queried references keep
            // them alive.
            if (auto* cp = queryFrom<Vst::IConnectionPoint> (controller))
            {
                if (auto* other = queryFrom<Vst::IConnectionPoint> (component))
                {
                    cp->disconnect (other);
                    other->disconnect (cp);
                    other->release();
                }
                cp->release();
            }
            controller->terminate();
            controller->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
        if (factory != nullptr)
            factory->release();
        if (handle != nullptr)
        {
            if (auto moduleExit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                moduleExit();
            dlclose (handle);
        }
    }

    // Builds what a host holds for one plug-in instance. An ASSERT that fails in here returns from
    // this helper only, so a test has to check the pointer it needs before going on.
    void createPair()
    {
        PClassInfo componentInfo{}, controllerInfo{};
        ASSERT_EQ (factory->getClassInfo (0, &componentInfo), kResultOk);
        ASSERT_EQ (factory->getClassInfo (1, &controllerInfo), kResultOk);

        void* object = nullptr;
        ASSERT_EQ (factory->createInstance (componentInfo.cid, Vst::IComponent::iid, &object), kResultOk);
        // createInstance returns an owned reference, kept by the member until TearDown. It is
        // stored before initialize, so a failed initialize is still cleaned up.
        component = static_cast<Vst::IComponent*> (object);
        ASSERT_EQ (component->initialize (nullptr), kResultOk);

        TUID controllerId;
        ASSERT_EQ (component->getControllerClassId (controllerId), kResultOk);
        EXPECT_EQ (std::memcmp (controllerId, controllerInfo.cid, sizeof (TUID)), 0);

        ASSERT_EQ (factory->createInstance (controllerInfo.cid, Vst::IEditController::iid, &object),
                   kResultOk);
        controller = static_cast<Vst::IEditController*> (object);
        ASSERT_EQ (controller->initialize (nullptr), kResultOk);

        auto* componentPoint = queryFrom<Vst::IConnectionPoint> (component);
        auto* controllerPoint = queryFrom<Vst::IConnectionPoint> (controller);
        ASSERT_NE (componentPoint, nullptr);
        ASSERT_NE (controllerPoint, nullptr);
        // Each call tells one side about the other, so both are needed. The state test depends on
        // this link, because its controller has to show the values of the component's processor.
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
        componentPoint->release();
        controllerPoint->release();
    }

    void* handle = nullptr;
    IPluginFactory*(PLUGIN_API* getFactory)() = nullptr;
    IPluginFactory* factory = nullptr;
    // Null until createPair runs, and TearDown takes null as nothing to undo. A test that only
    // needs the factory leaves it so.
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
};
} // namespace

TEST_F (TuneModule, FactoryAndClasses)
{
    PFactoryInfo info{};
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Quorval Studios");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, 16);

    ASSERT_EQ (factory->countClasses(), 2);

    // The two rows differ only in their third byte. Hosts look a plug-in up by these ids, so a
    // changed byte would stop saved sessions from finding it.
    const unsigned char expectedIds[2][16] = {
        {0x56, 0x53, 0x54, 0x51, 0x76, 0x54, 0x75, 0x71, 0x75, 0x6F, 0x72, 0x76, 0x61, 0x6C, 0x20, 0x74},
        {0x56, 0x53, 0x45, 0x51, 0x76, 0x54, 0x75, 0x71, 0x75, 0x6F, 0x72, 0x76, 0x61, 0x6C, 0x20, 0x74},
    };
    const char* categories[] = {"Audio Module Class", "Component Controller Class"};

    auto* factory2 = queryFrom<IPluginFactory2> (factory);
    auto* factory3 = queryFrom<IPluginFactory3> (factory);
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);

    for (int32 i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i);
        PClassInfo plain{};
        ASSERT_EQ (factory->getClassInfo (i, &plain), kResultOk);
        EXPECT_EQ (std::memcmp (plain.cid, expectedIds[i], 16), 0);
        EXPECT_EQ (plain.cardinality, 0x7FFFFFFF);
        EXPECT_STREQ (plain.category, categories[i]);
        EXPECT_STREQ (plain.name, "Quorval Tune");

        PClassInfo2 extended{};
        ASSERT_EQ (factory2->getClassInfo2 (i, &extended), kResultOk);
        EXPECT_EQ (std::memcmp (extended.cid, expectedIds[i], 16), 0);
        EXPECT_STREQ (extended.category, categories[i]);
        EXPECT_STREQ (extended.name, "Quorval Tune");
        EXPECT_EQ (extended.classFlags, 0u);
        EXPECT_STREQ (extended.subCategories, "Fx");
        EXPECT_STREQ (extended.vendor, "Quorval Studios");
        EXPECT_STREQ (extended.version, "0.3.0");
        EXPECT_STREQ (extended.sdkVersion, "VST 3.8.0");

        PClassInfoW wide{};
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &wide), kResultOk);
        EXPECT_EQ (std::memcmp (wide.cid, expectedIds[i], 16), 0);
        EXPECT_EQ (fromChar16 (wide.name, PClassInfo::kNameSize), "Quorval Tune");
        EXPECT_EQ (fromChar16 (wide.vendor, PClassInfo2::kVendorSize), "Quorval Studios");
        EXPECT_EQ (fromChar16 (wide.version, PClassInfo2::kVersionSize), "0.3.0");
        EXPECT_EQ (fromChar16 (wide.sdkVersion, PClassInfo2::kVersionSize), "VST 3.8.0");
        EXPECT_STREQ (wide.subCategories, "Fx");
    }

    factory2->release();
    factory3->release();

    // A second call of the entry point gives a factory with the same answers.
    auto* again = getFactory();
    ASSERT_NE (again, nullptr);
    PClassInfo first{}, second{};
    factory->getClassInfo (0, &first);
    again->getClassInfo (0, &second);
    EXPECT_EQ (std::memcmp (&first, &second, sizeof (PClassInfo)), 0);
    again->release();
}

TEST_F (TuneModule, ParametersUnitsAndPrograms)
{
    createPair();
    ASSERT_NE (controller, nullptr);

    // The processor has seven parameters of its own; the eighth, Bypass, is added by the plug-in
    // wrapper and has to come last.
    const char* titles[] = {"Key",        "Scale", "Retune Speed", "Humanize", "Natural Vibrato",
                            "Correction", "Mix",   "Bypass"};
    ASSERT_EQ (controller->getParameterCount(), 8);

    for (int32 i = 0; i < 8; ++i)
    {
        Vst::ParameterInfo info{};
        ASSERT_EQ (controller->getParameterInfo (i, info), kResultOk);
        // Ids equal the list index, so inserting or moving a parameter would shift the ids that a
        // host's stored automation refers to.
        EXPECT_EQ (info.id, (Vst::ParamID)i);
        EXPECT_EQ (fromString128 (info.title), titles[i]);
        EXPECT_EQ ((info.flags & Vst::ParameterInfo::kIsBypass) != 0, i == 7) << i;
    }

    Vst::ParameterInfo bypass{};
    controller->getParameterInfo (7, bypass);
    EXPECT_EQ (bypass.stepCount, 1);
    EXPECT_EQ (bypass.defaultNormalizedValue, 0.0);

    auto* units = queryFrom<Vst::IUnitInfo> (controller);
    ASSERT_NE (units, nullptr);
    ASSERT_EQ (units->getUnitCount(), 1);
    Vst::UnitInfo unit{};
    ASSERT_EQ (units->getUnitInfo (0, unit), kResultOk);
    EXPECT_EQ (unit.id, 0);
    EXPECT_EQ (unit.parentUnitId, -1);
    EXPECT_EQ (fromString128 (unit.name), "Root Unit");
    // The same number has to appear as list.id below, since it ties the root unit to its program
    // list.
    EXPECT_EQ (unit.programListId, 0x70727374);

    ASSERT_EQ (units->getProgramListCount(), 1);
    Vst::ProgramListInfo list{};
    ASSERT_EQ (units->getProgramListInfo (0, list), kResultOk);
    EXPECT_EQ (list.id, 0x70727374);
    EXPECT_EQ (fromString128 (list.name), "Factory Presets");
    EXPECT_EQ (list.programCount, 1);
    Vst::String128 programName{};
    // A marker: if getProgramName returned kResultOk without writing, the name would read x and
    // the comparison with an empty string would fail.
    programName[0] = 'x';
    ASSERT_EQ (units->getProgramName (list.id, 0, programName), kResultOk);
    EXPECT_EQ (fromString128 (programName), "");
    units->release();
}

// Takes a saved state apart layer by layer, rebuilds it with two changed values and sends it back
// through setState. The layout is 16 bytes of outer header, a 160-byte bank header, then the
// chunk, which opens with a 4-byte tag, a 4-byte length and the XML.
TEST_F (TuneModule, StateIsAVst2CompatibleChunkAroundTheProcessorState)
{
    createPair();
    ASSERT_NE (component, nullptr);

    MemoryStream written;
    ASSERT_EQ (component->getState (&written), kResultOk);
    const auto& b = written.bytes;
    ASSERT_GT (b.size(), 16u + 160u + 8u);

    EXPECT_EQ (fourCharsAt (b, 0), "VstW");
    EXPECT_EQ (bigEndianAt (b, 4), 8u);
    EXPECT_EQ (bigEndianAt (b, 8), 1u);
    EXPECT_EQ (bigEndianAt (b, 12), 0u); // not bypassed

    const size_t bank = 16;
    EXPECT_EQ (fourCharsAt (b, bank), "CcnK");
    EXPECT_EQ (fourCharsAt (b, bank + 8), "FBCh");
    EXPECT_EQ (fourCharsAt (b, bank + 16), "QvTu");
    EXPECT_EQ (bigEndianAt (b, bank + 20), 0x000300u);
    const auto chunkSize = bigEndianAt (b, bank + 156);
    // The bank's size field leaves out its tag and the field itself, 8 bytes. A chunk of 400 bytes
    // would give 552 here and 576 for the whole stream.
    EXPECT_EQ (bigEndianAt (b, bank + 4), 160u - 8u + chunkSize);
    EXPECT_EQ (b.size(), bank + 160u + chunkSize);

    // The chunk starts with the processor's own saved state.
    const size_t chunk = bank + 160;
    EXPECT_EQ (fourCharsAt (b, chunk), "VC2!");
    // Little-endian, unlike the big-endian headers around it.
    const auto xmlLength = juce::ByteOrder::littleEndianInt (b.data() + chunk + 4);
    // An upper bound, not an equality, because the chunk only starts with this state and may hold
    // more after it.
    ASSERT_LE (chunk + 8 + xmlLength, b.size());
    auto xml = juce::parseXML (juce::String::fromUTF8 (b.data() + chunk + 8, (int)xmlLength));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "QuorvalTune");

    // Write the state back with "retune" at 80 ms and "key" at A: the
    // component takes it, writes it again, and the controller shows it.
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
    {
        if (param->getStringAttribute ("id") == "retune")
            param->setAttribute ("value", 80.0);
        if (param->getStringAttribute ("id") == "key")
            param->setAttribute ("value", 9.0);
    }

    const auto text = xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    // Rebuilds the binary form by hand: the 4 tag bytes copied from the saved state, the length,
    // the text, and a zero byte that the length does not count.
    std::vector<char> processorState (8);
    const auto utf8Length = (std::uint32_t)text.getNumBytesAsUTF8();
    std::memcpy (processorState.data(), b.data() + chunk, 4);
    const auto lengthLE = juce::ByteOrder::swapIfBigEndian (utf8Length);
    std::memcpy (processorState.data() + 4, &lengthLE, 4);
    processorState.insert (processorState.end(), text.toRawUTF8(), text.toRawUTF8() + utf8Length);
    processorState.push_back (0);

    MemoryStream modified;
    // Keeps the first 176 bytes, which are both headers; the two size fields that depend on the
    // new text length are corrected below.
    modified.bytes.assign (b.begin(), b.begin() + (long)chunk);
    auto putBigEndian = [&] (size_t offset, std::uint32_t value)
    {
        const auto be = juce::ByteOrder::swapIfLittleEndian (value);
        std::memcpy (modified.bytes.data() + offset, &be, 4);
    };
    putBigEndian (bank + 4, 160u - 8u + (std::uint32_t)processorState.size());
    putBigEndian (bank + 156, (std::uint32_t)processorState.size());
    modified.bytes.insert (modified.bytes.end(), processorState.begin(), processorState.end());

    ASSERT_EQ (component->setState (&modified), kResultOk);

    MemoryStream rewritten;
    ASSERT_EQ (component->getState (&rewritten), kResultOk);
    const auto& r = rewritten.bytes;
    ASSERT_GT (r.size(), chunk + 8);
    auto reread = juce::parseXML (juce::String::fromUTF8 (
        r.data() + chunk + 8, (int)juce::ByteOrder::littleEndianInt (r.data() + chunk + 4)));
    ASSERT_NE (reread, nullptr);
    std::map<juce::String, double> values;
    for (auto* param : reread->getChildWithTagNameIterator ("PARAM"))
        values[param->getStringAttribute ("id")] = param->getDoubleAttribute ("value");
    EXPECT_EQ (values["retune"], 80.0);
    EXPECT_EQ (values["key"], 9.0);
    EXPECT_EQ (values["mix"], 100.0);

    // The controller refreshes its values from the processor it shares with
    // the component (this JUCE version's base class then answers "not implemented").
    modified.position = 0;
    controller->setComponentState (&modified);
    // Parameter 2 is the retune speed, with range 1 to 200 and skew 0.45: 80 ms is (80 - 1) / 199
    // = 0.397, and 0.397 to the power 0.45 is about 0.66. The key has 12 choices, so index 9
    // becomes 9 / 11.
    EXPECT_NEAR (controller->getParamNormalized (2), std::pow (79.0 / 199.0, 0.45), 1.0e-6);
    EXPECT_NEAR (controller->getParamNormalized (0), 9.0 / 11.0, 1.0e-6);
}

// Sends the same audio through the loaded module and through a processor compiled into this
// program, and expects identical samples. A difference then comes from the wrapping or from how
// the module was built.
TEST_F (TuneModule, ProcessesAudioExactlyLikeTheProcessorItWraps)
{
    createPair();
    ASSERT_NE (component, nullptr);
    auto* audio = queryFrom<Vst::IAudioProcessor> (component);
    ASSERT_NE (audio, nullptr);

    constexpr int blockSize = 512;
    // The order VST3 prescribes: set up while the component is inactive, then enable the buses,
    // activate, and start processing.
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, blockSize, 44100.0};
    ASSERT_EQ (audio->setupProcessing (setup), kResultOk);
    ASSERT_EQ (component->activateBus (Vst::kAudio, Vst::kInput, 0, true), kResultOk);
    ASSERT_EQ (component->activateBus (Vst::kAudio, Vst::kOutput, 0, true), kResultOk);
    ASSERT_EQ (component->setActive (true), kResultOk);
    audio->setProcessing (true);

    QuorvalTuneProcessor inProcess;
    inProcess.prepareToPlay (44100.0, blockSize);
    juce::MidiBuffer midi;

    const int total = 44100;
    const auto left = tunetest::makeVoice (44100.0, total, 207.0, 3u);
    const auto right = tunetest::makeVoice (44100.0, total, 211.0, 4u);
    std::vector<float> moduleOut[2] = {std::vector<float> ((size_t)total),
                                       std::vector<float> ((size_t)total)};
    // Starts as the input, because processBlock replaces it in place, while the module gets
    // separate input and output buffers.
    std::vector<float> expected[2] = {left, right};

    for (int start = 0; start < total; start += blockSize)
    {
        // 44100 is 86 blocks of 512 plus 68 samples, so the last call is a short one.
        const int n = std::min (blockSize, total - start);
        // Copies, so a module that wrote to its inputs could not alter left, which is compared
        // again at the end.
        std::vector<float> inL (left.begin() + start, left.begin() + start + n);
        std::vector<float> inR (right.begin() + start, right.begin() + start + n);
        float* inputs[] = {inL.data(), inR.data()};
        float* outputs[] = {moduleOut[0].data() + start, moduleOut[1].data() + start};

        Vst::AudioBusBuffers inBus{}, outBus{};
        inBus.numChannels = 2;
        inBus.channelBuffers32 = inputs;
        outBus.numChannels = 2;
        outBus.channelBuffers32 = outputs;

        // Parameter changes and events stay null, which leaves the module at the same defaults as
        // inProcess.
        Vst::ProcessData data{};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = n;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        ASSERT_EQ (audio->process (data), kResultOk);

        float* ours[] = {expected[0].data() + start, expected[1].data() + start};
        juce::AudioBuffer<float> buffer (ours, 2, n);
        inProcess.processBlock (buffer, midi);
    }

    audio->setProcessing (false);
    component->setActive (false);
    audio->release();

    EXPECT_EQ (tunetest::firstDifference (moduleOut[0], expected[0]), -1);
    EXPECT_EQ (tunetest::firstDifference (moduleOut[1], expected[1]), -1);
    // Without this and the note check below, two sides that both pass the input through would also
    // agree.
    EXPECT_NE (tunetest::firstDifference (moduleOut[0], left), -1)
        << "the module must have changed the audio";
    EXPECT_GT (inProcess.detectedNote.load(), 0.0f);
}
