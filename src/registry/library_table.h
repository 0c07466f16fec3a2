// The loaded-library table: each protocol library opened once per path,
// with its entry points resolved when it is first opened, linked in load
// order from libDatabase under libDatabaseLock.
#pragma once

#include "tamblirox.h"

namespace tbx::registry {

// Symbol names of a library's entry points; only init is required.
struct EntryPointNames {
    const char *init = nullptr;
    const char *clean = nullptr;
    const char *refresh = nullptr;
    const char *cmd = nullptr;
};

// 0 with the record of path at *out, opening the library when no record of
// that path exists; -1 when it cannot be opened (with a message), when
// path, names.init or out is null, or when a lock wait fails. Two threads
// loading one new path end with one record.
int32_t load_library(const char *path, const EntryPointNames &names, LibraryRecord **out) noexcept;

// Runs CLEAN of the first record that is record or has path (either may be
// null), with libDatabaseLock held, then closes and forgets it. 1 closed,
// 0 no match or the lock could not be taken.
uint32_t unload_library(const char *path, const LibraryRecord *record) noexcept;

// Calls every loaded library's CLEAN entry point in load order, taking no
// lock and changing nothing in the table.
void clean_every_library() noexcept;

} // namespace tbx::registry
