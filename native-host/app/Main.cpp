#include "QuorvalHostApplication.h"

START_JUCE_APPLICATION (QuorvalHostApplication)
