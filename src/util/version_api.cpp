// The library's own version, as the build wrote it into the public header.
#include "tamblirox.h"

extern "C" const char *getTambliroxVersion(void) {
    return TAMBLIROX_VERSION_STRING;
}
