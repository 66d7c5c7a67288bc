/*
 * Turns a key and a scale given as text into the MIDI notes that belong to them, and spells those
 * notes. The key becomes a pitch class and the scale a list of semitone offsets; scaleNoteLines
 * combines both over a note range, and prefersFlats yields the choice noteName takes as its flag.
 * Both parsers return nullopt for text they don't recognise, so check before passing results on.
 * No state is kept between calls.
 */
#include "ScaleLines.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace quorval
{
namespace
{
std::string lowerCase (std::string text)
{
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform (text.begin(), text.end(), text.begin(),
                    [] (unsigned char c) { return (char)std::tolower (c); });
    return text;
}

std::string trimmed (const std::string& text)
{
    const auto first = text.find_first_not_of (" \t");
    if (first == std::string::npos)
        return {};
    return text.substr (first, text.find_last_not_of (" \t") - first + 1);
}
} // namespace

std::optional<int> parseKeyName (const std::string& rawText)
{
    const auto text = trimmed (rawText);
    if (text.empty() || text.size() > 2)
        return std::nullopt;

    // Starts at 9 because pitch classes count from C while the index counts from a.
    static const int letterClasses[] = {9, 11, 0, 2, 4, 5, 7}; // a b c d e f g
    const auto letter = (char)std::tolower ((unsigned char)text[0]);
    if (letter < 'a' || letter > 'g')
        return std::nullopt;

    int pitchClass = letterClasses[letter - 'a'];

    if (text.size() == 2)
    {
        if (text[1] == '#')
            pitchClass += 1;
        else if (text[1] == 'b')
            pitchClass += 11;
        else
            return std::nullopt;
    }

    // A flat adds 11 rather than subtracting 1, so the sum is never negative: "Cb" gives 0 + 11 =
    // 11, and "B#" gives 12, which wraps to 0.
    return pitchClass % 12;
}

std::optional<std::vector<int>> scaleDegrees (const std::string& name)
{
    const auto key = lowerCase (trimmed (name));

    if (key == "chromatic")
        return std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    if (key == "major")
        return std::vector<int>{0, 2, 4, 5, 7, 9, 11};
    if (key == "minor")
        return std::vector<int>{0, 2, 3, 5, 7, 8, 10};
    if (key == "harmonic minor")
        return std::vector<int>{0, 2, 3, 5, 7, 8, 11};
    if (key == "major pentatonic")
        return std::vector<int>{0, 2, 4, 7, 9};
    if (key == "minor pentatonic")
        return std::vector<int>{0, 3, 5, 7, 10};

    return std::nullopt;
}

std::vector<NoteLine> scaleNoteLines (int keyPitchClass, const std::vector<int>& degrees, double lowNote,
                                      double highNote)
{
    std::vector<NoteLine> lines;
    const int low = std::max (0, (int)std::floor (lowNote));
    const int high = std::min (127, (int)std::ceil (highNote));
    // % keeps the sign of its left side, so the second step lifts negatives: -1 becomes 11.
    const int key = ((keyPitchClass % 12) + 12) % 12;

    for (int note = low; note <= high; ++note)
    {
        const int degree = ((note - key) % 12 + 12) % 12;
        if (std::find (degrees.begin(), degrees.end(), degree) != degrees.end())
            lines.push_back ({note, degree == 0});
    }

    return lines;
}

bool prefersFlats (int keyPitchClass, const std::string& keyText, const std::string& scaleName)
{
    // Tested before the scale, so a flat in the key wins even for chromatic.
    const auto spelt = trimmed (keyText);
    if (spelt.size() == 2 && spelt[1] == 'b')
        return true;

    const auto scale = lowerCase (trimmed (scaleName));
    const bool minor = scale == "minor" || scale == "harmonic minor" || scale == "minor pentatonic";
    const bool major = scale == "major" || scale == "major pentatonic";

    if (!minor && !major)
        return false;

    const int key = ((keyPitchClass % 12) + 12) % 12;
    // The relative major lies three semitones up: D minor, 2 + 3 = 5, is spelt like F major.
    const int relativeMajor = minor ? (key + 3) % 12 : key;

    // F, B♭, E♭, A♭, D♭
    return relativeMajor == 5 || relativeMajor == 10 || relativeMajor == 3 || relativeMajor == 8 ||
           relativeMajor == 1;
}

std::string noteName (int note, bool flats)
{
    static const char* sharpNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // The letter b: the plot's font may lack the flat sign, and a missing
    // glyph is drawn as a box.
    static const char* flatNames[] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
    const int pitchClass = ((note % 12) + 12) % 12;
    // Removing the pitch class first makes the division exact, also below zero: 69 gives 60 / 12 -
    // 1 = 4, and -1 gives -12 / 12 - 1 = -2.
    const int octave = (note - pitchClass) / 12 - 1;
    return std::string (flats ? flatNames[pitchClass] : sharpNames[pitchClass]) + std::to_string (octave);
}
} // namespace quorval
