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

// Whether a key is written with flats: the major keys F, B♭, E♭, A♭ and D♭,
// the minor keys whose relative major is one of them (D, G, C, F and B♭
// minor, the minor scales and the minor pentatonic), and any key spelt with
// a flat ("Gb"). A key spelt with a sharp counts by its pitch class, as
// Quorval Tune spells every key with sharps ("A#" Major is B♭ major).
// Chromatic uses sharps unless the key is spelt with a flat.
bool prefersFlats (int keyPitchClass, const std::string& keyText, const std::string& scaleName);

// "A4", "C#3" (MIDI 69 = A4); with flats "Bb3" instead of "A#3", plain ASCII
// so that any font draws it.
std::string noteName (int note, bool flats = false);
} // namespace quorval
