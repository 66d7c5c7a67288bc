// Renders the editor offscreen, saves the pictures and checks pixels that show
// real faults: wrong background, title colour, key colours or key geometry.
#include "QuorvalTuneEditor.h"
#include "QuorvalTuneProcessor.h"
#include "TuneEditorLayout.h"

#include "HostProcess.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

namespace
{
const juce::Colour windowBackground{0xFF090A0C};
const juce::Colour titleColour{0xFFFF532F};
const juce::Colour whiteKeyFill{0xFFE7E5DF};
const juce::Colour blackKeyFill{0xFF17191C};
const juce::Colour readoutColour{0xFFFF9A45};

juce::File buildFolder()
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("QUORVAL_BUILD_DIR", {});
    return dir.isNotEmpty() ? juce::File (dir) : juce::File::getCurrentWorkingDirectory();
}

juce::File referencePicture (const juce::String& fileName)
{
    return juce::File (QUORVAL_TUNE_EDITOR_DOCS_DIR).getChildFile (fileName);
}

void savePng (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

int channelDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs ((int)a.getRed() - (int)b.getRed()),
                       std::abs ((int)a.getGreen() - (int)b.getGreen()),
                       std::abs ((int)a.getBlue() - (int)b.getBlue()));
}

// Pixels of exactly this colour, inside and outside a box.
std::pair<int, int> countColour (const juce::Image& image, juce::Colour colour, juce::Rectangle<int> box)
{
    int inside = 0, outside = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getARGB() == colour.getARGB())
                ++(box.contains (x, y) ? inside : outside);
    return {inside, outside};
}

class TuneEditorPictureTest : public ::testing::TestWithParam<std::pair<int, int>>
{
protected:
    juce::Image render (int width, int height)
    {
        editor.reset (dynamic_cast<QuorvalTuneEditor*> (processor.createEditor()));
        EXPECT_NE (editor, nullptr);
        if (editor == nullptr)
            return {};
        editor->setSize (width, height);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200); // let the read-out tick once
        return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f)
            .convertedToFormat (juce::Image::ARGB);
    }

    QuorvalTuneProcessor processor;
    std::unique_ptr<QuorvalTuneEditor> editor;
};
} // namespace

TEST_P (TuneEditorPictureTest, RendersTheDesignedColoursInTheirPlaces)
{
    const auto [width, height] = GetParam();
    const auto image = render (width, height);
    ASSERT_TRUE (image.isValid());
    ASSERT_EQ (image.getWidth(), width);
    ASSERT_EQ (image.getHeight(), height);

    const auto name = "tune-editor-" + juce::String (width) + "x" + juce::String (height) + ".png";
    savePng (image, buildFolder().getChildFile ("tune-editor-pictures").getChildFile (name));
    if (juce::SystemStats::getEnvironmentVariable ("QUORVAL_UPDATE_REFERENCE_PICTURES", {}) == "1")
        savePng (image, referencePicture (name));

    // Outside the rounded panel only the window background shows.
    EXPECT_EQ (image.getPixelAt (2, 2), windowBackground);
    EXPECT_EQ (image.getPixelAt (width - 3, 2), windowBackground);
    EXPECT_EQ (image.getPixelAt (2, height - 3), windowBackground);

    // The panel's gradient runs from a dark red at the top left to near black at the bottom right.
    const auto nearTopLeft = image.getPixelAt (40, 130);
    const auto nearBottomRight = image.getPixelAt (width - 40, 300); // between the knobs and the keys
    EXPECT_GT (nearTopLeft.getRed(), nearTopLeft.getBlue() + 20);
    EXPECT_GT (nearTopLeft.getRed(), nearBottomRight.getRed() + 20);

    // The title is drawn in its colour, and only inside its box.
    const auto [titleInside, titleOutside] = countColour (image, titleColour, {24, 18, 300, 38});
    EXPECT_GT (titleInside, 150);
    EXPECT_EQ (titleOutside, 0);

    // The read-out shows the listening text in its own colour inside its box.
    const auto readoutBox = computeTuneEditorLayout (width).pitchReadout;
    int readoutPixels = 0;
    for (int y = readoutBox.y; y < readoutBox.y + readoutBox.height; ++y)
        for (int x = readoutBox.x; x < readoutBox.x + readoutBox.width; ++x)
            if (channelDistance (image.getPixelAt (x, y), readoutColour) < 40)
                ++readoutPixels;
    EXPECT_GT (readoutPixels, 20);

    // Every knob has its caption in the caption colour just above it.
    const juce::Colour captionColour{0xFFA3A7AD};
    for (const auto& knob : computeTuneEditorLayout (width).knobs)
    {
        const auto box = captionBoxFor (knob);
        int captionPixels = 0;
        for (int y = box.y; y < box.y + box.height; ++y)
            for (int x = box.x; x < box.x + box.width; ++x)
                if (channelDistance (image.getPixelAt (x, y), captionColour) < 40)
                    ++captionPixels;
        EXPECT_GT (captionPixels, 10) << "caption above the knob at x = " << knob.x;
    }

    // Keys: the lower half of every white key is white, the gaps between them are not,
    // and every black key is black in its middle.
    const auto keyboard = computeKeyboardLayout (width);
    const int lowY = juce::jmin (height - 2, 425);
    for (const auto& key : keyboard.whiteKeys)
    {
        const int centre = (int)(key.x + key.width / 2);
        EXPECT_EQ (image.getPixelAt (centre, lowY), whiteKeyFill) << "white key at " << key.x;
        EXPECT_NE (image.getPixelAt ((int)(key.x + key.width) + 1, lowY), whiteKeyFill)
            << "gap after " << key.x;
    }
    for (const auto& key : keyboard.blackKeys)
    {
        const int centre = (int)(key.x + key.width / 2);
        EXPECT_EQ (image.getPixelAt (centre, 350), blackKeyFill) << "black key at " << key.x;
        // Below the black key lies the white key to its left (the centre is on the gap).
        EXPECT_EQ (image.getPixelAt ((int)key.x + 3, 400), whiteKeyFill) << "below black key at " << key.x;
    }
    EXPECT_NE (image.getPixelAt (30, 312), whiteKeyFill); // the keys start at y = 315

    // The two known positions at 760 x 480: the first white key and the first black key.
    if (width == 760)
    {
        EXPECT_EQ (image.getPixelAt (48, 420), whiteKeyFill);
        EXPECT_EQ (image.getPixelAt (73, 350), blackKeyFill);
        EXPECT_NE (image.getPixelAt (48, 440), whiteKeyFill); // below the keyboard (ends at 433)
    }
}

