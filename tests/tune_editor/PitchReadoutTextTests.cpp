#include "PitchReadoutText.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace
{
// The middle dot and the ellipsis are spelt as UTF-8 bytes so the table does not
// depend on the source file's encoding.
const std::string dot = "  \xc2\xb7  ";
const std::string listening = "Listening for a vocal\xe2\x80\xa6";

struct ReadoutCase
{
    float x;
    std::string text;
};
} // namespace

TEST (PitchReadoutText, TableOfNotes)
{
    const std::vector<ReadoutCase> cases{
        {-1.0f, listening},
        {-0.001f, listening},
        {69.0f, "Detected  A4" + dot + "0 cents"},
        {69.123f, "Detected  A4" + dot + "12.3001 cents"},
        {60.5f, "Detected  C#4" + dot + "-50 cents"}, // half rounds up, away from zero
        {59.5f, "Detected  C4" + dot + "-50 cents"},  // half rounds up to 60 as well
        {59.75f, "Detected  C4" + dot + "-25 cents"},
        {69.00001f, "Detected  A4" + dot + "0.000762939 cents"},
        {0.4f, "Detected  C-1" + dot + "40 cents"},
        {1.0000001f, "Detected  C#-1" + dot + "1.19209e-05 cents"},
        {130.2f, "Detected  G9" + dot + "320 cents"}, // clamped to note 127
        {127.0f, "Detected  G9" + dot + "0 cents"},
        {0.0f, "Detected  C-1" + dot + "0 cents"},
        {60.0f, "Detected  C4" + dot + "0 cents"},
        {71.9f, "Detected  C5" + dot + "-9.99985 cents"}, // 71.9f lies a little above 71.9
        {11.6f, "Detected  C0" + dot + "-40 cents"},
    };

    for (const auto& c : cases)
        EXPECT_EQ (formatPitchReadout (c.x), c.text) << "x = " << c.x;
}

TEST (PitchReadoutText, ExactNotesNeverShowASignedZero)
{
    // -0.0 is not below zero, so it is read as note 0; its cents would be -0 without care.
    EXPECT_EQ (formatPitchReadout (-0.0f), "Detected  C-1" + dot + "0 cents");

    for (int note = 0; note <= 127; ++note)
    {
        const auto text = formatPitchReadout ((float)note);
        EXPECT_NE (text.find (dot + "0 cents"), std::string::npos) << text;
        EXPECT_EQ (text.find ("-0 "), std::string::npos) << text;
        EXPECT_EQ (text.find ('+'), std::string::npos) << text;
    }
}

TEST (PitchReadoutText, ValuesThatAreNoPitchShowTheListeningText)
{
    EXPECT_EQ (formatPitchReadout (std::numeric_limits<float>::quiet_NaN()), listening);
    EXPECT_EQ (formatPitchReadout (std::numeric_limits<float>::infinity()), listening);
    EXPECT_EQ (formatPitchReadout (-std::numeric_limits<float>::infinity()), listening);
}

TEST (PitchReadoutText, GeneralNotationWithSixSignificantDigits)
{
    const std::vector<std::pair<double, std::string>> cases{
        {0.0, "0"},
        {-0.0, "0"},
        {50.0, "50"},
        {-50.0, "-50"},
        {12.5, "12.5"},
        {1.0 / 3.0, "0.333333"},
        {123456.7, "123457"},
        {999999.4, "999999"},
        {999999.5, "1e+06"},
        {1234567.0, "1.23457e+06"},
        {0.0001, "0.0001"},
        {0.00009999, "9.999e-05"},
        {-0.000012, "-1.2e-05"},
        {1e-300, "1e-300"},
        {3.4e38, "3.4e+38"},
    };

    for (const auto& [value, text] : cases)
        EXPECT_EQ (formatGeneralSixDigits (value), text) << value;
}

// A German locale (decimal comma) for the process. On Linux it is built into a
// temporary folder, so the test does not depend on which locales the machine
// has generated; Windows has them all.
class CommaLocale
{
public:
#ifdef _WIN32
    CommaLocale()
    {
        previous = std::setlocale (LC_ALL, nullptr);
        active = std::setlocale (LC_ALL, "German_Germany.1252") != nullptr;
    }

    ~CommaLocale()
    {
        if (!previous.empty())
            std::setlocale (LC_ALL, previous.c_str());
    }
#else
    CommaLocale()
    {
        char pattern[] = "/tmp/quorval-locale-XXXXXX";
        if (mkdtemp (pattern) == nullptr)
            return;
        folder = pattern;

        const std::string command = "localedef -i de_DE -f UTF-8 " + folder + "/de_DE.UTF-8 >/dev/null 2>&1";
        if (std::system (command.c_str()) != 0)
            return;

        previous = std::setlocale (LC_ALL, nullptr);
        setenv ("LOCPATH", folder.c_str(), 1);
        active = std::setlocale (LC_ALL, "de_DE.UTF-8") != nullptr;
    }

    ~CommaLocale()
    {
        if (!previous.empty())
            std::setlocale (LC_ALL, previous.c_str());
        unsetenv ("LOCPATH");
        if (!folder.empty())
            std::system (("rm -rf " + folder).c_str());
    }
#endif

    bool active = false;

private:
    std::string folder, previous;
};

TEST (PitchReadoutText, DecimalPointIgnoresTheProcessLocale)
{
    CommaLocale locale;
    if (!locale.active)
        GTEST_SKIP() << "localedef could not build de_DE.UTF-8 (package \"locales\" missing?)";

    // The C library itself now writes a comma, so the locale really is in force.
    char printed[32];
    std::snprintf (printed, sizeof (printed), "%g", 2.5);
    ASSERT_STREQ (printed, "2,5");

    EXPECT_EQ (formatPitchReadout (69.123f), "Detected  A4" + dot + "12.3001 cents");
    EXPECT_EQ (formatGeneralSixDigits (-2.5), "-2.5");
    EXPECT_EQ (formatGeneralSixDigits (1.19209e-05), "1.19209e-05");
}
