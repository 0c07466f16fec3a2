// The exported calls of the component access control. They hand over to the
// grant logic and the diagnostics; nothing but C types crosses here.
#include "component_access.h"
#include "debug_info.h"
#include "tamblirox.h"
#include "util/cancellation_block.h"

extern "C" char *GetCompAccess(const char *partitionLabel, const char *mountPoint,
                               uint32_t AccessType) {
    const tbx::util::CancellationBlock no_cancel;
    return tbx::access_control::grant_access(partitionLabel, mountPoint, AccessType);
}

extern "C" int32_t ReleaseCompAccess(const char *partitionLabel, const char *mountPoint) {
    const tbx::util::CancellationBlock no_cancel;
    return tbx::access_control::release_access(partitionLabel, mountPoint);
}

extern "C" int32_t GetMountedPartitions(AccessControlEntry **entries, uint32_t *count) {
    const tbx::util::CancellationBlock no_cancel;
    return tbx::access_control::list_grants(entries, count);
}

extern "C" int32_t printDebugInfo(void) {
    const tbx::util::CancellationBlock no_cancel;
    return tbx::access_control::print_debug_info();
}
