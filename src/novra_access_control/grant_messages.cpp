// The grant calls' lines. A text argument that is null is shown as
// "(null)", as the C library's printf shows it.
#include "grant_messages.h"

#include "util/debug_log.h"

namespace tbx::access_control {

namespace {

// Each name serves twice: as the step handed to TBX_LOG and, where the text has a place for it, as
// a format argument.
constexpr const char *kGrant = "GetCompAccess";
constexpr const char *kRelease = "ReleaseCompAccess";

// Needed because both entry lines are logged before the callers test the label for null, and
// printf's %s is undefined for a null pointer.
const char *shown(const char *text) noexcept {
    return text != nullptr ? text : "(null)";
}

} // namespace

void log_grant_entered(const char *label, const char *mountPoint, uint32_t accessType) noexcept {
    TBX_LOG(log::kError, kGrant,
            "Entering %s - partitionLabel = %s mountPoint = %s AccessType = %x\n", kGrant,
            shown(label), shown(mountPoint), accessType);
}

// The label goes in without shown(): grant_access has already returned for a null one.
void log_label_refused(const char *label) noexcept {
    TBX_LOG(log::kError, kGrant, "%s: refused partitionLabel = %s\n", kGrant, label);
}

void log_partition_locked_here() noexcept {
    TBX_LOG(log::kError, kGrant, "%s: Partition Already locked\n", kGrant);
}

void log_locked_read_write() noexcept {
    TBX_LOG(log::kError, kGrant, "%s: Partition has Already locked RW \n", kGrant);
}

// The precision in %.8s stops the read at the array's end, so a label that fills all 8 bytes needs
// no terminator.
void log_count_at_largest(const char (&label)[8]) noexcept {
    TBX_LOG(log::kError, kGrant, "%s: refCount of %.8s is at its largest, not granted\n", kGrant,
            label);
}

// share_existing reads the count after add_grant; %x prints it in hexadecimal, so 16 appears as
// 10.
void log_existing_mount(uint32_t refCount, const char *mountPoint) noexcept {
    TBX_LOG(log::kError, kGrant, "Mount exists with refcount = %x\n", refCount);
    TBX_LOG(log::kError, kGrant, "Existing Mount = %s\n", mountPoint);
}

void log_read_only_in_force() noexcept {
    TBX_LOG(log::kError, kGrant, "Mount failed, already some one acquired with RO request\n");
}

void log_table_full(const char *label, uint32_t partCount) noexcept {
    TBX_LOG(log::kError, kGrant, "%s: no free entry for partitionLabel = %s, partCount = %x\n",
            kGrant, label, partCount);
}

// record_new calls this before add_entry, so the count leaves out the entry about to be made.
void log_new_entry(uint32_t partCount) noexcept {
    TBX_LOG(log::kError, kGrant, "partCount = %x\n", partCount);
}

void log_mount_point_returned(const char *mountPoint) noexcept {
    TBX_LOG(log::kError, kGrant, "Mount Point returned = %s\n", mountPoint);
}

// Reached only after a new entry is recorded and the table released; a shared read-only grant or a
// refusal returns without it.
void log_grant_exiting() noexcept {
    TBX_LOG(log::kError, kGrant, "Exiting %s\n", kGrant);
}

// A partCount of 0 can also mean that no table is attached.
void log_release_entered(const char *label, const char *mountPoint, uint32_t partCount) noexcept {
    TBX_LOG(log::kError, kRelease,
            "Entering %s - partitionLabel %s mountPoint = %s gAccessControlSharedMem->partCount = "
            "%x\n",
            kRelease, shown(label), shown(mountPoint), partCount);
}

void log_release_exiting() noexcept {
    TBX_LOG(log::kError, kRelease, "Exiting %s\n", kRelease);
}

void log_held_by_another(const char *label) noexcept {
    TBX_LOG(log::kError, kRelease, "%s: %s is held read-write by another process, not released\n",
            kRelease, label);
}

// A count of 0 here means that the entry's removal follows.
void log_count_after_release(uint32_t refCount) noexcept {
    TBX_LOG(log::kError, kRelease, "%s refCount after unmount = %x\n", kRelease, refCount);
}

void log_release_lock(const char *label) noexcept {
    TBX_LOG(log::kError, kRelease, "%s releaseLock for %s\n", kRelease, label);
}

// Logged only when remove() returns true, with the count read afterwards.
void log_last_entry_removed(uint32_t partCount) noexcept {
    TBX_LOG(log::kError, kRelease, "%s gAccessControlSharedMem->partCount = %x\n", kRelease,
            partCount);
}

} // namespace tbx::access_control
