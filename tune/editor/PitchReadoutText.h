// The text of the detected-pitch read-out, built from the processor's published
// note number without any framework object so that it can be checked exactly.
#pragma once

#include <string>

// "Listening for a vocal…" when no pitch is detected (a negative or non-finite
// value), otherwise "Detected  <name><octave>  ·  <cents> cents". UTF-8.
std::string formatPitchReadout (float detectedNote);

// A number in general notation with six significant digits, as "%g" prints it in
// the "C" locale whatever the process locale is: no trailing zeros, exponent form
// below 1e-4 and from 1e6 on, and never "-0".
std::string formatGeneralSixDigits (double value);
