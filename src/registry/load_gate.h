// Serialises the loading of a missing protocol per GUID: while one thread
// reads the map file and runs the library's entry point for a GUID, other
// threads asking for that GUID wait, and then find it in the database. A
// wait that could never end is not begun: the load would have to wait, at
// once or through other loads, for the thread that wants to wait for it.
#pragma once

#include "tamblirox.h"

namespace tbx::registry {

struct GuidGate;

class LoadGate {
  public:
    enum class Entry {
        kEntered,       // this thread now loads the GUID
        kLoadingHere,   // this thread is loading the GUID already, further out
        kWouldDeadlock, // the thread loading it waits, at last, for this one
    };

    // Waits until no other thread holds the gate of guid, and takes it,
    // unless the wait could never end. Throws std::bad_alloc when the gate
    // cannot be made.
    explicit LoadGate(const GUID &guid);
    ~LoadGate();
    LoadGate(const LoadGate &) = delete;
    LoadGate &operator=(const LoadGate &) = delete;

    [[nodiscard]] Entry entry() const noexcept { return entry_; }

  private:
    GuidGate *gate_;
    Entry entry_;
};

} // namespace tbx::registry
