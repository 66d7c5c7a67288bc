#pragma once

#include <juce_core/juce_core.h>

/*  Resolves the "parameter" text of insert.parameter.set to an index into a
    plug-in's parameter list: a text of decimal digits only (the empty text
    included, read as 0) is an index; anything else is matched against the
    names (cut to 128 characters) ignoring case, first match wins. Returns -1
    when nothing matches; a digit text may return an index past the end (the
    caller checks the range), and one too long for an int returns -1.
*/
int resolveParameterIndex (const juce::String& text, const juce::StringArray& parameterNames);
