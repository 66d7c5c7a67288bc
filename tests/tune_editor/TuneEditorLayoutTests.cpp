/*
 * Checks the layout functions as plain arithmetic, with no window or component. One table of three
 * editor widths supplies literal positions for knobs, boxes and keyboard; the other tests check
 * how captions relate to knobs, which semitones are black and that tiny widths give no negative
 * sizes.
 */
#include "TuneEditorLayout.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct WidthCase
{
    int width;
    int knobWidth;
    int rowStart;
    std::vector<int> knobXs;
    int whiteKeyPitch;
    int blackKeyOffset;
};

// At 760 five knobs of 116 and four gaps of 14 take 636, which leaves 62 on the left. At 650 the
// knobs shrink to 109 and 49 pixels remain, so the row starts at 24. At 1100 the knobs stay at 116
// and only the margins grow.
const std::vector<WidthCase> widthCases{
    {760, 116, 62, {62, 192, 322, 452, 582}, 50, 16},
    {650, 109, 24, {24, 147, 270, 393, 516}, 43, 14},
    {1100, 116, 232, {232, 362, 492, 622, 752}, 75, 25},
};
} // namespace

TEST (TuneEditorLayout, KnobRowAtTheReferenceWidths)
{
    for (const auto& c : widthCases)
    {
        SCOPED_TRACE (c.width);
        EXPECT_EQ (tuneKnobWidth (c.width), c.knobWidth);
        EXPECT_EQ (tuneKnobRowStart (c.width), c.rowStart);

        const auto layout = computeTuneEditorLayout (c.width);
        for (size_t i = 0; i < layout.knobs.size(); ++i)
            EXPECT_EQ (layout.knobs[i], (LayoutBox{c.knobXs[i], 154, c.knobWidth, 128})) << "knob " << i;

        // The row is centred: equal margins up to the one pixel the truncation drops.
        const auto& last = layout.knobs.back();
        // At 650 the last knob ends at 516 + 109 = 625, which leaves 25 on the right against 24 on
        // the left.
        const int rightMargin = c.width - (last.x + last.width);
        EXPECT_GE (rightMargin, c.rowStart);
        EXPECT_LE (rightMargin, c.rowStart + 1);
    }
}

TEST (TuneEditorLayout, BoxesFollowTheRightEdgeOrStayLeft)
{
    for (const auto& c : widthCases)
    {
        SCOPED_TRACE (c.width);
        const auto layout = computeTuneEditorLayout (c.width);
        // Both right-hand boxes keep a fixed distance to the edge, 24 and 25 pixels, while their
        // sizes and the left-hand boxes do not depend on the width.
        EXPECT_EQ (layout.presetBox, (LayoutBox{c.width - 222, 24, 198, 30}));
        EXPECT_EQ (layout.pitchReadout, (LayoutBox{c.width - 255, 84, 230, 30}));
        EXPECT_EQ (layout.keyBox, (LayoutBox{24, 86, 92, 28}));
        EXPECT_EQ (layout.scaleBox, (LayoutBox{124, 86, 170, 28}));
    }

    const auto at760 = computeTuneEditorLayout (760);
    EXPECT_EQ (at760.presetBox, (LayoutBox{538, 24, 198, 30}));
    EXPECT_EQ (at760.pitchReadout, (LayoutBox{505, 84, 230, 30}));
}

TEST (TuneEditorLayout, CaptionsSitAboveTheirKnobsAndAreWider)
{
    for (const auto& knob : computeTuneEditorLayout (650).knobs)
    {
        const auto caption = captionBoxFor (knob);
        EXPECT_EQ (caption.y + caption.height, knob.y); // ends where the knob starts
        EXPECT_EQ (caption.height, 18);
        EXPECT_EQ (caption.x, knob.x - 8);
        EXPECT_EQ (caption.x + caption.width, knob.x + knob.width + 8);
    }
}

TEST (TuneEditorLayout, KeyboardAtTheReferenceWidths)
{
    for (const auto& c : widthCases)
    {
        SCOPED_TRACE (c.width);
        const auto keyboard = computeKeyboardLayout (c.width);
        const auto u = (float)c.whiteKeyPitch;
        EXPECT_EQ (keyboard.whiteKeyPitch, c.whiteKeyPitch);
        EXPECT_EQ (keyboard.blackKeyOffset, c.blackKeyOffset);

        for (size_t n = 0; n < keyboard.whiteKeys.size(); ++n)
        {
            const auto& key = keyboard.whiteKeys[n];
            EXPECT_FLOAT_EQ (key.x, 24.0f + (float)n * u) << "white key " << n;
            EXPECT_FLOAT_EQ (key.y, 315.0f);
            EXPECT_FLOAT_EQ (key.width, u - 2.0f);
            EXPECT_FLOAT_EQ (key.height, 118.0f);
        }

        // Black keys sit on the boundaries after these many white keys.
        const int whiteKeysToTheLeft[] = {1, 2, 4, 5, 6, 8, 9, 11, 12, 13};
        // Counts 3, 7 and 10 are absent because no black key lies between E and F or between B and
        // C.
        for (size_t b = 0; b < keyboard.blackKeys.size(); ++b)
        {
            const auto& key = keyboard.blackKeys[b];
            EXPECT_FLOAT_EQ (key.x, 24.0f + (float)whiteKeysToTheLeft[b] * u - (float)c.blackKeyOffset)
                << "black key " << b;
            EXPECT_FLOAT_EQ (key.y, 315.0f);
            EXPECT_FLOAT_EQ (key.width, 0.62f * u);
            // This is 0.62 of the white key height of 118, the same share as for the width.
            EXPECT_FLOAT_EQ (key.height, 73.16f);
        }
    }

    // At 760 the white keys run from 24 to 722 and the first black key is 31 px wide at 58.
    const auto keyboard = computeKeyboardLayout (760);
    EXPECT_FLOAT_EQ (keyboard.whiteKeys.back().x + keyboard.whiteKeys.back().width, 722.0f);
    EXPECT_FLOAT_EQ (keyboard.blackKeys.front().x, 58.0f);
    // The cast drops the fraction, so a width just below 31 would fail here.
    EXPECT_EQ ((int)keyboard.blackKeys.front().width, 31);
}

TEST (TuneEditorLayout, BlackKeysAreTheFiveSharpPitchClasses)
{
    std::vector<int> black;
    // Two octaves, so the second half has to repeat the first shifted by 12.
    for (int s = 0; s < 24; ++s)
        if (isBlackKeySemitone (s))
            black.push_back (s);

    EXPECT_EQ (black, (std::vector<int>{1, 3, 6, 8, 10, 13, 15, 18, 20, 22}));
}

TEST (TuneEditorLayout, WidthsBelowTheLimitsGiveNoNegativeSizes)
{
    for (int width : {0, 50, 103})
    {
        SCOPED_TRACE (width);
        for (const auto& knob : computeTuneEditorLayout (width).knobs)
            EXPECT_GE (knob.width, 0);
        // A white key is two pixels narrower than its pitch, so a pitch below 2 must not carry
        // through to a negative width.
        for (const auto& key : computeKeyboardLayout (width).whiteKeys)
            EXPECT_GE (key.width, 0.0f);
    }
}
