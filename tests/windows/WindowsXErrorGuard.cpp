// Windows has no X server whose errors could end a test process.
#include "XErrorGuard.h"

void ignoreXErrorsLikeJuce() {}
