/*
 * Turns a standard MIDI file into messages timed in seconds with maps of tempo and time signature,
 * then cuts these into the values for one audio block. readMidiSong finishes the tempo map before
 * it reads the tracks, because each message's time depends on it. The blocks are then taken in
 * ascending order with the same `next` cursor handed to midiForBlock, while transportForBlock
 * looks its position up afresh from the block's start. The lookups scan a map from the front and
 * keep the last entry that has begun, so entries must ascend.
 */
#include "SongTimeline.h"

#include <algorithm>
#include <cmath>

namespace quorval
{
namespace
{
juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* object = new juce::DynamicObject();

    for (const auto& property : properties)
        object->setProperty (property.first, property.second);

    // DynamicObject is reference counted, so the var takes over the raw pointer and the last var
    // holding it frees the object.
    return juce::var (object);
}

juce::var signaturePair (int numerator, int denominator)
{
    return juce::Array<juce::var>{numerator, denominator};
}

double quartersPerBar (const SongTimeline::Signature& signature)
{
    // The leading 4.0 keeps the arithmetic in doubles: 6/8 gives 24.0 / 8 = 3 quarters, where the
    // integer division 6 / 8 would give 0.
    return 4.0 * signature.numerator / signature.denominator;
}
} // namespace

double SongTimeline::ppqAt (double seconds) const
{
    // front() is undefined on an empty vector, so a timeline needs its first entry before any
    // lookup.
    auto tempo = tempos.front();

    for (const auto& t : tempos)
        if (t.seconds <= seconds)
            tempo = t;

    // With 480 ticks per quarter at 120 bpm a tick lasts 0.5 / 480 s, so 1.25 s is tick 1200,
    // which is 2.5 quarters.
    const auto tick = tempo.tick + (seconds - tempo.seconds) / tempo.secondsPerTick;
    return tick / ticksPerQuarter;
}

double SongTimeline::bpmAt (double seconds) const
{
    auto tempo = tempos.front();

    for (const auto& t : tempos)
        if (t.seconds <= seconds)
            tempo = t;

    return 60.0 / (tempo.secondsPerTick * ticksPerQuarter);
}

const SongTimeline::Signature& SongTimeline::signatureAt (double ppq) const
{
    // The result points into signatures, so it is valid only until that vector changes.
    const auto* found = &signatures.front();

    for (const auto& s : signatures)
        if (s.ppq <= ppq + 1.0e-9)
            found = &s;

    return *found;
}

double SongTimeline::barStartAt (double ppq) const
{
    const auto& signature = signatureAt (ppq);
    const auto length = quartersPerBar (signature);
    // Bars count from the signature's own start: in 3/4 from ppq 8, position 12.5 is 1.5 bars in,
    // so its bar starts at 8 + 3 = 11. The small tolerance keeps a position that rounding left
    // just under a bar line from falling into the bar before.
    return signature.ppq + std::floor ((ppq - signature.ppq) / length + 1.0e-9) * length;
}

