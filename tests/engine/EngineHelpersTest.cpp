// Pure pieces of the engine: the realtime PCM codec, the state-text guard,
// parameter resolution, the message-thread hand-over, and the insert
// worker's deadlines, messages and descriptor passing.
#if defined(_WIN32)
// Before anything that brings in windows.h.
#include <windows.h>
#include <winsock2.h>
#endif

#include "MessageThreadCall.h"
#include "ParameterIndex.h"
#include "ParameterText.h"
#include "PcmCodec.h"
#include "StateText.h"
#include "WorkerPlatform.h"
#include "WorkerProtocol.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace
{
std::string bytesToString (const std::vector<std::uint8_t>& bytes)
{
    return std::string (bytes.begin(), bytes.end());
}

// JUCE's own decoder, which the realtime path's rules are written against.
std::optional<std::string> decodeWithJuce (const std::string& text)
{
    juce::MemoryOutputStream out;

    if (!juce::Base64::convertFromBase64 (out, juce::String (text)))
        return std::nullopt;

    return std::string (static_cast<const char*> (out.getData()), out.getDataSize());
}
} // namespace

TEST (PcmCodec, DecodesValidTextAndRejectsEverythingElse)
{
    struct Case
    {
        std::string text;
        std::optional<std::string> decoded;
    };

    const Case cases[] = {
        {"", std::string()},
        {"TWFu", std::string ("Man")},
        {"TWE=", std::string ("Ma")},
        {"TQ==", std::string ("M")},
        {"TWFuTWFu", std::string ("ManMan")},
        {"+/+/", std::string ("\xfb\xff\xbf")},
        {"TWF", std::nullopt},              // not a multiple of 4
        {"TWFuT", std::nullopt},            // not a multiple of 4
        {"TWFu\n", std::nullopt},           // line break
        {"TW\nFu", std::nullopt},           // line break inside a group
        {"TW u", std::nullopt},             // space
        {"TW-u", std::nullopt},             // URL-safe alphabet is not accepted
        {"=AAA", std::nullopt},             // padding as first character
        {"A=AA", std::nullopt},             // padding as second character
        {"TQ==TWFu", std::string ("MMan")}, // padding ends a group, not the text
    };

    for (const auto& c : cases)
    {
        const auto decoded = pcm::decodeBase64 (c.text);
        ASSERT_EQ (decoded.has_value(), c.decoded.has_value()) << "text: " << c.text;

        if (decoded.has_value())
        {
            EXPECT_EQ (bytesToString (*decoded), *c.decoded) << "text: " << c.text;
        }

        // Same verdict and bytes as JUCE's decoder.
        const auto juceDecoded = decodeWithJuce (c.text);
        ASSERT_EQ (juceDecoded.has_value(), c.decoded.has_value()) << "text: " << c.text;

        if (juceDecoded.has_value())
        {
            EXPECT_EQ (*juceDecoded, *c.decoded) << "text: " << c.text;
        }
    }
}

TEST (PcmCodec, EncodesLikeJuceAndRoundTripsEveryLength)
{
    juce::Random random (7);

    for (std::size_t length = 0; length < 40; ++length)
    {
        std::vector<std::uint8_t> bytes (length);

        for (auto& b : bytes)
            b = (std::uint8_t)random.nextInt (256);

        const auto text = pcm::encodeBase64 (bytes.data(), bytes.size());
        EXPECT_EQ (text, juce::Base64::toBase64 (bytes.data(), bytes.size()).toStdString());

        const auto decoded = pcm::decodeBase64 (text);
        ASSERT_TRUE (decoded.has_value());
        EXPECT_EQ (*decoded, bytes);
    }
}

