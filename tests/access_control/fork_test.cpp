// A child made by fork is a process of its own: it holds none of its
// parent's lock files (it can neither give them back nor keep them alive
// after its parent ends), and a table its parent's other thread holds at the
// fork is waited for, never given back by the child.
#include "attached_table.h"
#include "captured_log.h"
#include "child_bodies.h"
#include "child_process.h"
#include "fault_points.h"
#include "grant_calls.h"
#include "tamblirox.h"
#include "test_files.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace tbx::test {
namespace {

TEST(AccessFork, a_child_neither_gives_back_nor_takes_its_parents_lock_file) {
    ASSERT_TRUE(granted("nvx0k", kRW));
    Child child([](Channel &) {
        const bool refused = ReleaseCompAccess("nvx0k", nullptr) == 1 && !granted("nvx0k", kRW);
        return child_result(refused &&
                            count_logged("ReleaseCompAccess",
                                         "ReleaseCompAccess: nvx0k is held read-write by another "
                                         "process, not released\n") == 1 &&
                            !lock_file_is_free("nvx0k"));
    });
    EXPECT_EQ(child.wait(), 0);
    EXPECT_FALSE(lock_file_is_free("nvx0k"));
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0k", "/mmc1/nvx0k", kRW, 1}}));
    EXPECT_EQ(ReleaseCompAccess("nvx0k", nullptr), 0);
    EXPECT_TRUE(lock_file_is_free("nvx0k"));
}

TEST(AccessFork, a_child_keeps_no_lock_file_of_a_parent_that_ended) {
    Child parent([](Channel &c) {
        if (!granted("nvx0k", kRW)) {
            return 1;
        }
        Child child([](Channel &grandchild) {
            grandchild.send("forked");
            grandchild.receive();
            return 0;
        });
        c.send(child.receive());
        c.receive(); // killed here
        return 0;
    });
    ASSERT_EQ(parent.receive(), "forked");
    parent.kill_now();
    EXPECT_TRUE(lock_file_is_free("nvx0k"));
    EXPECT_TRUE(granted("nvx0k", kRW));
}

// The lock file's descriptor that a release keeps for the next grant is
// closed in a child too: a lock its parent then takes through it must not
// outlive the parent in the child.
TEST(AccessFork, a_child_keeps_no_lock_its_parent_takes_again_after_the_fork) {
    Child parent([](Channel &c) {
        if (!granted("nvx0k", kRW) || ReleaseCompAccess("nvx0k", nullptr) != 0) {
            return 1;
        }
        Child child([](Channel &grandchild) {
            grandchild.send("forked");
            pause(); // until the test kills it
            return 0;
        });
        if (child.receive() != "forked" || !granted("nvx0k", kRW)) {
            return 1;
        }
        c.send(std::to_string(child.pid()));
        c.receive(); // killed here
        return 0;
    });
    const std::string grandchild = parent.receive();
    ASSERT_FALSE(grandchild.empty());
    parent.kill_now();
    EXPECT_TRUE(lock_file_is_free("nvx0k"));
    EXPECT_TRUE(granted("nvx0k", kRW));
    EXPECT_EQ(kill(std::stoi(grandchild), SIGKILL), 0);
}

TEST(AccessFork, a_child_forked_while_another_thread_holds_the_table_waits_for_it) {
    EXPECT_TRUE(mounted().empty());
    int paused[2];
    int resume[2];
    ASSERT_EQ(pipe(paused), 0);
    ASSERT_EQ(pipe(resume), 0);
    pause_at(Call::kLog, "Mount Point returned", paused[1], resume[0]);
    std::thread holder([] { EXPECT_TRUE(granted("nvx0t", kRO)); });
    char note = 0;
    ASSERT_EQ(read(paused[0], &note, 1), 1);
    Child child([](Channel &c) {
        report_waits(c.events());
        return child_result(mounted() == std::vector<Grant>{{"nvx0t", "/mmc1/nvx0t", kRO, 1}});
    });
    ASSERT_TRUE(child.await_event('W'));
    ASSERT_EQ(write(resume[1], "r", 1), 1);
    holder.join();
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(semaphore_value(), 1);
    EXPECT_EQ(recorded_holder(), 0u);
    for (int fd : {paused[0], paused[1], resume[0], resume[1]}) {
        close(fd);
    }
}

} // namespace
} // namespace tbx::test
