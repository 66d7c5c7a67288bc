/*
 * Turns the editor's current width into pixel boxes for the controls, the knob captions and the
 * drawn keyboard. The functions keep no state, so they can be called in any order and the same
 * width gives the same boxes. Knob width is settled first, because the row start and the box
 * positions are derived from it.
 */
#include "TuneEditorLayout.h"

#include <algorithm>

namespace
{
constexpr int knobGap = 14;
constexpr int maxKnobWidth = 116;
constexpr int knobTop = 154;
constexpr int knobHeight = 128;

constexpr int keyboardLeft = 24;
constexpr float keyboardTop = 315.0f;
constexpr float whiteKeyHeight = 118.0f;
constexpr float blackKeyHeight = 73.16f;
constexpr float blackKeyWidthShare = 0.62f;
// Bit n is set when pitch class n is a black key: bits 1, 3, 6, 8 and 10.
constexpr int blackKeyMask = 0x54A;
} // namespace

int tuneKnobWidth (int editorWidth)
{
    // Never negative, even for a width below any the resize limits allow.
    return std::max (0, std::min ((editorWidth - 104) / 5, maxKnobWidth));
}

int tuneKnobRowStart (int editorWidth)
{
    // Once the knobs reach their cap, extra width goes to the sides: at 900 the row takes 580 + 56
    // px and starts at 132.
    return (editorWidth - numTuneKnobs * tuneKnobWidth (editorWidth) - 4 * knobGap) / 2;
}

TuneEditorLayout computeTuneEditorLayout (int editorWidth)
{
    const int w = editorWidth;
    TuneEditorLayout layout;
    layout.presetBox = {w - 222, 24, 198, 30};
    layout.keyBox = {24, 86, 92, 28};
    layout.scaleBox = {124, 86, 170, 28};
    layout.pitchReadout = {w - 255, 84, 230, 30};

    const int k = tuneKnobWidth (w);
    const int x0 = tuneKnobRowStart (w);

    for (int i = 0; i < numTuneKnobs; ++i)
        layout.knobs[(size_t)i] = {x0 + i * (k + knobGap), knobTop, k, knobHeight};

    return layout;
}

LayoutBox captionBoxFor (const LayoutBox& knob)
{
    return {knob.x - 8, knob.y - 18, knob.width + 16, 18};
}

bool isBlackKeySemitone (int semitone)
{
    // The second modulo brings negative semitones into 0..11: -1 becomes 11, a white key.
    const int pitchClass = ((semitone % 12) + 12) % 12;
    return ((blackKeyMask >> pitchClass) & 1) != 0;
}

KeyboardLayout computeKeyboardLayout (int editorWidth)
{
    KeyboardLayout keyboard;
    const int span = std::max (0, editorWidth - 48);
    const int u = span / numWhiteKeys;
    keyboard.whiteKeyPitch = u;
    keyboard.blackKeyOffset = span / 42;

    size_t whiteIndex = 0, blackIndex = 0;

    for (int semitone = 0; semitone < 24; ++semitone)
    {
        // Only white keys advance this count, so a black key straddles the next white key's left
        // edge: at width 720, u is 48, the first C# has its boundary at 72 and starts at 56.
        const int whiteKeysToTheLeft = (int)whiteIndex;
        const auto boundary = (float)(keyboardLeft + whiteKeysToTheLeft * u);

        if (isBlackKeySemitone (semitone))
        {
            keyboard.blackKeys[blackIndex++] = {boundary - (float)keyboard.blackKeyOffset, keyboardTop,
                                                blackKeyWidthShare * (float)u, blackKeyHeight};
        }
        else
        {
            keyboard.whiteKeys[whiteIndex++] = {boundary, keyboardTop, (float)std::max (0, u - 2),
                                                whiteKeyHeight};
        }
    }

    return keyboard;
}
