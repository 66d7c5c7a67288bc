// The Quorval Tune editor on a real processor, driven through JUCE's message loop.
#include "PitchReadoutText.h"
#include "QuorvalTuneEditor.h"
#include "QuorvalTuneProcessor.h"
#include "TuneEditorLayout.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <memory>
#include <vector>

namespace
{
// Runs JUCE's message loop on the calling thread for about this long. Timer ticks and asynchronous
// change messages arrive only while it runs, so a test has to call this before it checks their
// effect.
void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// Looks at direct children only and keeps their stacking order. openEditor depends on that order
// to tell the controls apart.
template <typename ChildType> std::vector<ChildType*> childrenOfType (juce::Component& parent)
{
    std::vector<ChildType*> found;
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<ChildType*> (child))
            found.push_back (typed);
    return found;
}

LayoutBox boxOf (const juce::Component& c)
{
    return {c.getX(), c.getY(), c.getWidth(), c.getHeight()};
}

// This order is shared by the columns of presetTable and the knobs of the editor, so the tests can
// use one index for all three.
const std::vector<juce::String> presetIds{"retune", "humanize", "vibrato", "amount", "mix"};

// Plain values of the five preset parameters, in preset-table column order.
using PresetValues = std::vector<float>;

// Row i belongs to combo box item i + 1 and to index i of applyFactoryPreset.
const std::vector<std::pair<juce::String, PresetValues>> presetTable{
    {"Natural Correction", {35, 25, 20, 100, 100}},
    {"Modern Vocal", {8, 5, 5, 100, 100}},
    {"Hard Tune", {1, 0, 0, 100, 100}},
    {"Smooth Vocal", {75, 65, 35, 72, 100}},
    {"Gentle Polish", {120, 80, 55, 45, 70}},
};

// Gives each test a processor of its own and, once openEditor has run, an editor with pointers to
// its controls. Until then the pointers are null, and tests that need no editor use only the
// processor.
class TuneEditorTest : public ::testing::Test
{
protected:
    void openEditor()
    {
        auto* created = processor.createEditor();
        editor.reset (dynamic_cast<QuorvalTuneEditor*> (created));
        ASSERT_NE (editor, nullptr) << "createEditor did not make a QuorvalTuneEditor";

        // Collected afresh on every call, because pointers from an earlier editor die with it.
        comboBoxes = childrenOfType<juce::ComboBox> (*editor);
        knobs = childrenOfType<juce::Slider> (*editor);
        auto labels = childrenOfType<juce::Label> (*editor);
        ASSERT_EQ (comboBoxes.size(), 3u);
        ASSERT_EQ (knobs.size(), 5u);
        ASSERT_EQ (labels.size(), 1u);
        presetBox = comboBoxes[0];
        keyBox = comboBoxes[1];
        scaleBox = comboBoxes[2];
        readout = labels[0];
    }

    float plainValue (const juce::String& id)
    {
        // The raw value is in the parameter's own units, such as 35 for retune, not in the 0 to 1
        // range the host sees.
        return processor.parameters.getRawParameterValue (id)->load();
    }

    void setPlainValue (const juce::String& id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        // This call expects a value from 0 to 1, so the plain value is converted first. Listeners
        // hear of the change as they would if the host had moved the parameter.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    PresetValues presetParameterValues()
    {
        PresetValues values;
        for (const auto& id : presetIds)
            values.push_back (plainValue (id));
        return values;
    }

    void choosePreset (int itemId)
    {
        // What a click in the pop-up menu does: select with an asynchronous change message.
        presetBox->setSelectedId (itemId, juce::sendNotificationAsync);
        // The asynchronous message is still queued here; without the loop the preset would not be
        // applied before the caller checks it.
        pumpMessages (50);
    }

    // Declared before the editor, so it is destroyed after it; the editor must not outlive its
    // processor.
    QuorvalTuneProcessor processor;
    std::unique_ptr<QuorvalTuneEditor> editor;
    std::vector<juce::ComboBox*> comboBoxes;
    std::vector<juce::Slider*> knobs;
    juce::ComboBox* presetBox = nullptr;
    juce::ComboBox* keyBox = nullptr;
    juce::ComboBox* scaleBox = nullptr;
    juce::Label* readout = nullptr;
};
} // namespace