TEST (PcmCodec, DecodesIntoTheCallersMemoryUpToItsCapacity)
{
    const struct
    {
        std::string text;
        std::size_t capacity;
        std::optional<std::size_t> count;
        std::string written;
    } cases[] = {
        {"TWFuTWFu", 6, 6, "ManMan"},
        {"TWFuTWFu", 4, 6, "ManM"}, // counted to the end, written only while it fits
        {"TWFuTQ==", 3, 4, "Man"},
        {"TQ==TWFu", 2, 4, "MM"},
        {"TWFuTWF!", 3, std::nullopt, ""}, // text past the capacity is still checked
        {"", 0, 0, ""},
    };

    for (const auto& c : cases)
    {
        std::vector<std::uint8_t> out (c.capacity + 4, 0xee);
        const auto count = pcm::decodeBase64Into (c.text, out.data(), c.capacity);
        ASSERT_EQ (count, c.count) << c.text;

        if (count.has_value())
        {
            EXPECT_EQ (std::string (out.begin(), out.begin() + (long)c.written.size()), c.written) << c.text;
        }

        for (auto i = c.capacity; i < out.size(); ++i)
            EXPECT_EQ (out[i], 0xee) << "written past the capacity: " << c.text;
    }
}

TEST (PcmCodec, InterleavesLittleEndianFloatsFrameByFrame)
{
    // Two frames of stereo: L0 R0 L1 R1, as the client sends them.
    const float values[] = {1.0f, -2.5f, 0.125f, -0.0f};
    std::uint8_t bytes[16];

    for (int i = 0; i < 4; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &values[i], 4);

        for (int b = 0; b < 4; ++b)
            bytes[i * 4 + b] = (std::uint8_t) (bits >> (8 * b));
    }

    float left[2], right[2];
    float* channels[] = {left, right};
    pcm::deinterleave (bytes, 2, 2, channels);

    EXPECT_EQ (left[0], 1.0f);
    EXPECT_EQ (right[0], -2.5f);
    EXPECT_EQ (left[1], 0.125f);
    EXPECT_TRUE (std::signbit (right[1]));

    std::uint8_t back[16]{};
    pcm::interleave (channels, 2, 2, back);
    EXPECT_EQ (std::memcmp (bytes, back, 16), 0);
}

TEST (PcmCodec, SizeMessageNamesBothCounts)
{
    EXPECT_EQ (pcm::makeSizeMessage (4092, 4096),
               "Invalid realtime PCM payload (received 4092 bytes, expected 4096).");
    EXPECT_EQ (pcm::makeSizeMessage (0, 8), "Invalid realtime PCM payload (received 0 bytes, expected 8).");
}

TEST (StateText, RefusesMissingDotNegativeAndUnboundedSizes)
{
    struct Case
    {
        std::string text;
        std::optional<std::uint64_t> size;
    };

    const Case cases[] = {
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"0.", 0u},
        {"3.ABCD", 3u},
        {"abc.", 0u},                        // JUCE reads no number: an empty block
        {" 12.", 12u},                       // leading space, as JUCE's number reading allows
        {"\v\f12.", 12u},                    // vertical tab and form feed are white space too
        {"\f2000000000.AAAA", std::nullopt}, // and cannot hide a huge count
        {"-0.", 0u},
        {"-1.", std::nullopt},
        {"-5.ABCD", std::nullopt},
        {"99999999999.", std::nullopt},
        {"2000000000.", std::nullopt},
        {"99999999999999999999999999.", std::nullopt},
        {"18446744073709551616.", std::nullopt},       // 2^64 must not wrap to 0
        {"0018446744073709551617.AAAA", std::nullopt}, // nor to 1
        {"4611686018427387904.", std::nullopt},        // 2^62
        {"2097152.", 2097152u},                        // 2 MiB needs no characters behind it
        {"2097153.", std::nullopt},
    };

    for (const auto& c : cases)
        EXPECT_EQ (statetext::checkStateText (c.text), c.size) << "text: " << c.text;
}

TEST (StateText, AcceptsEveryTextJuceWrites)
{
    for (const std::size_t size :
         {(std::size_t)0, (std::size_t)1, (std::size_t)3, (std::size_t)1000, (std::size_t)3 * 1024 * 1024})
    {
        juce::MemoryBlock block (size, true);

        for (std::size_t i = 0; i < size; ++i)
            static_cast<char*> (block.getData())[i] = (char)(i * 31);

        const auto text = block.toBase64Encoding();
        const auto checked =
            statetext::checkStateText (std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8()));
        ASSERT_TRUE (checked.has_value()) << "size " << size;
        EXPECT_EQ (*checked, size);
    }

    // A 3-byte state is the digit 3, a dot and four characters.
    const char three[] = {1, 2, 3};
    const auto text = juce::MemoryBlock (three, 3).toBase64Encoding();
    EXPECT_TRUE (text.startsWith ("3."));
    EXPECT_EQ (text.length(), 6);
}

