// Serialises the loading of a missing protocol per GUID: while one thread
// reads the map file and runs the library's entry point for a GUID, other
// threads asking for that GUID wait, until the load ends or an instance of
// the GUID is registered, and then look in the database again. A wait that
// could never end is not begun: the load would have to wait, at once or
// through other loads, for the thread that wants to wait for it, or the
// waiting thread runs a CLEAN whose lock the load may need.
#pragma once

#include "tamblirox.h"

namespace tbx::registry {

class LoadGate {
  public:
    enum class Entry {
        kEntered,       // this thread now loads the GUID
        kRegistered,    // an instance of the GUID was registered meanwhile
        kLoadingHere,   // this thread is loading the GUID already, further out
        kWouldDeadlock, // the thread loading it waits, at last, for this one
    };

    // The count of registrations so far, read before the database is asked.
    static uint32_t registrations() noexcept;

    // Waits until no other thread holds the gate of guid, and takes it, or
    // until an instance is registered after seen (from registrations()
    // before the database missed), unless the wait could never end. Throws
    // std::bad_alloc when the gate cannot be made.
    LoadGate(const GUID &guid, uint32_t seen);
    ~LoadGate();
    LoadGate(const LoadGate &) = delete;
    LoadGate &operator=(const LoadGate &) = delete;

    [[nodiscard]] Entry entry() const noexcept { return entry_; }

    // Counts a registration and wakes the threads that wait at the gate of
    // guid: it has an instance.
    static void registered(const GUID &guid) noexcept;

    // Fork handlers. The child keeps only the gates that the forking thread
    // holds, and tells how many gates of other threads it dropped.
    static void prepare_for_fork() noexcept;
    static void resume_in_parent() noexcept;
    static int resume_in_child() noexcept;

  private:
    const GUID guid_;
    Entry entry_;
};

} // namespace tbx::registry
