// Kept apart from the tests: Xlib's macros (None, Bool, ...) clash with gtest.
#include "XErrorGuard.h"

#include <X11/Xlib.h>

namespace
{
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void ignoreXErrorsLikeJuce()
{
    XSetErrorHandler (ignoreXError);
}
