#pragma once

#include "InsertResults.h"

namespace bridge::commands
{
// The text of an insert error, as every insert command's error reply says it.
juce::String insertErrorText (const InsertError& error);
} // namespace bridge::commands
