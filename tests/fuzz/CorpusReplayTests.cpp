// Replays every saved fuzz input through its target, in the normal build:
// inputs that once broke a check stay fixed, and the seeds keep the main
// paths of each target running. A failing check aborts the test; the last
// "replaying" line names the input.
#include "FuzzCheck.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace
{
int replayFolder (const char* name, int (*target) (const std::uint8_t*, std::size_t))
{
    const auto folder =
        juce::File (QUORVAL_SOURCE_DIR).getChildFile ("tests/fuzz/corpus").getChildFile (name);
    int count = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        juce::MemoryBlock bytes;
        EXPECT_TRUE (entry.getFile().loadFileAsData (bytes)) << entry.getFile().getFullPathName();
        std::fprintf (stderr, "replaying %s\n", entry.getFile().getFullPathName().toRawUTF8());
        std::fflush (stderr);
        target (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
        ++count;
    }

    return count;
}
} // namespace

TEST (FuzzCorpus, RequestJudge)
{
    EXPECT_GT (replayFolder ("request_judge", fuzz::requestJudge), 0);
}

TEST (FuzzCorpus, StreamSession)
{
    EXPECT_GT (replayFolder ("stream_session", fuzz::streamSession), 0);
}

TEST (FuzzCorpus, PcmBlock)
{
    EXPECT_GT (replayFolder ("pcm_block", fuzz::pcmBlock), 0);
}

TEST (FuzzCorpus, StateText)
{
    EXPECT_GT (replayFolder ("state_text", fuzz::stateText), 0);
}

TEST (FuzzCorpus, Dispatcher)
{
    EXPECT_GT (replayFolder ("dispatcher", fuzz::dispatcher), 0);
}

TEST (FuzzCorpus, VstPreset)
{
    EXPECT_GT (replayFolder ("vst_preset", fuzz::vstPreset), 0);
}
