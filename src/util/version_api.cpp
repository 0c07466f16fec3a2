// The library's own version, as the build wrote it into the public header.
#include "tamblirox.h"
#include "util/cancellation_block.h"

extern "C" const char *getTambliroxVersion(void) {
    const tbx::util::CancellationBlock no_cancel;
    return TAMBLIROX_VERSION_STRING;
}
