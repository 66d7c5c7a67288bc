// Geometry of the Quorval Tune window as plain arithmetic on the current width,
// so that resized() and paint() stay thin and the numbers can be tested alone.
#pragma once

#include <array>

struct LayoutBox
{
    int x = 0, y = 0, width = 0, height = 0;

    bool operator== (const LayoutBox& other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
    bool operator!= (const LayoutBox& other) const { return !operator== (other); }
};

struct KeyShape
{
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
};

constexpr int numTuneKnobs = 5;
constexpr int numWhiteKeys = 14;
constexpr int numBlackKeys = 10;

struct TuneEditorLayout
{
    LayoutBox presetBox, keyBox, scaleBox, pitchReadout;
    std::array<LayoutBox, numTuneKnobs> knobs;
};

struct KeyboardLayout
{
    int whiteKeyPitch = 0;  // u: distance from one white key to the next
    int blackKeyOffset = 0; // how far a black key starts left of its white-key boundary
    std::array<KeyShape, numWhiteKeys> whiteKeys;
    std::array<KeyShape, numBlackKeys> blackKeys;
};

// Knob width k: a row of five knobs with 14 px gaps and 28 px margins, at most 116 px each.
int tuneKnobWidth (int editorWidth);

// Left edge x0 of the centred knob row.
int tuneKnobRowStart (int editorWidth);

// Bounds of every child control; the height of the editor never enters the layout.
TuneEditorLayout computeTuneEditorLayout (int editorWidth);

// The box a knob's caption is drawn in: 18 px above the knob and 8 px wider on each side.
LayoutBox captionBoxFor (const LayoutBox& knob);

// The decorative two-octave keyboard starting at C.
KeyboardLayout computeKeyboardLayout (int editorWidth);

// True for the black keys' pitch classes (C#, D#, F#, G#, A#).
bool isBlackKeySemitone (int semitone);
