// Grants and releases. The order of taking is always: the attachment's
// mutex (inside initializeSharedMem), the access semaphore, then a lock
// file; the table is changed last, and everything is given back in reverse
// before the call returns.
#include "component_access.h"

#include "file_locks.h"
#include "grant_table.h"
#include "partition_label.h"
#include "shared_table.h"
#include "table_lock.h"
#include "util/debug_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tbx::access_control {

namespace {

constexpr const char *kGrant = "GetCompAccess";
constexpr const char *kRelease = "ReleaseCompAccess";
constexpr const char *kList = "GetMountedPartitions";
constexpr int kLockAttempts = 3;

const char *shown(const char *text) noexcept {
    return text != nullptr ? text : "(null)";
}

// The lock file taken for a read-write request; given back when the request
// ends without a recorded grant.
class RequestLockFile {
  public:
    explicit RequestLockFile(const char *lowered) noexcept : lowered_(lowered) {}
    ~RequestLockFile() {
        if (held_) {
            releaseLock(lowered_);
        }
    }
    RequestLockFile(const RequestLockFile &) = delete;
    RequestLockFile &operator=(const RequestLockFile &) = delete;

    bool take(const char *label) noexcept {
        for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
            if (getFileLock(lowered_) == 0) {
                held_ = true;
                return true;
            }
            TBX_LOG(log::kError, kGrant, "%s: Could not get file lock for partitionLabel = %s\n",
                    kGrant, label);
        }
        TBX_LOG(log::kError, kGrant, "%s: retry error file lock for partitionLabel = %s\n", kGrant,
                label);
        return false;
    }

    // The grant is recorded: the lock file stays held until its release.
    void keep() noexcept { held_ = false; }

  private:
    const char *lowered_;
    bool held_ = false;
};

// Takes the grants of ended processes off a tracked entry; a read-write
// entry whose lock file nobody holds (lock_file_free: this request has just
// taken it) has lost its holder. True when the entry is gone.
bool reclaim(GrantTable &table, uint32_t index, const char *function, bool lock_file_free,
             ProcessIdentity self) noexcept {
    if (!table.tracked(index)) {
        return false;
    }
    AccessControlEntry &entry = table.entry(index);
    if (entry.accessType == kReadWrite) {
        const LockFileState state =
            lock_file_free ? LockFileState::kFree
                           : probe_lock_file(LoweredLabel(entry.partitionLabel).c_str());
        if (state == LockFileState::kFree) {
            TBX_LOG(log::kError, function,
                    "%s: removed read-write grant of %.8s, nobody holds its lock file\n", function,
                    entry.partitionLabel);
            table.remove(index);
            return true;
        }
        if (state == LockFileState::kHeld) {
            return false;
        }
    }
    if (table.take_ended_grants(index, function, self) == 0 || entry.refCount != 0) {
        return false;
    }
    table.remove(index);
    return true;
}

// The first entry of label that is still in force once the grants of ended
// processes are taken off, or -1.
int first_in_force(GrantTable &table, const char *label, const char *function,
                   ProcessIdentity self) noexcept {
    int index = table.find(label);
    while (index >= 0 && reclaim(table, static_cast<uint32_t>(index), function, false, self)) {
        index = table.find(label, static_cast<uint32_t>(index));
    }
    return index;
}

char *share_existing(GrantTable &table, uint32_t index, ProcessIdentity self) noexcept {
    AccessControlEntry &entry = table.entry(index);
    if (entry.accessType != kReadOnly) {
        TBX_LOG(log::kError, kGrant, "%s: Partition has Already locked RW \n", kGrant);
        return nullptr;
    }
    // Without the copy the grant is refused: a second entry of the label
    // would break the one-entry-per-label rule.
    const std::size_t length = strnlen(entry.mountPoint, sizeof entry.mountPoint - 1);
    auto *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr) {
        return nullptr;
    }
    std::memcpy(copy, entry.mountPoint, length);
    copy[length] = '\0';
    table.add_grant(index, self);
    TBX_LOG(log::kError, kGrant, "Mount exists with refcount = %x\n", entry.refCount);
    TBX_LOG(log::kError, kGrant, "Existing Mount = %s\n", copy);
    return copy;
}

// Whether read-only grants of label are in force, after taking off those of
// ended processes and the read-write entries this request's lock file
// shows to be left over.
bool read_only_grants_in_force(GrantTable &table, const char *label,
                               ProcessIdentity self) noexcept {
    for (int index = table.find(label); index >= 0;) {
        const auto at = static_cast<uint32_t>(index);
        if (reclaim(table, at, kGrant, true, self)) {
            index = table.find(label, at);
            continue;
        }
        if (table.entry(at).refCount != 0) {
            return true;
        }
        index = table.find(label, at + 1);
    }
    return false;
}

char *record_new(GrantTable &table, const char *label, uint32_t accessType, ProcessIdentity self,
                 TableLock &lock, RequestLockFile &lock_file) noexcept {
    if (table.full()) {
        TBX_LOG(log::kError, kGrant, "%s: no free entry for partitionLabel = %s, partCount = %x\n",
                kGrant, label, gAccessControlSharedMem->partCount);
        return nullptr;
    }
    const std::size_t size = std::strlen(label) + 8;
    auto *root = static_cast<char *>(std::calloc(size, 1));
    if (root == nullptr) {
        return nullptr;
    }
    (void)std::snprintf(root, size, "/mmc1/%s", label);
    TBX_LOG(log::kError, kGrant, "partCount = %x\n", gAccessControlSharedMem->partCount);
    const AccessControlEntry &entry = table.fill_new(label, root, accessType);
    TBX_LOG(log::kError, kGrant, "Mount Point returned = %s\n", entry.mountPoint);
    table.commit_new(self);
    lock_file.keep();
    lock.release();
    TBX_LOG(log::kError, kGrant, "Exiting %s\n", kGrant);
    return root;
}

