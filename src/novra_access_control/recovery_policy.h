// When processes end while they hold something of the access control: who
// counts as alive, what of their holdings may be reclaimed, and when. The one
// place for these rules; the access table asks here at the points where a
// request would otherwise be refused or the table is full, and before it
// takes the place of its holder.
#pragma once

#include "file_locks.h"
#include "holder_record.h"
#include "process_identity.h"

#include <cstddef>
#include <cstdint>

namespace tbx::access_control {

// Who is alive. The library asks the kernel (has_ended); the rules below
// take the answers through this interface, so that they can be tried
// without processes.
class Liveness {
  public:
    virtual bool has_ended(ProcessIdentity process) noexcept = 0;
    // Whether anyone else holds the lock file of label (as passed): a
    // read-write entry whose lock file is held is in force, whatever the
    // records say; one whose lock file is free has no holder.
    virtual LockFileState lock_file(const char *label) noexcept = 0;

  protected:
    ~Liveness() = default;
};

// The kernel's answers, each process asked once for the life of the object.
class KernelLiveness final : public Liveness {
  public:
    bool has_ended(ProcessIdentity process) noexcept override;
    LockFileState lock_file(const char *label) noexcept override;

  private:
    static constexpr std::size_t kRemembered = 16;
    ProcessIdentity asked_[kRemembered]; // the first count_ are set
    bool ended_[kRemembered];
    std::size_t count_ = 0;
};

// Whether a waiter may take the library's lock from holder: only a process
// that the kernel says has ended, never one of its own threads.
bool may_take_over(ProcessIdentity holder, ProcessIdentity self, Liveness &liveness) noexcept;

// What an ended holder of the library's lock left of the access semaphore.
enum class SemaphoreLeft {
    kFree,     // it had not taken the semaphore, or had given it back
    kTaken,    // it held the semaphore: the one who takes its place holds it now
    kUncertain // it died taking or giving it back: whoever waits for it a while and does not
               // get it holds it in its place
};
SemaphoreLeft semaphore_left(SemaphorePhase phase) noexcept;

// The longest wait for the semaphore after a holder died taking or giving
// it back, before its place is taken: a live holder of other code gives the
// semaphore back well within it.
inline constexpr long kUncertainSemaphoreSeconds = 3;

// An entry's refCount seen against its record: how many of its grants the
// record counts, and how many of those are of processes still running.
struct RecordedGrants {
    uint32_t recorded;
    uint32_t running;
};

// How many of an entry's refCount grants may still be in force: those of
// running processes, and those the record does not know the holder of. A
// count below the recorded one (a release by a process that held nothing)
// is taken from the ended processes first.
constexpr uint32_t grants_in_force(uint32_t refCount, RecordedGrants grants) noexcept {
    const uint32_t unknown = refCount > grants.recorded ? refCount - grants.recorded : 0;
    const uint64_t possible = uint64_t{grants.running} + unknown;
    return possible < refCount ? static_cast<uint32_t>(possible) : refCount;
}

// Who holds a read-write entry, as far as the record tells.
enum class WriterState { kRunning, kEnded, kUnknown };

} // namespace tbx::access_control
