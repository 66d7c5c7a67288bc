#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

// A standard MIDI file as a render plays it: every track's channel and SysEx
// messages merged in time, and the file's tempo map and time signatures,
// so that each block can be told its events and its song position. Pure.
namespace quorval
{
struct TimedMessage
{
    double seconds = 0.0;
    std::vector<std::uint8_t> bytes;
};

struct SongTimeline
{
    // Tempo: from each change on, seconds per MIDI tick.
    struct Tempo
    {
        double tick = 0.0, seconds = 0.0, secondsPerTick = 0.0;
    };

    // Time signature: from each change (in quarter notes) on.
    struct Signature
    {
        double ppq = 0.0;
        int numerator = 4, denominator = 4;
    };

    int ticksPerQuarter = 960;
    std::vector<Tempo> tempos;         // at least one, the first at tick 0
    std::vector<Signature> signatures; // at least one, the first at 0

    double ppqAt (double seconds) const;
    double bpmAt (double seconds) const;
    const Signature& signatureAt (double ppq) const;
    // The start of the bar holding ppq, counting bars from each signature
    // change.
    double barStartAt (double ppq) const;
};

struct MidiSong
{
    SongTimeline timeline;
    std::vector<TimedMessage> messages; // in time order
    double endSeconds = 0.0;            // the last note-off (or the last message)
};

// Reads a standard MIDI file. nullopt with error set when it is not one, or
// uses SMPTE time, which has no tempo to give plug-ins.
std::optional<MidiSong> readMidiSong (juce::InputStream& input, juce::String& error);

// The "midi" value of the block [start, start + frames) at rate: messages
// from `next` on that fall inside it, with their frame; next moves past
// them. Void when there are none.
juce::var midiForBlock (const MidiSong& song, size_t& next, long long start, int frames, double rate);

// The "transport" value of a block starting at `start` of the song.
juce::var transportForBlock (const SongTimeline& timeline, long long start, double rate);

// A constant tempo and signature: the host works out the rest.
juce::var transportForBlock (double bpm, int numerator, int denominator, long long start);

// "3/4" -> {3, 4}: numerator 1 to 64, denominator a power of two up to 64.
std::optional<std::pair<int, int>> parseTimeSignature (const juce::String& text);
} // namespace quorval
