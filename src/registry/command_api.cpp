// The exported passthrough command dispatch.
#include "command_dispatch.h"
#include "util/cancellation_block.h"

#include "tamblirox.h"

extern "C" uint32_t sendCommandByGuid(const GUID *guid, uint32_t arg1, uint32_t arg2, uint32_t arg3,
                                      uint32_t arg4, uint32_t arg5) {
    const tbx::util::CancellationBlock no_cancel;
    if (guid == nullptr) {
        return EFI_NOT_FOUND;
    }
    return tbx::registry::dispatch_command(*guid, {arg1, arg2, arg3, arg4, arg5});
}
