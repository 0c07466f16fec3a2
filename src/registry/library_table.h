// The loaded-library table: each protocol library opened once per path,
// with its entry points resolved when it is first opened, linked in load
// order from libDatabase under libDatabaseLock. A library's code stays
// mapped while anything of it can still run: whoever may call into it holds
// a pin, and an unload that takes the library out of the table leaves the
// close to the last pin.
#pragma once

#include "tamblirox.h"

#include <pthread.h>

#include <utility>

namespace tbx::registry {

// Symbol names of a library's entry points; only init is required.
struct EntryPointNames {
    const char *init = nullptr;
    const char *clean = nullptr;
    const char *refresh = nullptr;
    const char *cmd = nullptr;
};

struct TableEntry;

// Keeps a loaded library mapped, and its record valid, for as long as it
// lives; the last pin of a library taken out of the table closes it.
class LibraryPin {
  public:
    LibraryPin() noexcept = default;
    ~LibraryPin() { reset(); }
    LibraryPin(LibraryPin &&other) noexcept : entry_(std::exchange(other.entry_, nullptr)) {}
    LibraryPin &operator=(LibraryPin &&other) noexcept;
    LibraryPin(const LibraryPin &) = delete;
    LibraryPin &operator=(const LibraryPin &) = delete;

    [[nodiscard]] LibraryRecord *get() const noexcept;
    LibraryRecord *operator->() const noexcept { return get(); }
    explicit operator bool() const noexcept { return entry_ != nullptr; }

    // Another pin of the same library (none when this one is empty).
    [[nodiscard]] LibraryPin share() const noexcept;

    // Lets go of the library, if pinned.
    void reset() noexcept;

  private:
    friend LibraryPin pin_entry(TableEntry *entry) noexcept;
    friend LibraryPin pin_library_at(const void *address) noexcept;
    // Takes over a pin already counted for entry.
    explicit LibraryPin(TableEntry *entry) noexcept : entry_(entry) {}

    TableEntry *entry_ = nullptr;
};

// A new pin of a library in the table (or still pinned out of it).
LibraryPin pin_entry(TableEntry *entry) noexcept;

// 0 with the library of path pinned, opening it when no record of that
// path exists; -1 when it cannot be opened (with a message), when path or
// names.init is null, or when a lock wait fails. Two threads loading one
// new path end with one record.
int32_t load_library(const char *path, const EntryPointNames &names, LibraryPin &pin) noexcept;

// A pin of the loaded library (in the table or taken out and still pinned)
// whose code or data holds address; empty when no such library exists.
LibraryPin pin_library_at(const void *address) noexcept;

// The span in which the INIT or REFRESH entry point of a pinned library
// runs. An unload that meets a running entry point takes the library out
// of the table at once but leaves its CLEAN to the end of the last such
// span, so that CLEAN sees everything the entry point registered.
class EntryPointRun {
  public:
    // False, beginning nothing, when the library has left the table.
    [[nodiscard]] bool begin(const LibraryPin &pin) noexcept;
    // Runs a CLEAN that an unload left to this span, if this was the last.
    ~EntryPointRun();
    EntryPointRun() noexcept = default;
    EntryPointRun(const EntryPointRun &) = delete;
    EntryPointRun &operator=(const EntryPointRun &) = delete;

    // Ends the span before the end of the scope.
    void end() noexcept;

  private:
    friend int resume_table_in_child() noexcept;
    // Takes this run out of the list of running entry points and gives its
    // library; the caller holds libDatabaseLock.
    TableEntry *leave_runs() noexcept;
    TableEntry *entry_ = nullptr;
    pthread_t owner_{};
    EntryPointRun *next_ = nullptr; // in the list of running entry points
    EntryPointRun *previous_ = nullptr;
};

// Runs CLEAN of the first record that is record or has path (either may be
// null), with libDatabaseLock held, then takes it out of the table; its
// close waits for its last pin, and its CLEAN for its running INIT or
// REFRESH entry points. 1 unloaded, 0 no match or the lock could not be
// taken.
uint32_t unload_library(const char *path, const LibraryRecord *record) noexcept;

// Whether this thread runs a CLEAN entry point, with libDatabaseLock held:
// it must then wait for no other thread's load, which may need that lock.
bool cleaning_in_this_thread() noexcept;

// Fork handlers of the table: the thread that forks holds libDatabaseLock
// (unless it holds it already, in a CLEAN) and then the pins across the
// fork; the child forgets the INIT and REFRESH entry points that other
// threads were running, which never end there, and tells how many.
void prepare_table_for_fork() noexcept;
void prepare_pins_for_fork() noexcept;
void resume_table_in_parent() noexcept;
int resume_table_in_child() noexcept;

} // namespace tbx::registry
