// Registration, hand-out, reference counting, release and destruction of
// protocol instance records. Cleanup callbacks run with handleDatabaseLock
// held; a release function is the one call made without it.
#include "instance_database.h"

#include "util/semaphore_guard.h"

#include <cstdlib>
#include <cstring>

namespace tbx::registry {
namespace {

bool same_guid(const GUID &a, const GUID &b) noexcept {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The caller holds the lock.
ProtocolInstanceRecord *first_record_of(const void *instance) noexcept {
    for (ProtocolInstanceRecord *record = handleDatabase; record != nullptr;
         record = record->next) {
        if (record->instance == instance) {
            return record;
        }
    }
    return nullptr;
}

// The caller holds the lock.
bool group_referenced(ProtocolReleaseFunction group) noexcept {
    for (const ProtocolInstanceRecord *record = handleDatabase; record != nullptr;
         record = record->next) {
        if (record->releaseFunction == group && record->refCount != 0) {
            return true;
        }
    }
    return false;
}

// Unlinks and frees, in list order, every record for which remove(record)
// holds; remove may act on the record before it goes. The caller holds the
// lock.
template <typename Remove> void remove_records(Remove &&remove) noexcept {
    ProtocolInstanceRecord **link = &handleDatabase;
    while (*link != nullptr) {
        ProtocolInstanceRecord *record = *link;
        if (remove(*record)) {
            *link = record->next;
            std::free(record);
        } else {
            link = &record->next;
        }
    }
}

// Fills a malloc'd array with entry(record) of every record of guid and
// raises each record's count after its entry is made.
template <typename Entry, typename MakeEntry>
DatabaseOutcome collect(const GUID &guid, uint32_t &count, Entry *&entries,
                        MakeEntry &&make_entry) noexcept {
    SemaphoreGuard lock(&handleDatabaseLock);
    if (!lock.held()) {
        return DatabaseOutcome::kLockFailed;
    }
    if (handleDatabase == nullptr) {
        return DatabaseOutcome::kEmpty;
    }
    uint32_t matches = 0;
    for (const ProtocolInstanceRecord *record = handleDatabase; record != nullptr;
         record = record->next) {
        matches += same_guid(record->guid, guid) ? 1 : 0;
    }
    if (matches == 0) {
        return DatabaseOutcome::kNoMatch;
    }
    auto *array = static_cast<Entry *>(std::malloc(sizeof(Entry) * matches));
    if (array == nullptr) {
        return DatabaseOutcome::kOutOfMemory;
    }
    uint32_t next = 0;
    for (ProtocolInstanceRecord *record = handleDatabase; record != nullptr;
         record = record->next) {
        if (same_guid(record->guid, guid)) {
            array[next++] = make_entry(*record);
            ++record->refCount;
        }
    }
    count = matches;
    entries = array;
    return DatabaseOutcome::kDone;
}

// Runs act(first record of instance) under the lock.
template <typename Act> DatabaseOutcome with_first_record(void *instance, Act &&act) noexcept {
    SemaphoreGuard lock(&handleDatabaseLock);
    if (!lock.held()) {
        return DatabaseOutcome::kLockFailed;
    }
    if (handleDatabase == nullptr) {
        return DatabaseOutcome::kEmpty;
    }
    ProtocolInstanceRecord *record = first_record_of(instance);
    if (record == nullptr) {
        return DatabaseOutcome::kNoMatch;
    }
    act(*record);
    return DatabaseOutcome::kDone;
}

} // namespace

DatabaseOutcome InstanceDatabase::add(const GUID &guid, void *instance,
                                      ProtocolReleaseFunction releaseFunction,
                                      ProtocolInstanceRecord **record) noexcept {
    SemaphoreGuard lock(&handleDatabaseLock);
    if (!lock.held()) {
        return DatabaseOutcome::kLockFailed;
    }
    auto *added =
        static_cast<ProtocolInstanceRecord *>(std::malloc(sizeof(ProtocolInstanceRecord)));
    if (added == nullptr) {
        return DatabaseOutcome::kOutOfMemory;
    }
    *added = ProtocolInstanceRecord{guid, instance, 0, releaseFunction, nullptr, nullptr};
    ProtocolInstanceRecord **link = &handleDatabase;
    while (*link != nullptr) {
        link = &(*link)->next;
    }
    *link = added;
    if (record != nullptr) {
        *record = added;
    }
    return DatabaseOutcome::kDone;
}

DatabaseOutcome InstanceDatabase::copy_records(const GUID &guid, uint32_t &count,
                                               ProtocolInstanceRecord *&copies) noexcept {
    return collect(guid, count, copies, [](const ProtocolInstanceRecord &record) {
        ProtocolInstanceRecord copy = record;
        copy.next = nullptr;
        return copy;
    });
}

DatabaseOutcome InstanceDatabase::hand_out(const GUID &guid, uint32_t &count,
                                           void **&instances) noexcept {
    return collect(guid, count, instances,
                   [](const ProtocolInstanceRecord &record) { return record.instance; });
}

DatabaseOutcome InstanceDatabase::increment_ref_count(void *instance) noexcept {
    return with_first_record(instance, [](ProtocolInstanceRecord &record) { ++record.refCount; });
}

DatabaseOutcome InstanceDatabase::ref_count(void *instance, uint32_t &count) noexcept {
    return with_first_record(
        instance, [&count](const ProtocolInstanceRecord &record) { count = record.refCount; });
}

DatabaseOutcome InstanceDatabase::release(void *instance) noexcept {
    ProtocolReleaseFunction group = nullptr;
    bool group_released = false;
    const DatabaseOutcome found = with_first_record(instance, [&](ProtocolInstanceRecord &record) {
        // No floor: releasing an unreferenced instance wraps its count.
        if (--record.refCount == 0) {
            group = record.releaseFunction;
            group_released = !group_referenced(group);
        }
    });
    if (found != DatabaseOutcome::kDone || !group_released) {
        return found;
    }
    if (group != nullptr) {
        group();
    }
    SemaphoreGuard lock(&handleDatabaseLock);
    if (!lock.held()) {
        return DatabaseOutcome::kLockFailed;
    }
    // A record of the group that gained a reference meanwhile stays.
    remove_records([group](const ProtocolInstanceRecord &record) {
        return record.releaseFunction == group && record.refCount == 0;
    });
    return DatabaseOutcome::kDone;
}

DatabaseOutcome InstanceDatabase::destroy(void *instance) noexcept {
    return with_first_record(instance, [](ProtocolInstanceRecord &record) {
        if (record.cleanupCallback != nullptr) {
            record.cleanupCallback(record.instance);
        }
        const ProtocolReleaseFunction group = record.releaseFunction;
        remove_records(
            [&record](const ProtocolInstanceRecord &candidate) { return &candidate == &record; });
        if (group_referenced(group)) {
            return;
        }
        remove_records([group](const ProtocolInstanceRecord &candidate) {
            if (candidate.releaseFunction != group) {
                return false;
            }
            if (candidate.cleanupCallback != nullptr) {
                candidate.cleanupCallback(candidate.instance);
            }
            return true;
        });
    });
}

DatabaseOutcome InstanceDatabase::set_cleanup_callback(void *instance,
                                                       ProtocolCleanupCallback callback) noexcept {
    return with_first_record(instance, [callback](ProtocolInstanceRecord &record) {
        record.cleanupCallback = callback;
    });
}

DatabaseOutcome InstanceDatabase::check_empty() noexcept {
    SemaphoreGuard lock(&handleDatabaseLock);
    if (!lock.held()) {
        return DatabaseOutcome::kLockFailed;
    }
    return handleDatabase == nullptr ? DatabaseOutcome::kEmpty : DatabaseOutcome::kDone;
}

} // namespace tbx::registry
