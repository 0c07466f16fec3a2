// The loaded-library table: each protocol library opened once per path,
// with its entry points resolved when it is first opened, linked in load
// order from libDatabase under libDatabaseLock, and kept open while one of
// its entry points is being called.
#pragma once

#include "tamblirox.h"

#include <utility>

namespace tbx::registry {

// Symbol names of a library's entry points; only init is required.
struct EntryPointNames {
    const char *init = nullptr;
    const char *clean = nullptr;
    const char *refresh = nullptr;
    const char *cmd = nullptr;
};

// A loaded library held for calls into its entry points. While it is held,
// an unload of the library runs CLEAN and takes the record out of the
// table, but the library stays open and the record valid: the last holder
// closes the library and frees the record when it lets go.
class LibraryUse {
  public:
    LibraryUse() noexcept = default;
    ~LibraryUse() { reset(); }
    LibraryUse(LibraryUse &&other) noexcept : record_(std::exchange(other.record_, nullptr)) {}
    LibraryUse &operator=(LibraryUse &&other) noexcept;
    LibraryUse(const LibraryUse &) = delete;
    LibraryUse &operator=(const LibraryUse &) = delete;

    [[nodiscard]] LibraryRecord *get() const noexcept { return record_; }
    LibraryRecord *operator->() const noexcept { return record_; }

    // Lets go of the library, if held.
    void reset() noexcept;

  private:
    friend int32_t load_library(const char *, const EntryPointNames &, LibraryUse &) noexcept;
    // Takes over a use already counted for record.
    explicit LibraryUse(LibraryRecord *record) noexcept : record_(record) {}

    LibraryRecord *record_ = nullptr;
};

// 0 with the record of path held in use, opening the library when no record
// of that path exists; -1 when it cannot be opened (with a message), when
// path or names.init is null, or when a lock wait fails. Two threads
// loading one new path end with one record.
int32_t load_library(const char *path, const EntryPointNames &names, LibraryUse &use) noexcept;

// Runs CLEAN of the first record that is record or has path (either may be
// null), with libDatabaseLock held, then takes it out of the table and
// closes it, or leaves the close to its last holder. 1 unloaded, 0 no match
// or the lock could not be taken.
uint32_t unload_library(const char *path, const LibraryRecord *record) noexcept;

} // namespace tbx::registry