std::optional<MidiSong> readMidiSong (juce::InputStream& input, juce::String& error)
{
    juce::MidiFile file;
    int format = 0;

    if (!file.readFrom (input, true, &format))
    {
        error = "is not a standard MIDI file";
        return std::nullopt;
    }

    const auto timeFormat = (int)file.getTimeFormat();

    // JUCE gives a positive number of ticks per quarter note, or a negative value for SMPTE time.
    // Zero is refused as well, since the value is a divisor below.
    if (timeFormat <= 0)
    {
        error = "counts SMPTE frames instead of beats, so it gives plug-ins no tempo";
        return std::nullopt;
    }

    MidiSong song;
    auto& timeline = song.timeline;
    timeline.ticksPerQuarter = timeFormat;

    // Tempo changes in ticks (a file without any plays at 120 bpm).
    juce::MidiMessageSequence tempoEvents, signatureEvents;
    file.findAllTempoEvents (tempoEvents);
    file.findAllTimeSigEvents (signatureEvents);
    tempoEvents.sort();
    signatureEvents.sort();

    // This entry also guarantees that front() and back() have something to return. A tempo event
    // at tick 0 replaces it.
    timeline.tempos.push_back ({0.0, 0.0, 0.5 / timeFormat});

    for (const auto* holder : tempoEvents)
    {
        const auto tick = holder->message.getTimeStamp();
        const auto secondsPerQuarter = holder->message.getTempoSecondsPerQuarterNote();

        // A tempo of zero seconds per quarter would make ppqAt divide by zero.
        if (secondsPerQuarter <= 0.0)
            continue;

        const auto& last = timeline.tempos.back();
        // The change is timed under the tempo before it: at 480 ticks per quarter and 120 bpm, a
        // change at tick 960 falls at 1 s.
        const auto seconds = last.seconds + (tick - last.tick) * last.secondsPerTick;

        // Of several changes on one tick the last wins, and it keeps the start already stored, so
        // ticks in the map strictly ascend.
        if (tick <= last.tick)
            timeline.tempos.back() = {last.tick, last.seconds, secondsPerQuarter / timeFormat};
        else
            timeline.tempos.push_back ({tick, seconds, secondsPerQuarter / timeFormat});
    }

    // The default Signature is 4/4 from 0, which holds until the file's first usable one.
    timeline.signatures.push_back ({});

    for (const auto* holder : signatureEvents)
    {
        int numerator = 4, denominator = 4;
        holder->message.getTimeSignatureInfo (numerator, denominator);

        // A power of two has a single bit set, so 8 & 7 is 0 while 6 & 5 is 4. A rejected event
        // leaves the previous signature in force.
        if (numerator < 1 || numerator > 64 || denominator < 1 || denominator > 64 ||
            (denominator & (denominator - 1)) != 0)
            continue;

        const auto ppq = holder->message.getTimeStamp() / timeFormat;

        if (ppq <= timeline.signatures.back().ppq)
            timeline.signatures.back() = {timeline.signatures.back().ppq, numerator, denominator};
        else
            timeline.signatures.push_back ({ppq, numerator, denominator});
    }

    // Picks the tempo by tick, where ppqAt picks it by seconds; both then run along the same
    // straight segment.
    const auto secondsAtTick = [&] (double tick)
    {
        auto tempo = timeline.tempos.front();

        for (const auto& t : timeline.tempos)
            if (t.tick <= tick)
                tempo = t;

        return tempo.seconds + (tick - tempo.tick) * tempo.secondsPerTick;
    };

    for (int track = 0; track < file.getNumTracks(); ++track)
        for (const auto* holder : *file.getTrack (track))
        {
            const auto& message = holder->message;

            // Meta events are the file's own; plug-ins get the messages.
            if (message.isMetaEvent() || message.getRawDataSize() <= 0)
                continue;

            const auto seconds = secondsAtTick (message.getTimeStamp());
            const auto* data = message.getRawData();
            song.messages.push_back (
                {seconds, std::vector<std::uint8_t> (data, data + message.getRawDataSize())});
            song.endSeconds = std::max (song.endSeconds, seconds);
        }

    // Tracks were appended one after another, so their times interleave only after this sort. It
    // is stable so that messages at the same time keep the order they were read in.
    std::stable_sort (song.messages.begin(), song.messages.end(),
                      [] (const TimedMessage& a, const TimedMessage& b) { return a.seconds < b.seconds; });
    return song;
}

juce::var midiForBlock (const MidiSong& song, size_t& next, long long start, int frames, double rate)
{
    juce::Array<juce::var> events;

    while (next < song.messages.size())
    {
        const auto& message = song.messages[next];
        const auto frame = (long long)std::llround (message.seconds * rate);

        // The block's end is exclusive: for start 512 and 512 frames, a message at frame 1024
        // stays under `next` for the following block.
        if (frame >= start + frames)
            break;

        juce::Array<juce::var> data;

        for (const auto byte : message.bytes)
            data.add ((int)byte);

        // Messages from before the first block (never, as blocks start at 0)
        // land on its first frame.
        events.add (makeObject ({{"frame", (int)std::max (0LL, frame - start)}, {"data", data}}));
        ++next;
    }

    return events.isEmpty() ? juce::var() : juce::var (events);
}

juce::var transportForBlock (const SongTimeline& timeline, long long start, double rate)
{
    const auto seconds = (double)start / rate;
    const auto ppq = timeline.ppqAt (seconds);
    const auto& signature = timeline.signatureAt (ppq);
    return makeObject ({{"bpm", timeline.bpmAt (seconds)},
                        {"timeSignature", signaturePair (signature.numerator, signature.denominator)},
                        {"playing", true},
                        {"positionSamples", (juce::int64)start},
                        {"ppqPosition", ppq},
                        {"barStartPpq", timeline.barStartAt (ppq)}});
}

juce::var transportForBlock (double bpm, int numerator, int denominator, long long start)
{
    return makeObject ({{"bpm", bpm},
                        {"timeSignature", signaturePair (numerator, denominator)},
                        {"playing", true},
                        {"positionSamples", (juce::int64)start}});
}

std::optional<std::pair<int, int>> parseTimeSignature (const juce::String& text)
{
    const auto parts = juce::StringArray::fromTokens (text, "/", "");

    // The digit check comes before getIntValue because that would read a number from the front of
    // other text. Two digits at most also rule out overflow.
    if (parts.size() != 2 || !parts[0].containsOnly ("0123456789") || !parts[1].containsOnly ("0123456789") ||
        parts[0].isEmpty() || parts[1].isEmpty() || parts[0].length() > 2 || parts[1].length() > 2)
        return std::nullopt;

    const auto numerator = parts[0].getIntValue(), denominator = parts[1].getIntValue();

    if (numerator < 1 || numerator > 64 || denominator < 1 || denominator > 64 ||
        (denominator & (denominator - 1)) != 0)
        return std::nullopt;

    return std::make_pair (numerator, denominator);
}
} // namespace quorval
