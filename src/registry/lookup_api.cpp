// The exported protocol lookup by GUID, plain and with refresh.
#include "protocol_lookup.h"
#include "util/cancellation_block.h"

#include "tamblirox.h"

namespace {

int32_t look_up(const GUID *guid, uint32_t *count, void ***instances,
                tbx::registry::LookupMode mode) {
    if (count != nullptr) {
        *count = 0;
    }
    if (instances != nullptr) {
        *instances = nullptr;
    }
    if (guid == nullptr || count == nullptr || instances == nullptr) {
        return -1;
    }
    try {
        return tbx::registry::look_up_protocol(*guid, mode, *count, *instances);
    } catch (...) {
        // Only the load gate throws (no memory for it), before any change.
        return -1;
    }
}

} // namespace

extern "C" int32_t getProtocolInstanceByGuid(const GUID *guid, uint32_t *count, void ***instances) {
    const tbx::util::CancellationBlock no_cancel;
    return look_up(guid, count, instances, tbx::registry::LookupMode::kPlain);
}

extern "C" int32_t getProtocolInstanceByGuid2(const GUID *guid, uint32_t *count, void ***instances,
                                              uint32_t refreshFlag) {
    const tbx::util::CancellationBlock no_cancel;
    return look_up(guid, count, instances,
                   refreshFlag == 0 ? tbx::registry::LookupMode::kPlain
                                    : tbx::registry::LookupMode::kRefresh);
}
