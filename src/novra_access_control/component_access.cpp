// Grants and releases. The order of taking is always: the attachment's
// mutex (inside initializeSharedMem), the table (the library's lock, then
// the access semaphore), then a lock file; the table is changed last, and
// everything is given back in reverse before the call returns. Where a
// request would be refused, or the table is full, the recovery policy first
// takes off what processes that have ended left.
#include "component_access.h"

#include "file_locks.h"
#include "grant_table.h"
#include "partition_label.h"
#include "recovery_policy.h"
#include "shared_table.h"
#include "table_lock.h"
#include "util/debug_log.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace tbx::access_control {

namespace {

constexpr const char *kGrant = "GetCompAccess";
constexpr const char *kRelease = "ReleaseCompAccess";
constexpr const char *kList = "GetMountedPartitions";
constexpr int kLockAttempts = 3;
constexpr char kRootPrefix[] = "/mmc1/";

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

// A table that breaks the rules grants rely on is put right, with one line.
void repair_if_damaged(GrantTable &table) noexcept {
    if (!table.damaged()) {
        return;
    }
    const TableRepair repaired = table.repair();
    TBX_LOG(log::kError, kGrant,
            "%s: repaired the access table: partCount was %x, %u entries counting no grant "
            "dropped, %u read-write counts set to 1\n",
            kGrant, repaired.partCount, repaired.dropped, repaired.clamped);
}

// The first entry of label, for a read-only request; a read-write entry
// there would refuse it, unless its holder has ended.
int first_entry(GrantTable &table, const char *label, Liveness &liveness) noexcept {
    int index = table.find(label);
    while (index >= 0 && table.entry(static_cast<uint32_t>(index)).accessType != kReadOnly &&
           reclaim_entry(table, static_cast<uint32_t>(index), kGrant, liveness)) {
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
    if (entry.refCount == std::numeric_limits<uint32_t>::max()) {
        TBX_LOG(log::kError, kGrant, "%s: refCount of %.8s is at its largest, not granted\n",
                kGrant, entry.partitionLabel);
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

// Whether a grant of label is in force, for a read-write request (entries
// that count none are passed over), once the grants of ended processes are
// taken off.
bool label_in_force(GrantTable &table, const char *label, Liveness &liveness) noexcept {
    for (int index = table.find(label); index >= 0;) {
        const auto at = static_cast<uint32_t>(index);
        if (table.entry(at).refCount == 0) {
            index = table.find(label, at + 1);
        } else if (reclaim_entry(table, at, kGrant, liveness)) {
            index = table.find(label, at);
        } else {
            return true;
        }
    }
    return false;
}

char *record_new(GrantTable &table, const char *label, uint32_t accessType, TableLock &lock,
                 RequestLockFile &lock_file, Liveness &liveness) noexcept {
    if (table.full() && !make_room(table, kGrant, liveness)) {
        TBX_LOG(log::kError, kGrant, "%s: no free entry for partitionLabel = %s, partCount = %x\n",
                kGrant, label, gAccessControlSharedMem->partCount);
        return nullptr;
    }
    // "/mmc1/%s", label: every byte is written, so nothing needs clearing.
    const std::size_t length = std::strlen(label);
    auto *root = static_cast<char *>(std::malloc(sizeof kRootPrefix + length));
    if (root == nullptr) {
        return nullptr;
    }
    std::memcpy(root, kRootPrefix, sizeof kRootPrefix - 1);
    std::memcpy(root + sizeof kRootPrefix - 1, label, length + 1);
    TBX_LOG(log::kError, kGrant, "partCount = %x\n", gAccessControlSharedMem->partCount);
    const AccessControlEntry &entry = table.add_entry(label, root, accessType, lock.self());
    TBX_LOG(log::kError, kGrant, "Mount Point returned = %s\n", entry.mountPoint);
    lock_file.keep();
    lock.release();
    TBX_LOG(log::kError, kGrant, "Exiting %s\n", kGrant);
    return root;
}

// Whether the holder of read-write entry index has ended, for a release by
// another process: as its record tells, or, for an entry of other code, as
// its lock file does.
bool writer_gone(GrantTable &table, uint32_t index, const char *label) noexcept {
    KernelLiveness liveness;
    switch (read_write_holder(table, index, liveness)) {
    case WriterState::kRunning:
        return false;
    case WriterState::kEnded:
        return true;
    case WriterState::kUnknown:
        break;
    }
    return probe_lock_file(LoweredLabel(label).c_str()) == LockFileState::kFree;
}

// Removes entry index once its count is 0: the lock file given back, later
// entries moved down.
void remove_released(GrantTable &table, uint32_t index, const char *label) noexcept {
    if (table.entry(index).accessType == kReadWrite) {
        TBX_LOG(log::kError, kRelease, "%s releaseLock for %s\n", kRelease, label);
        releaseLock(label);
    }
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
    TableLock lock(gAccessControlSharedMemSemaphore, kGrant, *gAccessControlSharedMem);
    if (!lock.held()) {
        return nullptr;
    }
    RequestLockFile lock_file(lowered.c_str());
    if (accessType == kReadWrite) {
        if (!lock_file.take(partitionLabel)) {
            return nullptr;
        }
    } else if (accessType == kReadOnly) {
        if (holds_lock_file(lowered.c_str())) {
            TBX_LOG(log::kError, kGrant, "%s: Partition Already locked\n", kGrant);
            return nullptr;
        }
    } else {
        return nullptr;
    }

    GrantTable table(*gAccessControlSharedMem, lock.tail(), lock.journal());
    repair_if_damaged(table);
    KernelLiveness liveness;
    if (accessType == kReadOnly) {
        const int index = first_entry(table, partitionLabel, liveness);
        if (index >= 0) {
            return share_existing(table, static_cast<uint32_t>(index), lock.self());
        }
    } else if (label_in_force(table, partitionLabel, liveness)) {
        TBX_LOG(log::kError, kGrant, "Mount failed, already some one acquired with RO request\n");
        return nullptr;
    }
    return record_new(table, partitionLabel, accessType, lock, lock_file, liveness);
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
    TableLock lock(gAccessControlSharedMemSemaphore, kRelease, *gAccessControlSharedMem);
    if (!lock.held()) {
        return 1;
    }
    GrantTable table(*gAccessControlSharedMem, lock.tail(), lock.journal());
    const int found = table.find(partitionLabel);
    if (found < 0) {
        lock.release();
        TBX_LOG(log::kError, kRelease, "Exiting %s\n", kRelease);
        return 1;
    }
    const auto index = static_cast<uint32_t>(found);
    AccessControlEntry &entry = table.entry(index);
    // Only the holder, or anyone once the holder has ended, may end a
    // read-write grant.
    if (entry.accessType == kReadWrite && !holds_lock_file(partitionLabel) &&
        !writer_gone(table, index, partitionLabel)) {
        TBX_LOG(log::kError, kRelease,
                "%s: %s is held read-write by another process, not released\n", kRelease,
                partitionLabel);
        return 1;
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
    TableLock lock(gAccessControlSharedMemSemaphore, kList, *gAccessControlSharedMem);
    if (!lock.held()) {
        return 1;
    }
    const uint32_t in_use =
        GrantTable(*gAccessControlSharedMem, lock.tail(), lock.journal()).in_use();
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
