#pragma once

#include "InsertPlugin.h"

// A parameter as a worker sends it to the host: an object of its fields,
// the doubles exact (WorkerProtocol.h).
namespace parameter_wire
{
juce::var write (const ParameterInfo& parameter);
ParameterInfo read (const juce::var& object);
} // namespace parameter_wire