TEST (ParameterIndex, ResolvesDigitsAsIndexAndOtherTextByName)
{
    const juce::StringArray names{"Offset", "Mix", "Drive", "MIX", "-1", "Bypass"};

    struct Case
    {
        const char* text;
        int index;
    };

    const Case cases[] = {
        {"3", 3},   {"0", 0},     {"", 0},    {"007", 7},   {"999", 999},
        {"mix", 1}, {"MIX", 1},   {"Mix", 1}, {"drive", 2}, {"-1", 4},
        {"2a", -1}, {"Gain", -1}, {" 3", -1}, {"3.0", -1},  {"99999999999999999999", -1},
    };

    for (const auto& c : cases)
        EXPECT_EQ (resolveParameterIndex (c.text, names), c.index) << "text: " << c.text;

    EXPECT_EQ (resolveParameterIndex ("-1", {"Offset"}), -1);

    // Names are compared cut to 128 characters.
    const auto longName = juce::String::repeatedString ("x", 200);
    EXPECT_EQ (resolveParameterIndex (longName.substring (0, 128), {"a", longName}), 1);
}

namespace
{
// Plug-in parameters as the text conversion meets them, each with the
// display and the conversion a real plug-in of the kind has.
// A gain from -60 to 0 dB shown as "-18.0 dB"; its conversion reads the
// number, or fails as JUCE's hosted VST3 parameter does when the plug-in's
// own conversion fails (the text's digits taken as a normalised value).
parameter_text::ParameterModel makeDecibels (bool conversionWorks)
{
    return {0x7fffffff, [] (float value) { return juce::String (-60.0f + 60.0f * value, 1) + " dB"; },
            [conversionWorks] (const juce::String& text)
            {
                if (conversionWorks)
                    return (text.getFloatValue() + 60.0f) / 60.0f;

                return text.retainCharacters ("-0123456789.").getFloatValue();
            }};
}

// Twelve keys; the conversion knows only the exact spelling.
parameter_text::ParameterModel makeKeys()
{
    static const juce::StringArray keys{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return {12, [] (float value) { return keys[juce::roundToInt (value * 11.0f)]; },
            [] (const juce::String& text) { return (float)juce::jmax (0, keys.indexOf (text)) / 11.0f; }};
}

parameter_text::ParameterModel makeSwitch()
{
    return {2, [] (float value) { return value < 0.5f ? juce::String ("Off") : juce::String ("On"); },
            [] (const juce::String&) { return 0.0f; }};
}

// A speed in ms shown without decimals, from 0 to 400.
parameter_text::ParameterModel makeMilliseconds()
{
    return {0x7fffffff, [] (float value) { return juce::String (juce::roundToInt (400.0f * value)); },
            [] (const juce::String& text) { return text.getFloatValue() / 400.0f; }};
}

// A conversion that answers nonsense.
parameter_text::ParameterModel makeBroken()
{
    return {0x7fffffff, [] (float value) { return juce::String (value, 2); },
            [] (const juce::String&) { return std::numeric_limits<float>::quiet_NaN(); }};
}
} // namespace

TEST (ParameterText, StepsByTheirTextsOthersByTheCheckedConversion)
{
    struct Case
    {
        const char* what;
        parameter_text::ParameterModel parameter;
        juce::String text;
        std::optional<float> value;
    };

    const Case cases[] = {
        {"dB number and unit", makeDecibels (true), "-18 dB", 42.0f / 60.0f},
        {"dB as shown", makeDecibels (true), "-18.0 dB", 42.0f / 60.0f},
        {"dB number alone", makeDecibels (true), "-18", 42.0f / 60.0f},
        {"dB with U+2212", makeDecibels (true),
         juce::CharPointer_UTF8 ("\xe2\x88\x92"
                                 "18 dB"),
         std::nullopt},
        {"dB below the range", makeDecibels (true), "-80 dB", std::nullopt},
        {"dB nonsense", makeDecibels (true), "loud", std::nullopt},
        {"dB failing conversion", makeDecibels (false), "-18 dB", std::nullopt},
        // A failing conversion that lands on the text's own value is right.
        {"dB failing conversion at 0", makeDecibels (false), "-60 dB", 0.0f},
        {"dB empty", makeDecibels (true), "  ", std::nullopt},
        {"key exact", makeKeys(), "A", 9.0f / 11.0f},
        {"key any case and spaces", makeKeys(), " c# ", 1.0f / 11.0f},
        {"first key", makeKeys(), "C", 0.0f},
        {"no such key", makeKeys(), "H", std::nullopt},
        {"switch on", makeSwitch(), "on", 1.0f},
        {"switch off", makeSwitch(), "OFF", 0.0f},
        {"switch other", makeSwitch(), "yes", std::nullopt},
        {"ms to its precision", makeMilliseconds(), "20.3 ms", 20.3f / 400.0f},
        {"ms off by a shown unit", makeMilliseconds(), "500", std::nullopt},
        {"NaN from the plug-in", makeBroken(), "0.5", std::nullopt},
    };

    for (const auto& c : cases)
    {
        const auto value = parameter_text::findValueForText (c.text, c.parameter);
        ASSERT_EQ (value.has_value(), c.value.has_value()) << c.what;

        if (value.has_value())
        {
            EXPECT_NEAR (*value, *c.value, 1.0e-6f) << c.what;
        }
    }
}

TEST (ParameterText, ReadsTheLeadingNumberAndItsShownDecimals)
{
    struct Case
    {
        juce::String text;
        std::optional<double> value;
        int decimals;
    };

    const Case cases[] = {
        {"-18.0 dB", -18.0, 1},
        {"  440 Hz", 440.0, 0},
        {"+3.25", 3.25, 2},
        {juce::CharPointer_UTF8 ("\xe2\x88\x92"
                                 "6 dB"),
         -6.0, 0},
        {".5", 0.5, 1},
        {"5.", 5.0, 0},
        {"dB 3", std::nullopt, 0},
        {"-", std::nullopt, 0},
        {"", std::nullopt, 0},
        {"-inf dB", std::nullopt, 0},
    };

    for (const auto& c : cases)
    {
        const auto number = parameter_text::readLeadingNumber (c.text);
        ASSERT_EQ (number.has_value(), c.value.has_value()) << c.text;

        if (number.has_value())
        {
            EXPECT_DOUBLE_EQ (number->value, *c.value) << c.text;
            EXPECT_EQ (number->decimals, c.decimals) << c.text;
        }
    }
}

namespace
{
class Caller : public juce::Thread
{
public:
    explicit Caller (std::function<void()> f) : juce::Thread ("caller"), function (std::move (f)) {}

