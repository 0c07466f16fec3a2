// The exported protocol instance database: argument checks, the
// not-initialised result -2, and the mapping of outcomes to 0 and -1.
#include "instance_database.h"
#include "registry_state.h"
#include "util/cancellation_block.h"

#include "tamblirox.h"

namespace {

using tbx::registry::DatabaseOutcome;
using tbx::registry::InstanceDatabase;

// For the operations that succeed also when nothing matches: only a failed
// lock wait is a failure.
int32_t done_unless_lock_failed(DatabaseOutcome outcome) {
    return outcome == DatabaseOutcome::kLockFailed ? -1 : 0;
}

} // namespace

extern "C" int32_t addProtocolInstanceToDB(const GUID *guid, void *instance,
                                           ProtocolReleaseFunction releaseFunction,
                                           ProtocolInstanceRecord **record) {
    const tbx::util::CancellationBlock no_cancel;
    if (!tbx::registry::registry_initialised()) {
        return -2;
    }
    if (guid == nullptr) {
        return -1;
    }
    return InstanceDatabase::add(*guid, instance, releaseFunction, record) == DatabaseOutcome::kDone
               ? 0
               : -1;
}

extern "C" int32_t getHandlesFromDatabase(const GUID *guid, uint32_t *count,
                                          ProtocolInstanceRecord **copies) {
    const tbx::util::CancellationBlock no_cancel;
    if (!tbx::registry::registry_initialised()) {
        return -2;
    }
    if (copies == nullptr) {
        return -1;
    }
    *copies = nullptr;
    if (count == nullptr) {
        return -1;
    }
    *count = 0;
    if (guid == nullptr) {
        return -1;
    }
    return InstanceDatabase::copy_records(*guid, *count, *copies) == DatabaseOutcome::kDone ? 0
                                                                                            : -1;
}

extern "C" int32_t incrementRefCount(void *instance) {
    const tbx::util::CancellationBlock no_cancel;
    if (!tbx::registry::registry_initialised()) {
        return -2;
    }
    return done_unless_lock_failed(InstanceDatabase::increment_ref_count(instance));
}

extern "C" int32_t getRefCount(void *instance) {
    const tbx::util::CancellationBlock no_cancel;
    if (!tbx::registry::registry_initialised()) {
        return -2;
    }
    uint32_t count = 0;
    if (InstanceDatabase::ref_count(instance, count) == DatabaseOutcome::kLockFailed) {
        return -1;
    }
    // The count is handed out as the signed result, so 0xFFFFFFFF reads -1.
    return static_cast<int32_t>(count);
}

extern "C" int32_t freeProtocolInstance(void *instance) {
    const tbx::util::CancellationBlock no_cancel;
    if (!tbx::registry::registry_initialised()) {
        return -2;
    }
    return done_unless_lock_failed(InstanceDatabase::release(instance));
}

extern "C" int32_t destroyProtocolInstance(void *instance) {
    const tbx::util::CancellationBlock no_cancel;
    if (!tbx::registry::registry_initialised()) {
        return -2;
    }
    return done_unless_lock_failed(InstanceDatabase::destroy(instance));
}

extern "C" int32_t registerCleanupCallback(void *instance, ProtocolCleanupCallback callback) {
    const tbx::util::CancellationBlock no_cancel;
    if (instance == nullptr || callback == nullptr) {
        return -1;
    }
    if (!tbx::registry::registry_initialised()) {
        return -2;
    }
    switch (InstanceDatabase::set_cleanup_callback(instance, callback)) {
    case DatabaseOutcome::kDone:
        return 0;
    case DatabaseOutcome::kEmpty:
        return -2;
    default:
        return -1;
    }
}