//==============================================================================
TEST_F (TuneEditorTest, ControlsAreBuiltInOrderWithTheirItemsAndCaptions)
{
    openEditor();

    EXPECT_EQ (editor->getWidth(), 760);
    EXPECT_EQ (editor->getHeight(), 480);

    // Children stack in construction order; the combo boxes come first, the read-out last.
    std::vector<juce::Component*> ours;
    // JUCE adds the corner resizer to a resizable editor itself, so it is left out; three boxes,
    // five knobs and one label remain.
    for (auto* child : editor->getChildren())
        if (dynamic_cast<juce::ResizableCornerComponent*> (child) == nullptr)
            ours.push_back (child);
    ASSERT_EQ (ours.size(), 9u);
    EXPECT_EQ (ours.front(), presetBox);
    EXPECT_EQ (ours.back(), readout);

    ASSERT_EQ (presetBox->getNumItems(), 5);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (presetBox->getItemText (i), presetTable[(size_t)i].first);
        EXPECT_EQ (presetBox->getItemId (i), i + 1);
    }
    EXPECT_EQ (presetBox->getText(), "Natural Correction");

    const juce::StringArray keys{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    ASSERT_EQ (keyBox->getNumItems(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (keyBox->getItemText (i), keys[i]);

    const juce::StringArray scales{"Chromatic",        "Major",           "Minor", "Harmonic Minor",
                                   "Major Pentatonic", "Minor Pentatonic"};
    ASSERT_EQ (scaleBox->getNumItems(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (scaleBox->getItemText (i), scales[i]);

    const std::vector<std::pair<juce::String, juce::String>> knobTable{
        {"retune", "RETUNE SPEED"}, {"humanize", "HUMANIZE"}, {"vibrato", "NATURAL VIBRATO"},
        {"amount", "CORRECTION"},   {"mix", "MIX"},
    };
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        auto& knob = *knobs[i];
        SCOPED_TRACE (knobTable[i].second);
        EXPECT_EQ (knob.getName(), knobTable[i].second);
        EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (knob.isTextBoxEditable());
        EXPECT_EQ (knob.getTextBoxWidth(), 76);
        EXPECT_EQ (knob.getTextBoxHeight(), 20);

        // The attachment hands the knob the parameter's range and current value.
        auto* parameter = processor.parameters.getParameter (knobTable[i].first);
        const auto range = parameter->getNormalisableRange();
        EXPECT_DOUBLE_EQ (knob.getMinimum(), range.start);
        EXPECT_DOUBLE_EQ (knob.getMaximum(), range.end);
        EXPECT_DOUBLE_EQ (knob.getValue(), plainValue (knobTable[i].first));
    }

    EXPECT_EQ (readout->getText(), "");
    EXPECT_EQ (editor->getTimerInterval(), 66); // 15 Hz in whole milliseconds
    EXPECT_EQ (readout->getJustificationType(), juce::Justification::centred);
    EXPECT_EQ (readout->findColour (juce::Label::textColourId), juce::Colour (0xFFFF9A45));
}

TEST_F (TuneEditorTest, KeyAndScaleBoxesFollowTheirParametersBothWays)
{
    // Set before the editor exists, so the boxes must pick up the current values when they are
    // attached, not just later changes.
    setPlainValue ("key", 9);   // A
    setPlainValue ("scale", 3); // Harmonic Minor
    openEditor();
    EXPECT_EQ (keyBox->getText(), "A");
    EXPECT_EQ (scaleBox->getText(), "Harmonic Minor");

    // Item ids count from 1 and parameter values from 0, so id 3 means value 2 and id 6 means
    // value 5.
    keyBox->setSelectedId (3, juce::sendNotificationSync); // D
    scaleBox->setSelectedId (6, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plainValue ("key"), 2.0f);
    EXPECT_FLOAT_EQ (plainValue ("scale"), 5.0f);

    setPlainValue ("key", 11);
    pumpMessages (50);
    EXPECT_EQ (keyBox->getText(), "B");
}

TEST_F (TuneEditorTest, ChildBoundsFollowTheLayoutAtEveryWidth)
{
    openEditor();

    // The layout takes no height, so the expected boxes are the same for all three heights. Width
    // 901 adds an odd number, where centring the knob row has to drop half a pixel.
    for (const int width : {760, 650, 1100, 901})
    {
        for (const int height : {420, 480, 700})
        {
            SCOPED_TRACE (juce::String (width) + " x " + juce::String (height));
            editor->setSize (width, height);
            const auto layout = computeTuneEditorLayout (width);
            EXPECT_EQ (boxOf (*presetBox), layout.presetBox);
            EXPECT_EQ (boxOf (*keyBox), layout.keyBox);
            EXPECT_EQ (boxOf (*scaleBox), layout.scaleBox);
            EXPECT_EQ (boxOf (*readout), layout.pitchReadout);
            for (size_t i = 0; i < knobs.size(); ++i)
                EXPECT_EQ (boxOf (*knobs[i]), layout.knobs[i]) << "knob " << i;
        }
    }

    // The literal positions from here on do not come from computeTuneEditorLayout, so they also
    // catch an error that the editor and the layout function share.
    editor->setSize (760, 480);
    std::vector<int> knobXs;
    for (auto* knob : knobs)
        knobXs.push_back (knob->getX());
    EXPECT_EQ (knobXs, (std::vector<int>{62, 192, 322, 452, 582}));
    EXPECT_EQ (boxOf (*presetBox), (LayoutBox{538, 24, 198, 30}));

    editor->setSize (650, 420);
    knobXs.clear();
    for (auto* knob : knobs)
        knobXs.push_back (knob->getX());
    EXPECT_EQ (knobXs, (std::vector<int>{24, 147, 270, 393, 516}));
    EXPECT_EQ (knobs[0]->getWidth(), 109);

    editor->setSize (1100, 700);
    EXPECT_EQ (knobs[0]->getX(), 232);
    EXPECT_EQ (knobs[0]->getWidth(), 116);
}

TEST_F (TuneEditorTest, ResizeRequestsAreClampedToTheLimits)
{
    openEditor();
    EXPECT_TRUE (editor->isResizable());

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 650);
    EXPECT_EQ (constrainer->getMinimumHeight(), 420);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1100);
    EXPECT_EQ (constrainer->getMaximumHeight(), 700);
    // In JUCE a ratio of 0 means that width and height may change independently.
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 0.0);

    struct Request
    {
        int w, h, expectedW, expectedH;
    };
    // Both sides too large, both too small, only the width too small, the width too large with the
    // height too small, and a size that already fits. Each side is clamped alone: 300 x 690
    // becomes 650 x 690.
    for (const auto& r :
         {Request{2000, 2000, 1100, 700}, Request{100, 100, 650, 420}, Request{300, 690, 650, 690},
          Request{1200, 400, 1100, 420}, Request{800, 500, 800, 500}})
    {
        // setBoundsConstrained goes through the constrainer, while a plain setSize would take the
        // size as given.
        editor->setBoundsConstrained ({0, 0, r.w, r.h});
        EXPECT_EQ (editor->getWidth(), r.expectedW) << r.w << " x " << r.h;
        EXPECT_EQ (editor->getHeight(), r.expectedH) << r.w << " x " << r.h;
    }

    // The corner resizer sits in the bottom-right corner and moves with the size.
    auto corners = childrenOfType<juce::ResizableCornerComponent> (*editor);
    ASSERT_EQ (corners.size(), 1u);
    EXPECT_EQ (corners[0]->getBottom(), editor->getHeight());
    EXPECT_EQ (corners[0]->getRight(), editor->getWidth());
}

