/*
 * Draws the pitch of a render's input and output as coloured dots over the note lines of a scale
 * and saves the picture as a PNG. makePlotGeometry fits the note range to both tracks, and the
 * resulting geometry is the single mapping from seconds and note numbers to pixels that grid, time
 * axis and dots share. drawPitchPlot paints back to front, so the order of its steps decides what
 * covers what. writePitchPlot chains geometry, drawing, encoding and file writing.
 */
#include "PitchPlot.h"

#include "ScaleLines.h"
#include "TextTable.h"

#include <algorithm>
#include <cmath>

namespace quorval
{
// With the default margins this is 1290 by 616 pixels, starting at (80, 56).
juce::Rectangle<int> PlotGeometry::plotArea() const
{
    return {left, top, width - left - right, height - top - bottom};
}

float PlotGeometry::xForSeconds (double s) const
{
    const auto area = plotArea();
    // A length of zero puts every time at the left edge instead of dividing by it.
    return (float)(area.getX() + (seconds > 0 ? s / seconds : 0.0) * area.getWidth());
}

float PlotGeometry::yForNote (double note) const
{
    const auto area = plotArea();
    // Pixel rows grow downwards, so the note's share is taken off the bottom edge: note 60 in the
    // range 48 to 72 lands at 672 - 0.5 * 616 = 364. highNote must differ from lowNote.
    return (float)(area.getBottom() - (note - lowNote) / (highNote - lowNote) * area.getHeight());
}

double PlotGeometry::noteForY (float y) const
{
    const auto area = plotArea();
    // The inverse of yForNote, without clamping: a y outside the plot area gives a note outside
    // the range.
    return lowNote + (area.getBottom() - (double)y) / area.getHeight() * (highNote - lowNote);
}

PlotGeometry makePlotGeometry (const std::vector<PitchPoint>& input, const std::vector<PitchPoint>& output,
                               double seconds)
{
    PlotGeometry geometry;
    // timeStep divides by this length, so it must stay above zero.
    geometry.seconds = seconds > 0 ? seconds : 1.0;

    // The bounds start crossed; if they are still crossed after the loop, no point had a pitch.
    double low = 1.0e9, high = -1.0e9;
    for (const auto* track : {&input, &output})
        for (const auto& p : *track)
            if (p.hz > 0)
            {
                const auto note = frequencyToNote (p.hz);
                low = std::min (low, note);
                high = std::max (high, note);
            }

    if (low > high)
    {
        geometry.lowNote = 48;
        geometry.highNote = 72;
        return geometry;
    }

    // Rounding outwards puts both edges on whole notes: 57.3 to 64.6 becomes 55 to 67.
    low = std::floor (low - 2.0);
    high = std::ceil (high + 2.0);

    if (high - low < 12.0)
    {
        // The rounded middle keeps the edges whole and the old range inside: 50 to 61 has its
        // middle at 55.5, which rounds to 56 and gives 50 to 62.
        const auto middle = std::round ((low + high) / 2.0);
        low = middle - 6.0;
        high = middle + 6.0;
    }

    geometry.lowNote = low;
    geometry.highNote = high;
    return geometry;
}

namespace
{
// Picks the smallest step that leaves 80 pixels, the width of a label's box, between ticks. For 10
// s on 1290 pixels, 0.5 s gives 64.5 and is too tight, so 1 s is taken.
double timeStep (double seconds, int pixels)
{
    for (double step : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 30.0, 60.0, 120.0, 300.0, 600.0})
        if (step / seconds * pixels >= 80.0)
            return step;
    return 1800.0;
}

// Separate dots rather than a joined line, so stretches without pitch stay empty.
void drawTrack (juce::Graphics& g, const std::vector<PitchPoint>& points, const PlotGeometry& geometry,
                juce::Colour colour)
{
    g.setColour (colour);
    const auto area = geometry.plotArea();

    for (const auto& p : points)
    {
        if (p.hz <= 0)
            continue;

        const auto note = frequencyToNote (p.hz);
        if (note < geometry.lowNote || note > geometry.highNote)
            continue;

        const auto x = juce::roundToInt (geometry.xForSeconds (p.seconds));
        const auto y = juce::roundToInt (geometry.yForNote (note));
        // Clipping keeps a dot at the edge from spilling over the frame.
        g.fillRect (juce::Rectangle<int> (x - 1, y - 1, 3, 3).getIntersection (area));
    }
}
} // namespace

