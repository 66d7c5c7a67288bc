#pragma once

#include "BlockTransport.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string>

/*  What the host and an insert worker say to each other.

    Control: one request, then one reply, over the Unix socket; each a small
    JSON object in a length-prefixed message (WorkerPlatform.h). A request
    carries "op" and its arguments; a reply carries "ok" and the results, or
    "ok": false with "error", or with "exception" ("std" and "what", or
    "other") when the plug-in threw.

      op            arguments                  results
      load          description (XML), rate    acceptsMidi, producesMidi, latency
      info          -                          latency, tail, acceptsMidi,
                                               producesMidi, inputs, outputs
      prepare       channels, rate, sidechain  latency
      bypass        bypassed                   -
      parameters    -                          parameters (the reply array)
      setParameter  parameter, value           found
      setParameterText
                    parameter, text            found, name, taken, value,
                                               display
      resolveParameters
                    texts                      indices (-1: no such parameter),
                                               count
      getState      -                          state (MemoryBlock text form)
      setState      state                      -
      programs      -                          names (the plug-in's programs)
      selectProgram index                      found
      exportPreset  -                          preset (MemoryBlock text form
                                               of a .vstpreset file), error
                                               (empty, or why there is none)
      importPreset  preset (as exportPreset's) error (empty, or why refused)
      queryEditor   -                          hasDisplay, hasEditor
      showEditor    generic (optional bool)    -
      closeEditor   -                          -

    The first request, load, also passes the shared audio block and the two
    wake events (host to worker, worker to host) as descriptors, and where
    the system has one (not Windows) a fourth: the worker's end of a notice
    socket on which it tells what its plug-in reports unasked
    (engine/inserts/WorkerNotices.h). Notices never travel on the control
    socket, so nothing arrives there but replies, and nothing at all while
    the host waits for a block. Every request carries "origin": the host's
    number for the client whose command it runs, which the worker's notices
    of the changes the request made carry back.

    Audio: the host writes the block's size, number, samples, side-chain samples, MIDI events,
    play head and the parameter values to set first into the shared AudioBlock and signals the worker's wake
   event; the worker processes the samples in place, writes the plug-in's MIDI output over the events it got,
   records the outcome and marks the block finished, with the plug-in's latency after it. The host first
   watches for that mark for a moment (a block usually comes back sooner than a sleeping thread is woken),
   then says it is asleep and waits for its own wake event, which the worker signals only then.
*/
namespace workerprotocol
{
// A track's channels (up to 16).
constexpr int maxChannels = 16;
constexpr int maxFrames = 4096;

enum AudioOutcome : std::int32_t
{
    processed = 0,
    threwStdException = 1,
    threwOther = 2
};

// Per block, as many MIDI events and bytes as a client may send.
constexpr int maxMidiEvents = 4096;
constexpr int maxMidiBytes = 65536;

struct BlockMidiEvent
{
    std::int32_t frame;
    std::int32_t offset; // into AudioBlock::midiBytes
    std::int32_t size;
};

// The block's play head; present = 0 for none.
struct BlockPosition
{
    std::int32_t present;
    std::int32_t playing;
    std::int32_t numerator;
    std::int32_t denominator;
    double bpm;
    std::int64_t timeInSamples;
    double timeInSeconds;
    double ppqPosition;
    double barStartPpq;
};

// Parameter values the worker sets right before it processes the block.
constexpr int maxParameterValues = 4096;

struct BlockParameterValue
{
    std::int32_t index;
    float value;
};

struct AudioBlock
{
    std::int32_t channels;
    std::int32_t samples;
    std::int32_t outcome;
    std::uint32_t sequence;     // the host's number for this block
    std::uint32_t finished;     // the number of the last block the worker finished
    std::uint32_t hostSleeping; // 1 while the host waits on its wake event
    char message[496];          // what() of an exception, NUL-terminated
    BlockPosition position;
    // The host's events going in; the plug-in's events coming back.
    std::int32_t midiCount;
    BlockMidiEvent midiEvents[maxMidiEvents];
    std::uint8_t midiBytes[maxMidiBytes];
    std::int32_t parameterCount;
    BlockParameterValue parameters[maxParameterValues];
    // What the plug-in reported after this block.
    std::int32_t latencySamples;
    float audio[maxChannels][maxFrames];
    // The side-chain source's audio for this block; 0 channels for none.
    std::int32_t sidechainChannels;
    float sidechain[maxChannels][maxFrames];
};

// Writes the buffer's events (those that fit; frames as they are) into the
// block.
void writeMidi (AudioBlock& block, const juce::MidiBuffer& midi);

// Reads the block's events into midi. The other side may be writing while
// this reads: every field is read once, and events whose place in
// midiBytes or whose size is out of bounds are left out; frames are kept
// inside 0 .. samples - 1.
void readMidi (const AudioBlock& block, int samples, juce::MidiBuffer& midi);

void writePosition (AudioBlock& block, juce::AudioPlayHead* playHead);
// The song position the block describes, if it has one.
std::optional<block_transport::Transport> readPosition (const AudioBlock& block);

// Worker side, once the block's samples and outcome are written: marks it
// finished and says whether the host is asleep and needs its wake event.
// Both sides use sequentially consistent order on finished and hostSleeping,
// so either the worker sees the host asleep or the host sees the mark.
inline bool finishBlock (AudioBlock& block)
{
    __atomic_store_n (&block.finished, __atomic_load_n (&block.sequence, __ATOMIC_RELAXED), __ATOMIC_SEQ_CST);
    return __atomic_load_n (&block.hostSleeping, __ATOMIC_SEQ_CST) != 0;
}

inline bool isFinished (const AudioBlock& block, std::uint32_t sequence)
{
    return __atomic_load_n (&block.finished, __ATOMIC_SEQ_CST) == sequence;
}

// Host side: watches for the mark for up to the given time without sleeping.
bool spinUntilFinished (const AudioBlock& block, std::uint32_t sequence, int microseconds);

// How long the host watches before it sleeps: a little more than a worker
// needs to wake and run a typical block.
constexpr int audioSpinMicroseconds = 100;

// A worker's load (instance creation, which may read a large bundle) and
// the worker's own sends to the host.
constexpr int controlTimeoutMs = 10000;

// Every other request to a worker (state, parameters, editor, preparation)
// gets this long for the whole exchange, sending and answer together.
constexpr int requestTimeoutMs = 5000;

// An audio block may never hold its track longer than this, whatever rate
// and size the client names.
constexpr int audioTimeoutCapMs = 2000;

// 20 block durations at the block's rate, but at least 250 ms and at most
// audioTimeoutCapMs.
int audioTimeoutMs (int samples, double sampleRate);

juce::String crashedText (const juce::String& pluginName);
juce::String stoppedRespondingText (const juce::String& pluginName);

// Doubles that must arrive bit for bit (rates, parameter values) travel as
// the hexadecimal text of their bits: JUCE's JSON reader may be off in the
// last bits of a number.
juce::var exactDouble (double value);
double readExactDouble (const juce::var& value);

std::string encode (const juce::var& message);
// nullopt when the bytes are not a JSON object, are not UTF-8, or nest
// deeper than maxMessageNesting (checked before parsing: the parser is
// recursive and the bytes come from a process that runs plug-in code).
std::optional<juce::var> decode (const std::string& bytes);
constexpr int maxMessageNesting = 32;

// The exception text in a block the worker can still write to: copied out
// with a bounded length, and empty unless it is UTF-8.
juce::String readBlockMessage (const AudioBlock& block);

// Argument of the worker's command line that names its parent.
constexpr const char* parentArgument = "--parent";

// The worker's file name, next to the host executable.
#if JUCE_WINDOWS
constexpr const char* workerFileName = "quorval-insert-worker.exe";
#else
constexpr const char* workerFileName = "quorval-insert-worker";
#endif
} // namespace workerprotocol