//==============================================================================
TEST_F (TuneEditorTest, IdleProcessorShowsTheListeningTextFromTheFirstTick)
{
    openEditor();
    EXPECT_EQ (readout->getText(), ""); // nothing until the timer has run once

    pumpMessages (200);
    EXPECT_EQ (readout->getText(), juce::String::fromUTF8 ("Listening for a vocal\xe2\x80\xa6"));

    // No audio is processed in this test, so the stored note stays until the next store. 60.5 lies
    // halfway and rounds up to 61, which is C#4 with -50 cents.
    processor.detectedNote.store (60.5f);
    pumpMessages (200);
    EXPECT_EQ (readout->getText(), juce::String::fromUTF8 ("Detected  C#4  \xc2\xb7  -50 cents"));

    processor.detectedNote.store (-1.0f);
    pumpMessages (200);
    EXPECT_EQ (readout->getText(), juce::String::fromUTF8 ("Listening for a vocal\xe2\x80\xa6"));
}

namespace
{
// Sits where a component's buffered image would, so it sees every repaint request
// the label makes; it draws nothing of its own.
struct RepaintCounter : public juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    // Returning true lets JUCE carry on with the repaint as usual; false would mean that this
    // object handles it itself.
    bool invalidateAll() override
    {
        ++repaints;
        return true;
    }
    // Requests for a part of the label count the same as requests for the whole, so the test need
    // not know which kind a text change makes.
    bool invalidate (const juce::Rectangle<int>&) override
    {
        ++repaints;
        return true;
    }
    void releaseResources() override {}

