#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// The framework keeps every property name in one sorted pool and puts each
// new name in its place one at a time, moving every name after it: a body of
// many new names would take time that grows with the square of their number,
// both when they arrive and when the pool later drops them one by one. These
// do the same work for many names at once, in one pass over the pool.
namespace bridge::namepool
{
// Adds the names (any order, repeats allowed) that the pool does not hold
// yet (as UTF-8; a name ends at a NUL, as the framework's strings do), and
// gives the Identifier of each distinct one (in no set order), so
// that no name needs looking up again.
std::vector<juce::Identifier> addNames (std::vector<std::string> names);

// Drops every name nothing but the pool refers to.
void dropUnusedNames();
} // namespace bridge::namepool