juce::Image drawPitchPlot (const PlotContent& content, const PlotGeometry& geometry)
{
    juce::Image image (juce::Image::ARGB, geometry.width, geometry.height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    const auto area = geometry.plotArea();

    g.fillAll (juce::Colour (0xff141318));
    g.setColour (juce::Colour (0xff1c1b22));
    g.fillRect (area);

    // Note lines of the scale; the tonic stands out.
    const auto lines =
        scaleNoteLines (content.keyPitchClass, content.scaleDegrees, geometry.lowNote, geometry.highNote);
    const double pixelsPerNote = area.getHeight() / (geometry.highNote - geometry.lowNote);
    g.setFont (juce::Font (12.0f));

    for (const auto& line : lines)
    {
        const auto y = geometry.yForNote (line.note);
        if (y < (float)area.getY() || y > (float)area.getBottom())
            continue;

        g.setColour (line.tonic ? juce::Colour (0xff6a6880) : juce::Colour (0xff3a3946));
        g.drawHorizontalLine (juce::roundToInt (y), (float)area.getX(), (float)area.getRight());

        // Below 11 pixels a semitone the 14-pixel labels would crowd, so the tonic alone keeps its
        // name. At 616 pixels that starts above 56 semitones.
        if (pixelsPerNote >= 11.0 || line.tonic)
        {
            g.setColour (line.tonic ? juce::Colour (0xffd8d6e8) : juce::Colour (0xff9896a8));
            g.drawText (juce::String (noteName (line.note, content.flatNoteNames)),
                        juce::Rectangle<int> (0, juce::roundToInt (y) - 7, area.getX() - 8, 14),
                        juce::Justification::centredRight, false);
        }
    }

    // Time axis.
    const auto step = timeStep (geometry.seconds, area.getWidth());
    g.setColour (juce::Colour (0xff9896a8));
    // The small margin keeps the last tick when the sum drifts: three steps of 0.1 come to
    // slightly more than 0.3.
    for (double t = 0; t <= geometry.seconds + 1.0e-9; t += step)
    {
        const auto x = juce::roundToInt (geometry.xForSeconds (t));
        g.drawVerticalLine (x, (float)area.getBottom(), (float)area.getBottom() + 5.0f);
        g.drawText (formatNumber (t, 1) + " s", juce::Rectangle<int> (x - 40, area.getBottom() + 8, 80, 16),
                    juce::Justification::centred, false);
    }

    g.setColour (juce::Colour (0xff5a5868));
    g.drawRect (area.expanded (1), 1);

    // The output comes second and covers the input where both have the same pitch.
    drawTrack (g, content.input, geometry, plotInputColour);
    drawTrack (g, content.output, geometry, plotOutputColour);

    // Heading and legend.
    g.setColour (juce::Colour (0xffe8e6f0));
    g.setFont (juce::Font (16.0f, juce::Font::bold));
    g.drawText (content.title, juce::Rectangle<int> (area.getX(), 10, area.getWidth() / 2, 22),
                juce::Justification::centredLeft, true);

    g.setFont (juce::Font (13.0f));
    auto legend = juce::Rectangle<int> (area.getRight() - 460, 12, 460, 20);
    const auto drawKey = [&] (juce::Colour colour, const juce::String& label)
    {
        // Every key cuts its 150 pixels off the legend's left, so the call order sets the layout
        // and 160 pixels remain for the scale's label.
        auto slot = legend.removeFromLeft (150);
        g.setColour (colour);
        g.fillRect (slot.removeFromLeft (14).withSizeKeepingCentre (10, 10));
        g.setColour (juce::Colour (0xffd8d6e8));
        g.drawText (label, slot.withTrimmedLeft (6), juce::Justification::centredLeft, true);
    };
    drawKey (plotInputColour, "input pitch");
    drawKey (plotOutputColour, "output pitch");
    g.setColour (juce::Colour (0xffd8d6e8));
    g.drawText ("lines: " + content.scaleLabel, legend, juce::Justification::centredLeft, true);

    return image;
}

bool writePitchPlot (const PlotContent& content, const juce::File& file, juce::String& error)
{
    const auto image =
        drawPitchPlot (content, makePlotGeometry (content.input, content.output, content.seconds));

    // Encoding in memory first means a failed encoding leaves an existing plot file untouched.
    juce::MemoryOutputStream png;
    juce::PNGImageFormat format;

    if (!format.writeImageToStream (image, png))
    {
        error = "the plot could not be encoded as PNG";
        return false;
    }

    if (!file.replaceWithData (png.getData(), png.getDataSize()))
    {
        error = "cannot write the plot to " + file.getFullPathName();
        return false;
    }

    return true;
}
} // namespace quorval
