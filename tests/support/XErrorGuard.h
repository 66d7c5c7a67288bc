// JUCE installs its X error handlers only in a standalone application; a test
// executable has none, so Xlib's default handler would end the process on the
// harmless errors JUCE provokes under a bare Xvfb without a window manager
// (its WM_STATE atom does not exist there), or when it queries a window that
// another test process has just destroyed. This installs, for the rest of the
// process, a handler that ignores X errors as JUCE's own does.
#pragma once

void ignoreXErrorsLikeJuce();
