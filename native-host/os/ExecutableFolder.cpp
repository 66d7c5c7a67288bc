/*
 * Finds the running program's folder through /proc on Linux, and through JUCE elsewhere or when
 * that lookup fails.
 */
#include "ExecutableFolder.h"

#if JUCE_LINUX
#include <stdlib.h>
#endif

juce::File getExecutableFolder()
{
#if JUCE_LINUX
    if (char* resolved = realpath ("/proc/self/exe", nullptr))
    {
        const juce::File file{juce::String (juce::CharPointer_UTF8 (resolved))};
        // realpath allocated this buffer because it was given null; File already holds its own
        // copy.
        free (resolved);
        return file.getParentDirectory();
    }
#endif
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
}
