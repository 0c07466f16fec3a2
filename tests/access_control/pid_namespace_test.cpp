// Whether a holder has ended is the kernel's answer, the same in every pid
// namespace: a live holder in a container that shares the controller's IPC
// and /dev/shm is waited for and its grants stay in force, however its
// process id reads here; and a process given the id of a holder that died
// inside its grant takes that holder's place instead of waiting for itself.
#include "attached_table.h"
#include "captured_log.h"
#include "child_bodies.h"
#include "child_process.h"
#include "fault_points.h"
#include "grant_calls.h"
#include "tamblirox.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <unistd.h>

namespace tbx::test {
namespace {

// Runs body as pid 1 of a new pid namespace, in a grandchild that shares the
// child's channel; the child ends with the grandchild's result.
Child in_new_pid_namespace(const std::function<int(Channel &)> &body) {
    return Child([body](Channel &c) {
        if (unshare(CLONE_NEWPID) != 0) {
            c.send("no pid namespace");
            return 1;
        }
        Child init([&c, &body](Channel &) { return body(c); });
        return init.wait();
    });
}

TEST(AccessPidNamespaces, a_holder_in_another_pid_namespace_is_waited_for) {
    EXPECT_TRUE(mounted().empty());
    Child holder = in_new_pid_namespace([](Channel &c) {
        c.send(std::to_string(getpid()));
        c.pause_at(Call::kLog, "Mount Point returned");
        return child_result(granted("nvx0h", kRO));
    });
    ASSERT_EQ(holder.receive(), "1");
    ASSERT_TRUE(holder.await_event('P'));
    expect_paused_holder_waited_for(holder, [] {});
}

TEST(AccessPidNamespaces, a_read_only_grant_in_another_pid_namespace_stays_in_force) {
    Child holder = in_new_pid_namespace([](Channel &c) { return hold_grant(c, "nvx0a", kRO); });
    ASSERT_EQ(holder.receive(), "/mmc1/nvx0a");
    EXPECT_FALSE(granted("nvx0a", kRW));
    EXPECT_EQ(
        count_logged("GetCompAccess", "Mount failed, already some one acquired with RO request\n"),
        1u);
    EXPECT_EQ(count_in_log("grants of ended process"), 0u);
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0a", "/mmc1/nvx0a", kRO, 1}}));
    holder.send("release");
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_TRUE(mounted().empty());
}

// The id is handed out again on purpose (ns_last_pid of a pid namespace of
// the test's own): the new process finds its own id on record as the holder.
TEST(AccessPidNamespaces, a_process_given_a_dead_holders_id_takes_its_place) {
    EXPECT_TRUE(mounted().empty());
    Child run = in_new_pid_namespace([](Channel &c) {
        Child dying([](Channel &d) {
            d.pause_at(Call::kLog, "Mount Point returned");
            return child_result(granted("nvx0d", kRO));
        });
        if (!dying.await_event('P')) {
            return 1;
        }
        dying.kill_now();
        FILE *last_pid = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
        if (last_pid == nullptr) {
            c.send("no ns_last_pid");
            return 1;
        }
        std::fprintf(last_pid, "%d", dying.pid() - 1);
        std::fclose(last_pid);
        const pid_t dead = dying.pid();
        Child again([dead](Channel &) {
            alarm(30); // waiting for itself would never end
            const bool ok = getpid() == dead && granted("nvx0r", kRO) &&
                            count_in_log("took over shared mem semaphore from ended holder pid " +
                                         std::to_string(dead) + "\n") == 1;
            return child_result(ok);
        });
        c.send(again.pid() == dead ? "same pid" : "other pid");
        return again.wait();
    });
    EXPECT_EQ(run.receive(), "same pid");
    EXPECT_EQ(run.wait(), 0);
    EXPECT_EQ(semaphore_value(), 1);
    EXPECT_EQ(recorded_holder(), 0u);
    // The dead holder's unfinished grant was undone; the new one stays.
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0r", "/mmc1/nvx0r", kRO, 1}}));
}

} // namespace
} // namespace tbx::test
