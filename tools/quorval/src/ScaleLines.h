#pragma once

#include <optional>
#include <string>
#include <vector>

// Which notes a key and scale allow, for the plot's horizontal lines. Scale
// names are Quorval Tune's. Plain C++.
namespace quorval
{
// "C", "c#", "Db", "F#", "Bb"... → pitch class 0..11.
std::optional<int> parseKeyName (const std::string& text);

// Semitones above the tonic of "Chromatic", "Major", "Minor",
// "Harmonic Minor", "Major Pentatonic" or "Minor Pentatonic" (letter case
// ignored).
std::optional<std::vector<int>> scaleDegrees (const std::string& name);

struct NoteLine
{
    int note = 0; // MIDI note number
    bool tonic = false;
};

// Every note from lowNote to highNote (inclusive, rounded outwards) whose
// pitch class lies in the scale, lowest first.
std::vector<NoteLine> scaleNoteLines (int keyPitchClass, const std::vector<int>& degrees, double lowNote,
                                      double highNote);

// "A4", "C#3" (MIDI 69 = A4).
std::string noteName (int note);
} // namespace quorval
