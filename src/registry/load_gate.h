// Serialises the loading of a missing protocol per GUID: while one thread
// reads the map file and runs the library's entry point for a GUID, other
// threads asking for that GUID wait, and then find it in the database.
#pragma once

#include "tamblirox.h"

namespace tbx::registry {

struct GuidGate;

class LoadGate {
  public:
    // Waits until no other thread holds the gate of guid. The thread that
    // holds it may enter it again (an entry point that looks its own GUID
    // up). Throws std::bad_alloc when the gate cannot be made.
    explicit LoadGate(const GUID &guid);
    ~LoadGate();
    LoadGate(const LoadGate &) = delete;
    LoadGate &operator=(const LoadGate &) = delete;

  private:
    GuidGate *gate_;
};

} // namespace tbx::registry