    int repaints = 0;
};
} // namespace

TEST_F (TuneEditorTest, ReadoutRepaintsOnlyWhenItsTextChanges)
{
    openEditor();
    // The raw pointer stays valid for the test because the read-out, and with it the counter,
    // lives as long as the editor.
    auto* counter = new RepaintCounter();
    readout->setCachedComponentImage (counter); // the label owns it from here

    processor.detectedNote.store (69.0f);
    pumpMessages (200);
    ASSERT_EQ (readout->getText(), juce::String::fromUTF8 ("Detected  A4  \xc2\xb7  0 cents"));
    EXPECT_GE (counter->repaints, 1); // the first text was painted

    counter->repaints = 0;
    pumpMessages (700); // about ten ticks with the same value
    EXPECT_EQ (counter->repaints, 0);

    processor.detectedNote.store (69.123f);
    pumpMessages (200);
    EXPECT_EQ (readout->getText(), juce::String::fromUTF8 ("Detected  A4  \xc2\xb7  12.3001 cents"));
    // About three ticks have passed, but only the one that changed the text may cause a repaint.
    EXPECT_EQ (counter->repaints, 1);
}

//==============================================================================
TEST_F (TuneEditorTest, EveryPresetReachesTheParametersAndTheKnobs)
{
    openEditor();

    // Start away from row 0 so that choosing it is a change of selection.
    choosePreset (3);

    for (const int itemId : {1, 2, 3, 4, 5})
    {
        const auto& [name, values] = presetTable[(size_t)itemId - 1];
        SCOPED_TRACE (name);
        choosePreset (itemId);
        EXPECT_EQ (presetBox->getText(), name);
        // Compared without tolerance: the table holds whole numbers, and they must come back
        // exactly from the parameters.
        EXPECT_EQ (presetParameterValues(), values);
        for (size_t i = 0; i < knobs.size(); ++i)
            EXPECT_FLOAT_EQ ((float)knobs[i]->getValue(), values[i]) << presetIds[(size_t)i];
    }

    // Key and scale are no part of any preset.
    EXPECT_FLOAT_EQ (plainValue ("key"), 0.0f);
    EXPECT_FLOAT_EQ (plainValue ("scale"), 0.0f);
}

