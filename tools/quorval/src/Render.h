#pragma once

#include "BridgeConnection.h"
#include "CommandLine.h"
#include "Commands.h"

namespace quorval
{
// quorval render TRACK IN OUT: IN goes through TRACK's chain block by block;
// OUT is written in IN's format and bit depth, through a temporary file
// next to it that is renamed only when every block came back.
int runRender (const Invocation& invocation, const BridgeConnection& connection, const Console& console);

// Why IN and OUT cannot be used together, or empty. OUT must not be IN (by
// path or by being the same file) and must carry an extension of IN's format.
juce::String checkRenderFiles (const juce::File& in, const juce::File& out,
                               const juce::StringArray& formatExtensions);

// The file the render writes before renaming it to OUT: hidden, next to OUT.
juce::File partialFileFor (const juce::File& out);
} // namespace quorval
