// Grants and releases over the access table. The order of taking is always:
// the attachment's mutex (inside initializeSharedMem), the table (the
// library's lock, then the access semaphore), then a lock file; the table is
// changed last, and everything is given back in reverse before the call
// returns. Where a request would be refused, or the table is full, the table
// first takes off what processes that have ended left.
#include "component_access.h"

#include "access_table.h"
#include "file_locks.h"
#include "grant_messages.h"
#include "partition_label.h"
#include "partition_root.h"
#include "request_lock_file.h"
#include "shared_table.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace tbx::access_control {

namespace {

constexpr const char *kGrant = "GetCompAccess";
constexpr const char *kRelease = "ReleaseCompAccess";
constexpr const char *kList = "GetMountedPartitions";

// One more read-only grant on entry index, sharing its mount point.
char *share_existing(AccessTable &table, uint32_t index) noexcept {
    AccessControlEntry &entry = table.entry(index);
    if (entry.accessType != kReadOnly) {
        log_locked_read_write();
        return nullptr;
    }
    if (entry.refCount == std::numeric_limits<uint32_t>::max()) {
        log_count_at_largest(entry.partitionLabel);
        return nullptr;
    }
    // Without the copy the grant is refused: a second entry of the label
    // would break the one-entry-per-label rule.
    char *copy = copy_of_mount_point(entry);
    if (copy == nullptr) {
        return nullptr;
    }
    table.add_grant(index, table.self());
    log_existing_mount(entry.refCount, copy);
    return copy;
}

// A new entry for the grant, and its root.
char *record_new(AccessTable &table, const char *label, uint32_t accessType) noexcept {
    if (table.full() && !table.make_room()) {
        log_table_full(label, table.part_count());
        return nullptr;
    }
    char *root = new_partition_root(label);
    if (root == nullptr) {
        return nullptr;
    }
    log_new_entry(table.part_count());
    const AccessControlEntry &entry = table.add_entry(label, root, accessType);
    log_mount_point_returned(entry.mountPoint);
    return root;
}

// Removes entry index once its count is 0: the lock file given back, later
// entries moved down.
void remove_released(AccessTable &table, uint32_t index, const char *label) noexcept {
    if (table.entry(index).accessType == kReadWrite) {
        log_release_lock(label);
        releaseLock(label);
    }
    if (table.remove(index)) {
        log_last_entry_removed(table.part_count());
    }
}

} // namespace

char *grant_access(const char *partitionLabel, const char *mountPoint,
                   uint32_t accessType) noexcept {
    log_grant_entered(partitionLabel, mountPoint, accessType);
    if (partitionLabel == nullptr) {
        return nullptr;
    }
    if (!is_acceptable_label(partitionLabel)) {
        log_label_refused(partitionLabel);
        return nullptr;
    }
    AccessTable table(kGrant);
    if (!table.held()) {
        return nullptr;
    }
    const LoweredLabel lowered(partitionLabel);
    RequestLockFile lock_file(lowered.c_str(), partitionLabel);
    if (accessType == kReadWrite) {
        if (!lock_file.take()) {
            return nullptr;
        }
    } else if (accessType == kReadOnly) {
        if (holds_lock_file(lowered.c_str())) {
            log_partition_locked_here();
            return nullptr;
        }
    } else {
        return nullptr;
    }

    table.repair_if_damaged();
    if (accessType == kReadOnly) {
        const int index = table.readable_entry(partitionLabel);
        if (index >= 0) {
            return share_existing(table, static_cast<uint32_t>(index));
        }
    } else if (table.label_in_force(partitionLabel)) {
        log_read_only_in_force();
        return nullptr;
    }
    char *root = record_new(table, partitionLabel, accessType);
    if (root != nullptr) {
        lock_file.keep();
        table.release();
        log_grant_exiting();
    }
    return root;
}

int32_t release_access(const char *partitionLabel, const char *mountPoint) noexcept {
    // The count is only shown; it is read without the semaphore.
    AccessControlSharedMem *attached = attached_table();
    log_release_entered(partitionLabel, mountPoint,
                        attached != nullptr ? part_count_unlocked(*attached) : 0);
    if (partitionLabel == nullptr) {
        return 1;
    }
    AccessTable table(kRelease);
    if (!table.held()) {
        return 1;
    }
    const int found = table.find(partitionLabel);
    if (found < 0) {
        table.release();
        log_release_exiting();
        return 1;
    }
    const auto index = static_cast<uint32_t>(found);
    AccessControlEntry &entry = table.entry(index);
    // Only the holder, or anyone once the holder has ended, may end a
    // read-write grant.
    if (entry.accessType == kReadWrite && !holds_lock_file(partitionLabel) &&
        !table.writer_ended(index)) {
        log_held_by_another(partitionLabel);
        return 1;
    }
    if (entry.refCount != 0) {
        table.take_grant(index, table.self());
        log_count_after_release(entry.refCount);
        if (entry.refCount != 0) {
            return 0;
        }
    }
    remove_released(table, index, partitionLabel);
    return 0;
}

int32_t list_grants(AccessControlEntry **entries, uint32_t *count) noexcept {
    if (entries == nullptr || count == nullptr) {
        return 1;
    }
    AccessTable table(kList);
    if (!table.held()) {
        return 1;
    }
    const uint32_t in_use = table.in_use();
    if (in_use == 0) {
        *entries = nullptr;
        *count = 0;
        return 0;
    }
    auto *copy = static_cast<AccessControlEntry *>(std::calloc(in_use, sizeof(AccessControlEntry)));
    *entries = copy;
    if (copy == nullptr) {
        return 1;
    }
    std::memcpy(copy, &table.entry(0), in_use * sizeof(AccessControlEntry));
    *count = in_use;
    return 0;
}

} // namespace tbx::access_control
