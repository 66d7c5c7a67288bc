#include "PitchReadoutText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace
{
const std::array<const char*, 12> noteNames{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

const char* const listeningText = "Listening for a vocal\xe2\x80\xa6";
const char* const detectedPrefix = "Detected  ";
const char* const separator = "  \xc2\xb7  ";
const char* const centsSuffix = " cents";
} // namespace

std::string formatGeneralSixDigits (double value)
{
    // Only a zero can print as "-0": a non-zero value keeps a significant digit.
    if (std::fpclassify (value) == FP_ZERO)
        value = 0.0;

    // to_chars never consults the locale, unlike printf.
    std::array<char, 64> buffer{};
    const auto result =
        std::to_chars (buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 6);
    return std::string (buffer.data(), result.ptr);
}

std::string formatPitchReadout (float detectedNote)
{
    const float x = detectedNote;

    // NaN compares false with everything, so test for "not a usable value" rather than "below 0".
    if (!(x >= 0.0f) || !std::isfinite (x))
        return listeningText;

    // std::round rounds halves away from zero; clamp before converting so huge values stay defined.
    const float rounded = std::min (std::round (x), 127.0f);
    const int note = (int)rounded;
    const float cents = (x - (float)note) * 100.0f;
    const int octave = note / 12 - 1;

    std::string text = detectedPrefix;
    text += noteNames[(size_t)(note % 12)];
    text += std::to_string (octave);
    text += separator;
    text += formatGeneralSixDigits ((double)cents);
    text += centsSuffix;
    return text;
}
