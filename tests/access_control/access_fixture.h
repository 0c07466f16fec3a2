// Shared helpers of the access control tests: the grants in force, the raw
// segment, lock files and the semaphore as other processes see them.
#pragma once

#include "novra_access_control/holder_record.h"
#include "tamblirox.h"
#include "test_files.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tbx::test {

class Channel;
class Child;

inline constexpr uint32_t kRO = 0; // read-only access
inline constexpr uint32_t kRW = 1; // read-write access

inline constexpr const char *kSemaphoreFile = "/dev/shm/sem.novraAccessSharedMemSempahore";
inline constexpr const char *kSemaphoreName = "/novraAccessSharedMemSempahore";

struct Grant {
    std::string label;
    std::string mountPoint;
    uint32_t accessType;
    uint32_t refCount;
    bool operator==(const Grant &) const = default;
};

// The grants in force, through GetMountedPartitions (which also attaches).
std::vector<Grant> mounted();

// The key of the shared segment and a copy of its 8192 bytes.
key_t segment_key();
std::vector<unsigned char> segment_bytes();

int semaphore_value(); // of the attached semaphore
gid_t novra_gid();
void remove_novra_group(); // from the sandbox's /etc/group
// The identity of a process of the library that took a liveness slot and
// has ended (and been reaped); its pid is given too.
uint64_t ended_process(pid_t *pid = nullptr);
// A child's body: takes a liveness slot of its own (through this program's
// copy of the rules), sends its identity as its first line and runs until
// the parent sends one.
int hold_liveness_slot(Channel &channel);

// The holder record of the attached table; the process that holds the
// library's lock (0: nobody); and a holder put on record as if it held the
// lock and the semaphore (the caller holds the semaphore).
access_control::HolderTail &holder_tail();
uint64_t recorded_holder();
void record_holder(uint64_t identity);

// GetCompAccess's path, freed; true when granted.
bool granted(const char *label, uint32_t accessType);

// A child's body: takes one grant, sends its root ("refused" when there is
// none), and gives it back once the parent sends a line (unless it is killed
// before).
int hold_grant(Channel &channel, const char *label, uint32_t accessType);

// Takes the attached semaphore directly, as a process of other code would.
class HeldSemaphore {
  public:
    HeldSemaphore();
    ~HeldSemaphore();
    HeldSemaphore(const HeldSemaphore &) = delete;
    HeldSemaphore &operator=(const HeldSemaphore &) = delete;
};

// A child's exit status for its checks: 0 when all held, else 1 with the
// child's debug log written to the standard error stream.
int child_result(bool checks_held);

// Drops root for uid (and group gid, with supplementary groups).
void become_user(uid_t uid, gid_t gid, const std::vector<gid_t> &groups);

// A holder paused inside its grant, as become_holder() makes it, outlives
// several wait periods of a waiter made by become_waiter(): the waiter waits
// (it never takes over) and is granted once the holder goes on.
void expect_live_holder_waited_for(const std::function<void()> &become_holder,
                                   const std::function<void()> &become_waiter);
// The same for a holder already paused inside its grant of "nvx0h".
void expect_paused_holder_waited_for(Child &holder, const std::function<void()> &become_waiter);

// Why tests of other users cannot run here ("" when they can): they need
// root, and a sandbox where other user ids exist (not a user namespace that
// maps only one).
std::string why_no_other_users();
// Lets the group "novra" make lock files in /mmc1, as on the controller.
void open_mmc1_to_novra();
// Mounts a /proc of this test's own with hidepid=2, so that processes of
// other users are hidden from each other; false when that cannot be done.
bool hide_processes_of_other_users();

} // namespace tbx::test