    void run() override
    {
        result = callOnMessageThread (function);
        finished = true;
    }

    std::function<void()> function;
    std::atomic<bool> result{false};
    std::atomic<bool> finished{false};
};

void pumpUntil (const std::atomic<bool>& flag, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;

    while (!flag && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
}
} // namespace

TEST (MessageThreadCall, RunsInlineOnTheMessageThreadAndThereFromOtherThreads)
{
    bool ranInline = false;
    EXPECT_TRUE (callOnMessageThread (
        [&] { ranInline = juce::MessageManager::getInstance()->isThisTheMessageThread(); }));
    EXPECT_TRUE (ranInline);

    std::atomic<bool> ranOnMessageThread{false};
    Caller caller ([&]
                   { ranOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread(); });
    caller.startThread();
    pumpUntil (caller.finished, 10000);
    caller.stopThread (1000);

    EXPECT_TRUE (caller.finished);
    EXPECT_TRUE (caller.result);
    EXPECT_TRUE (ranOnMessageThread);
}

TEST (MessageThreadCall, AnExceptionReachesTheCallerAndTheMessageLoopGoesOn)
{
    struct Catcher : public juce::Thread
    {
        Catcher() : juce::Thread ("catcher") {}

        void run() override
        {
            try
            {
                callOnMessageThread ([] { throw std::runtime_error ("plug-in failure"); });
            }
            catch (const std::runtime_error& e)
            {
                message = e.what();
            }

            finished = true;
        }

        std::string message;
        std::atomic<bool> finished{false};
    } catcher;

    catcher.startThread();
    pumpUntil (catcher.finished, 10000);
    catcher.stopThread (1000);
    ASSERT_TRUE (catcher.finished);
    EXPECT_EQ (catcher.message, "plug-in failure");

    // The loop still delivers later calls.
    Caller later ([] {});
    later.startThread();
    pumpUntil (later.finished, 10000);
    later.stopThread (1000);
    EXPECT_TRUE (later.result);
}

#if JUCE_LINUX || JUCE_BSD
TEST (MessageThreadCall, RunsAfterEveryOtherReadyDescriptorOfItsRound)
{
    // Stands in for a hosted plug-in's descriptor: when a call deletes the
    // plug-in's editor, the plug-in's callbacks already due in that round must
    // have run, or JUCE's VST3 run loop records the descriptor again and
    // unregisters it twice.
    int fds[2] = {-1, -1};
    ASSERT_EQ (::pipe (fds), 0);

    std::vector<std::string> order;
    juce::LinuxEventLoop::registerFdCallback (fds[0],
                                              [&] (int fd)
                                              {
                                                  char byte = 0;
                                                  [[maybe_unused]] const auto got = ::read (fd, &byte, 1);
                                                  order.push_back ("descriptor");
                                              });

    // Both are ready before the loop polls again, so they fall in one round.
    ASSERT_EQ (::write (fds[1], "x", 1), 1);
    Caller caller ([&] { order.push_back ("call"); });
    caller.startThread();
    juce::Thread::sleep (200);

    pumpUntil (caller.finished, 10000);
    caller.stopThread (1000);
    juce::LinuxEventLoop::unregisterFdCallback (fds[0]);
    ::close (fds[0]);
    ::close (fds[1]);

    EXPECT_TRUE (caller.result);
    EXPECT_EQ (order, (std::vector<std::string>{"descriptor", "call"}));
}
#endif

TEST (MessageThreadCall, AThreadAskedToExitGivesUpAndTheFunctionNeverRuns)
{
    // The message loop is not pumped: the call stays pending until the
    // waiting thread is asked to exit, as at host shutdown.
    std::atomic<int> runs{0};
    Caller caller ([&] { ++runs; });
    caller.startThread();
    juce::Thread::sleep (100);
    EXPECT_FALSE (caller.finished);

    caller.signalThreadShouldExit();
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;

    while (!caller.finished && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (5);

    ASSERT_TRUE (caller.finished);
    EXPECT_FALSE (caller.result);

    // The posted step is delivered later and must do nothing.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_EQ (runs, 0);
    caller.stopThread (1000);
}

TEST (MessageThreadCall, AStartedFunctionIsWaitedForEvenWhenTheThreadIsAskedToExit)
{
    std::atomic<bool> started{false};
    std::atomic<bool> completed{false};
    Caller* callerPointer = nullptr;

    Caller caller (
        [&]
        {
            started = true;
            callerPointer->signalThreadShouldExit();
            juce::Thread::sleep (200);
            completed = true;
        });
    callerPointer = &caller;
    caller.startThread();
    pumpUntil (caller.finished, 10000);
    caller.stopThread (1000);

    EXPECT_TRUE (started);
    EXPECT_TRUE (caller.result);
    EXPECT_TRUE (completed);
}

TEST (WorkerProtocol, AudioDeadlineIsTwentyBlocksWithinAFloorAndACap)
{
    struct Case
    {
        int samples;
        double rate;
        int expectedMs;
    };

    for (const auto& c : {Case{512, 44100.0, 250}, Case{4096, 44100.0, 1858}, Case{551, 44100.0, 250},
                          Case{552, 44100.0, 251}, Case{4096, 48000.0, 1707}, Case{1, 1000.0, 250},
                          // Whatever rate the client names, the cap holds.
                          Case{4096, 8000.0, 2000}, Case{4096, 1000.0, 2000}, Case{4410, 44100.0, 2000},
                          Case{4409, 44100.0, 2000}, Case{4400, 44100.0, 1996}})
        EXPECT_EQ (workerprotocol::audioTimeoutMs (c.samples, c.rate), c.expectedMs)
            << c.samples << " at " << c.rate;
}

TEST (WorkerProtocol, MessagesRoundTripAndAnythingButAnObjectIsRefused)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("op", "setParameter");
    object->setProperty ("parameter", juce::String::fromUTF8 ("Gr\xc3\xb6\xc3\x9f\"e"));
    object->setProperty ("value", (double)0.3f);
    const juce::var message (object);

    const auto decoded = workerprotocol::decode (workerprotocol::encode (message));
    ASSERT_TRUE (decoded.has_value());
    EXPECT_EQ ((*decoded)["parameter"].toString(), message["parameter"].toString());

    // JUCE's JSON reader can be off in a double's last bits, so rates and
    // parameter values travel as their bits.
    for (const auto value :
         {0.30000001192092896, 44100.5, 1.0e-310, -0.0, 1.0 / 3.0, std::numeric_limits<double>::infinity()})
    {
        auto* holder = new juce::DynamicObject();
        holder->setProperty ("value", workerprotocol::exactDouble (value));
        const auto back = workerprotocol::decode (workerprotocol::encode (juce::var (holder)));
        ASSERT_TRUE (back.has_value());
        const auto read = workerprotocol::readExactDouble ((*back)["value"]);
        EXPECT_EQ (std::memcmp (&read, &value, sizeof (double)), 0) << value;
    }

    for (const auto* bad : {"", "[1, 2]", "42", "{\"op\": ", "\"text\""})
        EXPECT_FALSE (workerprotocol::decode (bad).has_value()) << bad;

    // What a worker sends is read only within bounds: nesting deeper than
    // any message of ours (brackets inside strings do not count), and text
    // that is not UTF-8, are refused before parsing.
    const auto nested = [] (int depth)
    {
        return std::string ("{\"a\": ") + std::string ((size_t)depth - 1, '[') +
               std::string ((size_t)depth - 1, ']') + "}";
    };
    EXPECT_TRUE (workerprotocol::decode (nested (workerprotocol::maxMessageNesting)).has_value());
    EXPECT_FALSE (workerprotocol::decode (nested (workerprotocol::maxMessageNesting + 1)).has_value());
    EXPECT_FALSE (workerprotocol::decode (nested (5000000)).has_value());
    EXPECT_TRUE (workerprotocol::decode ("{\"a\": \"" + std::string (100, '[') + "\\\"\"}").has_value());
    EXPECT_FALSE (workerprotocol::decode ("{\"a\": \"\xff\xfe\"}").has_value());

    EXPECT_EQ (workerprotocol::crashedText ("QV Gain"), "The plug-in stopped: QV Gain crashed.");
    EXPECT_EQ (workerprotocol::stoppedRespondingText ("QV Gain"),
               "The plug-in stopped: QV Gain stopped responding.");
}

TEST (WorkerProtocol, AnExceptionTextIsReadWithinItsFieldAndOnlyAsUtf8)
{
    auto block = std::make_unique<workerprotocol::AudioBlock>();
    std::memset (block.get(), 0, sizeof (workerprotocol::AudioBlock));

    std::strcpy (block->message, "fixture failure");
    EXPECT_EQ (workerprotocol::readBlockMessage (*block), "fixture failure");

    // No end in the field, and the samples after it not zero either.
    std::memset (block->message, 'x', sizeof (block->message));
    std::fill (&block->audio[0][0], &block->audio[0][0] + workerprotocol::maxFrames, 0.3f);
    EXPECT_EQ (workerprotocol::readBlockMessage (*block),
               juce::String::repeatedString ("x", (int)sizeof (block->message)));

    std::strcpy (block->message, "\xc3\x28 broken");
    EXPECT_EQ (workerprotocol::readBlockMessage (*block), "");
}

#if JUCE_LINUX
TEST (WorkerPlatform, MoreDescriptorsThanAskedForIsThePeerFailing)
{
    int pair[2] = {-1, -1};
    ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int sent[] = {workerplatform::createWakeEvent(), workerplatform::createWakeEvent()};
    ASSERT_TRUE (sent[0] >= 0 && sent[1] >= 0);
    ASSERT_EQ (workerplatform::sendMessage (pair[0], "{}", sent, 2, 1000), workerplatform::Transfer::done);

    std::string received;
    int descriptors[1] = {-1};
    int count = 0;
    EXPECT_EQ (workerplatform::receiveMessage (pair[1], received, descriptors, 1, count, 1000),
               workerplatform::Transfer::peerGone);

    for (int i = 0; i < count; ++i)
        workerplatform::closeDescriptor (descriptors[i]);
    for (auto descriptor : {sent[0], sent[1], pair[0], pair[1]})
        workerplatform::closeDescriptor (descriptor);
}

TEST (WorkerPlatform, MessagesCarryDescriptorsAndAClosedPeerIsSeen)
{
    int pair[2] = {-1, -1};
    ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);