TEST_P (TuneEditorPictureTest, MatchesTheReferencePicture)
{
    const auto [width, height] = GetParam();
    const auto image = render (width, height);
    const auto name = "tune-editor-" + juce::String (width) + "x" + juce::String (height) + ".png";
    const auto reference = juce::ImageFileFormat::loadFrom (referencePicture (name));
    ASSERT_TRUE (reference.isValid()) << "missing reference picture docs/" << name;
    ASSERT_EQ (reference.getWidth(), width);
    ASSERT_EQ (reference.getHeight(), height);

    // What a system font lookup gives here; the fonts test reads it to know
    // that its child saw the fonts it was given.
    std::cout << "default sans-serif face: \"" << juce::Font (12.0f).getTypefacePtr()->getName() << "\""
              << std::endl;

    // Allow a few pixels of font rasterisation difference between machines, but
    // fewer than the five knob captions make (about 1500 pixels).
    int differing = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (channelDistance (image.getPixelAt (x, y), reference.getPixelAt (x, y)) > 24)
                ++differing;

    EXPECT_LT (differing, width * height / 1000) << differing << " pixels differ from docs/" << name;
}

INSTANTIATE_TEST_SUITE_P (Sizes, TuneEditorPictureTest,
                          ::testing::Values (std::make_pair (760, 480), std::make_pair (650, 420)),
                          [] (const auto& sizeInfo) {
                              return std::to_string (sizeInfo.param.first) + "x" +
                                     std::to_string (sizeInfo.param.second);
                          });

// Which fonts a process sees can be chosen from outside on Linux only.
#if JUCE_LINUX
namespace
{
struct FontSetup
{
    const char* name;
    // Folder JUCE scans for fonts (it reads JUCE_FONT_PATH, or the <dir>
    // entries of /etc/fonts/fonts.conf, not fontconfig); empty: a new empty one.
    const char* fontFolder;
    // The face a system lookup then gives, as the child prints it.
    const char* defaultSans;
};

// Liberation Sans is what JUCE prefers over the editor's own face once
// fonts-liberation is installed; with no fonts at all nothing is left to fall back on.
const FontSetup fontSetups[] = {
    {"LiberationFonts", "/usr/share/fonts/truetype/liberation", "Liberation Sans"},
    {"NoFonts", "", ""},
};

class TuneEditorFontsTest : public ::testing::TestWithParam<FontSetup>
{
};
} // namespace

// The fonts a process sees are read once, so each setup runs the reference
// picture test in a child process of its own.
TEST_P (TuneEditorFontsTest, LooksLikeTheReferencePictureWhateverFontsTheMachineHas)
{
    const auto setup = GetParam();
    testing_support::TempFolder temp;
    auto fontFolder = temp.get().getChildFile ("fonts");
    ASSERT_TRUE (fontFolder.createDirectory());
    if (*setup.fontFolder != 0)
    {
        const juce::File machineFonts (setup.fontFolder);
        if (!machineFonts.getChildFile ("LiberationSans-Regular.ttf").existsAsFile())
            GTEST_SKIP() << "this machine has no " << setup.fontFolder << " (Debian's fonts-liberation)";
        fontFolder = machineFonts;
    }

    testing_support::HostProcess child ({{"HOME", temp.get().getFullPathName().toStdString()},
                                         {"JUCE_FONT_PATH", fontFolder.getFullPathName().toStdString()}});
    const auto output = temp.get().getChildFile ("child.txt");
    ASSERT_TRUE (
        child.start (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                     output, {"--gtest_filter=Sizes/TuneEditorPictureTest.MatchesTheReferencePicture/*"}));
    const int exitCode = child.waitForExit (120000);
    const auto text = child.getOutput();

    EXPECT_TRUE (text.contains ("default sans-serif face: \"" + juce::String (setup.defaultSans) + "\""))
        << "the child did not see the fonts it was given:\n"
        << text;
    EXPECT_TRUE (text.contains ("[  PASSED  ] 2 tests")) << text;
    EXPECT_EQ (exitCode, 0) << text;
}

INSTANTIATE_TEST_SUITE_P (Fonts, TuneEditorFontsTest, ::testing::ValuesIn (fontSetups),
                          [] (const auto& setupInfo) { return std::string (setupInfo.param.name); });
#endif
