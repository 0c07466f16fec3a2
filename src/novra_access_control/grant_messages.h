// The debug log lines of the grant calls, one function each, with their
// texts kept byte for byte; lines of this library's own stand beside them.
#pragma once

#include <cstdint>

namespace tbx::access_control {

// GetCompAccess
void log_grant_entered(const char *label, const char *mountPoint, uint32_t accessType) noexcept;
void log_label_refused(const char *label) noexcept;
void log_partition_locked_here() noexcept;
void log_locked_read_write() noexcept;
void log_count_at_largest(const char (&label)[8]) noexcept;
void log_existing_mount(uint32_t refCount, const char *mountPoint) noexcept;
void log_read_only_in_force() noexcept;
void log_table_full(const char *label, uint32_t partCount) noexcept;
void log_new_entry(uint32_t partCount) noexcept;
void log_mount_point_returned(const char *mountPoint) noexcept;
void log_grant_exiting() noexcept;

// ReleaseCompAccess
void log_release_entered(const char *label, const char *mountPoint, uint32_t partCount) noexcept;
void log_release_exiting() noexcept;
void log_held_by_another(const char *label) noexcept;
void log_count_after_release(uint32_t refCount) noexcept;
void log_release_lock(const char *label) noexcept;
void log_last_entry_removed(uint32_t partCount) noexcept;

} // namespace tbx::access_control