// Removes entry index once its count is 0: label and mount point cleared,
// the lock file given back, later entries moved down.
void remove_released(GrantTable &table, uint32_t index, const char *label) noexcept {
    AccessControlEntry &entry = table.entry(index);
    std::memset(entry.partitionLabel, 0, sizeof entry.partitionLabel);
    std::memset(entry.mountPoint, 0, sizeof entry.mountPoint);
    if (entry.accessType == kReadWrite) {
        TBX_LOG(log::kError, kRelease, "%s releaseLock for %s\n", kRelease, label);
        releaseLock(label);
    }
    entry.accessType = 0;
    if (table.remove(index)) {
        TBX_LOG(log::kError, kRelease, "%s gAccessControlSharedMem->partCount = %x\n", kRelease,
                gAccessControlSharedMem->partCount);
    }
}

} // namespace

char *grant_access(const char *partitionLabel, const char *mountPoint,
                   uint32_t accessType) noexcept {
    TBX_LOG(log::kError, kGrant,
            "Entering %s - partitionLabel = %s mountPoint = %s AccessType = %x\n", kGrant,
            shown(partitionLabel), shown(mountPoint), accessType);
    if (partitionLabel == nullptr) {
        return nullptr;
    }
    if (!is_acceptable_label(partitionLabel)) {
        TBX_LOG(log::kError, kGrant, "%s: refused partitionLabel = %s\n", kGrant, partitionLabel);
        return nullptr;
    }
    if (initializeSharedMem() != 0) {
        return nullptr;
    }
    const LoweredLabel lowered(partitionLabel);
    AttachedTable source;
    TableLock lock(gAccessControlSharedMemSemaphore, kGrant, source);
    if (!lock.held()) {
        return nullptr;
    }
    RequestLockFile lock_file(lowered.c_str());
    if (accessType == kReadWrite) {
        if (!lock_file.take(partitionLabel)) {
            return nullptr;
        }
    } else if (accessType == kReadOnly) {
        if (holds_lock_file_with_prefix(lowered.c_str())) {
            TBX_LOG(log::kError, kGrant, "%s: Partition Already locked\n", kGrant);
            return nullptr;
        }
    } else {
        return nullptr;
    }

    GrantTable table(*gAccessControlSharedMem, lock.grants());
    table.reconcile();
    const ProcessIdentity self = lock.self();
    if (accessType == kReadOnly) {
        const int index = first_in_force(table, partitionLabel, kGrant, self);
        if (index >= 0) {
            return share_existing(table, static_cast<uint32_t>(index), self);
        }
    } else if (read_only_grants_in_force(table, partitionLabel, self)) {
        TBX_LOG(log::kError, kGrant, "Mount failed, already some one acquired with RO request\n");
        return nullptr;
    }
    return record_new(table, partitionLabel, accessType, self, lock, lock_file);
}

int32_t release_access(const char *partitionLabel, const char *mountPoint) noexcept {
    // The count is only shown; it is read without the semaphore.
    AccessControlSharedMem *attached = attached_table();
    const uint32_t shown_count = attached != nullptr ? part_count_unlocked(*attached) : 0;
    TBX_LOG(log::kError, kRelease,
            "Entering %s - partitionLabel %s mountPoint = %s gAccessControlSharedMem->partCount = "
            "%x\n",
            kRelease, shown(partitionLabel), shown(mountPoint), shown_count);
    if (partitionLabel == nullptr || initializeSharedMem() != 0) {
        return 1;
    }
    AttachedTable source;
    TableLock lock(gAccessControlSharedMemSemaphore, kRelease, source);
    if (!lock.held()) {
        return 1;
    }
    GrantTable table(*gAccessControlSharedMem, lock.grants());
    table.reconcile();
    const int found = table.find(partitionLabel);
    if (found < 0) {
        lock.release();
        TBX_LOG(log::kError, kRelease, "Exiting %s\n", kRelease);
        return 1;
    }
    const auto index = static_cast<uint32_t>(found);
    AccessControlEntry &entry = table.entry(index);
    if (entry.accessType == kReadWrite) {
        // Only the holder, or anyone once the holder has ended, may end a
        // read-write grant.
        if (!holds_lock_file(partitionLabel) &&
            probe_lock_file(LoweredLabel(partitionLabel).c_str()) != LockFileState::kFree) {
            TBX_LOG(log::kError, kRelease,
                    "%s: %s is held read-write by another process, not released\n", kRelease,
                    partitionLabel);
            return 1;
        }
    } else if (reclaim(table, index, kRelease, false, lock.self())) {
        return 0;
    }
    if (entry.refCount != 0) {
        table.take_grant(index, lock.self());
        TBX_LOG(log::kError, kRelease, "%s refCount after unmount = %x\n", kRelease,
                entry.refCount);
        if (entry.refCount != 0) {
            return 0;
        }
    }
    remove_released(table, index, partitionLabel);
    return 0;
}

int32_t list_grants(AccessControlEntry **entries, uint32_t *count) noexcept {
    if (entries == nullptr || count == nullptr || initializeSharedMem() != 0) {
        return 1;
    }
    AttachedTable source;
    TableLock lock(gAccessControlSharedMemSemaphore, kList, source);
    if (!lock.held()) {
        return 1;
    }
    const uint32_t in_use = GrantTable(*gAccessControlSharedMem, nullptr).in_use();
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
    std::memcpy(copy, gAccessControlSharedMem->entries, in_use * sizeof(AccessControlEntry));
    *count = in_use;
    return 0;
}

} // namespace tbx::access_control