    // A wake event handed across: signalled on one side, seen on the other.
    const auto wake = workerplatform::createWakeEvent();
    ASSERT_GE (wake, 0);
    const std::string big (300000, 'x');
    std::thread sender ([&] { workerplatform::sendMessage (pair[0], big, &wake, 1, 5000); });

    std::string received;
    int descriptors[2] = {-1, -1};
    int count = 0;
    EXPECT_EQ (workerplatform::receiveMessage (pair[1], received, descriptors, 2, count, 5000),
               workerplatform::Transfer::done);
    sender.join();
    EXPECT_EQ (received, big);
    ASSERT_EQ (count, 1);

    workerplatform::signalWake (wake);
    EXPECT_EQ (workerplatform::waitForWake (descriptors[0], pair[1], 1000),
               workerplatform::WaitOutcome::ready);
    EXPECT_EQ (workerplatform::waitForWake (descriptors[0], pair[1], 50),
               workerplatform::WaitOutcome::timedOut);

    // The peer goes away while a wake is awaited, and while a message is.
    workerplatform::closeDescriptor (pair[0]);
    EXPECT_EQ (workerplatform::waitForWake (descriptors[0], pair[1], 1000),
               workerplatform::WaitOutcome::peerGone);
    EXPECT_EQ (workerplatform::receiveMessage (pair[1], received, nullptr, 0, count, 1000),
               workerplatform::Transfer::peerGone);