namespace
{
// Notes which parameters are reported and in what order. Begin and end share one counter, so 0
// means that neither was called.
struct ParameterChangeLog : public juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        changedIndices.push_back (index);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gestures; }

    std::vector<int> changedIndices;
    int gestures = 0;
};
} // namespace

TEST_F (TuneEditorTest, ApplyingAPresetTellsTheHostAboutFiveParametersWithoutGestures)
{
    ParameterChangeLog log;
    processor.addListener (&log);
    processor.applyFactoryPreset (2);
    // log is a local that dies before the processor, so it has to be unregistered first.
    processor.removeListener (&log);

    // Host parameter indices follow the layout: key 0, scale 1, retune 2 ... mix 6.
    EXPECT_EQ (log.changedIndices, (std::vector<int>{2, 3, 4, 5, 6}));
    EXPECT_EQ (log.gestures, 0);
    EXPECT_EQ (presetParameterValues(), presetTable[2].second);
}

TEST_F (TuneEditorTest, OutOfRangePresetIndicesClamp)
{
    // Each pair is a preset index and the row it must end up at: an index below 0 goes to row 0,
    // one above 4 to row 4. The two extremes sit beside the nearest invalid values.
    const std::vector<std::pair<int, size_t>> cases{{-1, 0}, {INT_MIN, 0}, {5, 4}, {INT_MAX, 4}};
    for (const auto& [index, row] : cases)
    {
        // Start from a row different from the expected one so the write is visible.
        processor.applyFactoryPreset (row == 0 ? 4 : 0);
        processor.applyFactoryPreset (index);
        EXPECT_EQ (presetParameterValues(), presetTable[row].second) << "index " << index;
    }
}

TEST_F (TuneEditorTest, OpeningTheEditorAppliesNothing)
{
    // Retune 80 and mix 60 occur in no preset row, so applying any preset on opening would show.
    setPlainValue ("retune", 80);
    setPlainValue ("mix", 60);
    setPlainValue ("key", 4);
    const auto before = presetParameterValues();

    openEditor();
    // Gives any message queued during opening time to arrive before the values are checked.
    pumpMessages (200);

    EXPECT_EQ (presetBox->getText(), "Natural Correction");
    EXPECT_FLOAT_EQ (plainValue ("retune"), 80.0f);
    EXPECT_EQ (presetParameterValues(), before);
    EXPECT_FLOAT_EQ (plainValue ("key"), 4.0f);

    // A second editor on the same processor behaves the same.
    editor.reset();
    openEditor();
    pumpMessages (200);
    EXPECT_FLOAT_EQ (plainValue ("retune"), 80.0f);
    EXPECT_EQ (presetBox->getText(), "Natural Correction");
}

TEST_F (TuneEditorTest, ChoosingTheShownPresetAgainDoesNothing)
{
    openEditor();
    setPlainValue ("retune", 80);

    // The selected id does not change, so the box sends no message and 80 stays.
    choosePreset (1); // already shown in a fresh editor
    EXPECT_FLOAT_EQ (plainValue ("retune"), 80.0f);

    choosePreset (3); // Hard Tune
    EXPECT_FLOAT_EQ (plainValue ("retune"), 1.0f);

    knobs[0]->setValue (50.0, juce::sendNotificationSync); // the user turns the knob
    EXPECT_FLOAT_EQ (plainValue ("retune"), 50.0f);
    EXPECT_EQ (presetBox->getText(), "Hard Tune"); // no modified marker

    choosePreset (3);
    EXPECT_FLOAT_EQ (plainValue ("retune"), 50.0f);

    // A detour through another item makes item 3 a new selection, so it is applied again and
    // retune returns to 1.
    choosePreset (2);
    choosePreset (3);
    EXPECT_FLOAT_EQ (plainValue ("retune"), 1.0f);
}
