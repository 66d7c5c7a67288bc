#pragma once

#include <juce_core/juce_core.h>

// The folder that holds this process's executable file, where the host keeps
// its helper programs (the plug-in scanner and the insert worker). On Linux
// it is the file the kernel started, with every symbolic link resolved:
// JUCE's currentExecutableFile builds its path from argv[0] and the working
// directory, which names a file that is not there when the program was
// started by a bare name found on PATH.
juce::File getExecutableFolder();