    for (auto descriptor : {wake, descriptors[0], pair[1]})
        workerplatform::closeDescriptor (descriptor);
}
#endif

#if JUCE_WINDOWS
// A message naming more handles than the receiver takes is the worker
// failing, and no value read from the wire is closed: it may name any handle
// of this process. Here it names one of the test's own.
TEST (WorkerPlatform, HandleValuesFromTheWireAreNeverClosed)
{
    WSADATA data;
    ASSERT_EQ (::WSAStartup (MAKEWORD (2, 2), &data), 0);
    const auto listener = ::socket (AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    int length = sizeof (address);
    ASSERT_EQ (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    ASSERT_EQ (::listen (listener, 1), 0);
    ASSERT_EQ (::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length), 0);
    const auto sender = ::socket (AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ (::connect (sender, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    const auto receiver = ::accept (listener, nullptr, nullptr);
    ASSERT_NE (receiver, INVALID_SOCKET);

    const auto ours = ::CreateEventW (nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE (ours, nullptr);
    std::string frame (8, '\0');
    const std::uint32_t header[2] = {2, 2}; // two bytes, two handles
    std::memcpy (frame.data(), header, sizeof (header));
    for (int i = 0; i < 2; ++i)
    {
        const auto value = (long long)reinterpret_cast<std::intptr_t> (ours);
        frame.append (reinterpret_cast<const char*> (&value), sizeof (value));
    }
    frame += "{}";
    ASSERT_EQ (::send (sender, frame.data(), (int)frame.size(), 0), (int)frame.size());

    std::string received;
    int handles[1] = {-1};
    int count = 0;
    EXPECT_EQ (workerplatform::receiveMessage ((int)receiver, received, handles, 1, count, 2000),
               workerplatform::Transfer::peerGone);
    EXPECT_TRUE (::SetEvent (ours)) << "the test's own handle was closed";

    ::CloseHandle (ours);
    for (auto s : {listener, sender, receiver})
        ::closesocket (s);
}
#endif
