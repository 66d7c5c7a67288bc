#pragma once

#include <juce_core/juce_core.h>

#include <exception>

// The reply text for a plug-in's exception: "The command failed: <what>."
// for a std::exception with a message, "The command failed." otherwise.
juce::String describeFailure (const std::exception_ptr& failure);
