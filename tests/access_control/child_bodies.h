// What the access control tests' children do and how their ends are
// judged: bodies that hold a grant or a liveness slot, a child's result
// with its log, and the scene of a live holder that a waiter waits for.
#pragma once

#include <cstdint>
#include <functional>
#include <sys/types.h>

namespace tbx::test {

class Channel;
class Child;

// The identity of a process of the library that took a liveness slot and
// has ended (and been reaped); its pid is given too.
uint64_t ended_process(pid_t *pid = nullptr);
// A child's body: takes a liveness slot of its own (through this program's
// copy of the rules), sends its identity as its first line and runs until
// the parent sends one.
int hold_liveness_slot(Channel &channel);

// A child's body: takes one grant, sends its root ("refused" when there is
// none), and gives it back once the parent sends a line (unless it is killed
// before).
int hold_grant(Channel &channel, const char *label, uint32_t accessType);

// A child's exit status for its checks: 0 when all held, else 1 with the
// child's debug log written to the standard error stream.
int child_result(bool checks_held);

// A holder paused inside its grant, as become_holder() makes it, outlives
// several wait periods of a waiter made by become_waiter(): the waiter waits
// (it never takes over) and is granted once the holder goes on.
void expect_live_holder_waited_for(const std::function<void()> &become_holder,
                                   const std::function<void()> &become_waiter);
// The same for a holder already paused inside its grant of "nvx0h".
void expect_paused_holder_waited_for(Child &holder, const std::function<void()> &become_waiter);

} // namespace tbx::test
