// The children's bodies and scenes of child_bodies.h.
#include "child_bodies.h"

#include "attached_table.h"
#include "captured_log.h"
#include "child_process.h"
#include "grant_calls.h"
#include "novra_access_control/process_identity.h"
#include "tamblirox.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace tbx::test {

// Runs the far side of multi-process tests: some functions are bodies passed to Child, others fork
// such children and judge how they end. Parent and child take turns over the pipes: a child's
// first line says it has got as far as the parent needs, and the parent's line lets it finish. The
// waiting scenes use pause and wait notes instead of sleeping, then check the shared table and the
// semaphore from the parent.
int hold_liveness_slot(Channel &c) {
    access_control::forget_current_process();
    access_control::take_own_slot(std::nullopt);
    c.send(std::to_string(access_control::current_process()));
    (void)c.receive();
    return 0;
}

uint64_t ended_process(pid_t *pid) {
    Child child(hold_liveness_slot);
    // Read while the child still runs; wait() then reaps it, so the identity returned belongs to a
    // process that is gone.
    const uint64_t identity = std::stoull(child.receive());
    child.send("end");
    EXPECT_EQ(child.wait(), 0);
    if (pid != nullptr) {
        *pid = child.pid();
    }
    return identity;
}

int hold_grant(Channel &channel, const char *label, uint32_t accessType) {
    char *root = GetCompAccess(label, nullptr, accessType);
    // A refused child still waits for the parent's line and then ends with 1; a granted one ends
    // with the result of its release.
    channel.send(root != nullptr ? root : "refused");
    std::free(root);
    channel.receive();
    return root != nullptr ? ReleaseCompAccess(label, nullptr) : 1;
}

int child_result(bool checks_held) {
    if (!checks_held) {
        std::fprintf(stderr, "child %d failed; its log:\n%s", getpid(), log_text().c_str());
    }
    return checks_held ? 0 : 1;
}

void expect_live_holder_waited_for(const std::function<void()> &become_holder,
                                   const std::function<void()> &become_waiter) {
    Child holder([&become_holder](Channel &c) {
        become_holder();
        c.pause_at(Call::kLog, "Mount Point returned");
        return child_result(granted("nvx0h", kRO));
    });
    // The waiter may only start once the holder is known to be stopped inside its grant, otherwise
    // it could be granted without waiting.
    ASSERT_TRUE(holder.await_event('P'));
    expect_paused_holder_waited_for(holder, become_waiter);
}

void expect_paused_holder_waited_for(Child &holder, const std::function<void()> &become_waiter) {
    Child waiter([&become_waiter](Channel &c) {
        become_waiter();
        report_waits(c.events());
        c.send(granted("nvx0w", kRO) ? "granted" : "refused");
        c.send(std::to_string(count_in_log("took over")));
        return 0;
    });
    // Several wait periods pass, each ending with a look at the holder.
    for (int period = 0; period < 4; ++period) {
        ASSERT_TRUE(waiter.await_event('T'));
    }
    // A line here would mean the waiter got its answer while the holder was still paused.
    EXPECT_FALSE(waiter.has_line_ready());
    holder.resume();
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(waiter.receive(), "granted");
    EXPECT_EQ(waiter.receive(), "0");
    EXPECT_EQ(waiter.wait(), 0);
    // Neither child releases its read-only grant, so the entries of nvx0h and nvx0w both remain.
    EXPECT_EQ(mounted().size(), 2u); // the grants the two left when they ended
    EXPECT_EQ(semaphore_value(), 1);
}

} // namespace tbx::test
