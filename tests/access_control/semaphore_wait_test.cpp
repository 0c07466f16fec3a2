// Waiting on the access semaphore: a wait interrupted by a signal goes on,
// a wait that fails otherwise fails its call without posting, and attaching
// to the table waits on nothing.
#include "attached_table.h"
#include "captured_log.h"
#include "child_bodies.h"
#include "child_process.h"
#include "fault_points.h"
#include "grant_calls.h"
#include "tamblirox.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace tbx::test {
namespace {

volatile sig_atomic_t g_signals = 0;
int g_events_fd = -1;

TEST(AccessSemaphoreWait, an_interrupted_wait_is_taken_up_again) {
    EXPECT_TRUE(mounted().empty());
    auto held = std::make_unique<HeldSemaphore>();
    Child waiter([](Channel &c) {
        // Without SA_RESTART. The handler reports each signal it ran for, and
        // the parent sends the next one only then: a sanitizer's runtime may
        // hold signals back and deliver two of one kind as one.
        g_events_fd = c.events();
        struct sigaction action {};
        action.sa_handler = [](int) {
            g_signals = g_signals + 1;
            const char handled = 'S';
            // One byte into a pipe the parent reads: it cannot fail here.
            const ssize_t written = write(g_events_fd, &handled, 1);
            (void)written;
        };
        sigaction(SIGRTMIN, &action, nullptr);
        report_waits(c.events());
        char *root = GetCompAccess("nvx0a", nullptr, 0);
        c.send(root != nullptr ? root : "refused");
        c.send(std::to_string(g_signals));
        std::free(root);
        return 0;
    });
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(waiter.await_event('W'));
        kill(waiter.pid(), SIGRTMIN);
        ASSERT_TRUE(waiter.await_event('S'));
    }
    ASSERT_TRUE(waiter.await_event('W'));
    held.reset();
    EXPECT_EQ(waiter.receive(), "/mmc1/nvx0a");
    EXPECT_EQ(waiter.receive(), "3");
    EXPECT_EQ(waiter.wait(), 0);
    EXPECT_EQ(semaphore_value(), 1);
}

TEST(AccessSemaphoreWait, a_failed_wait_fails_each_call_and_posts_nothing) {
    ASSERT_TRUE(granted("nvx0a", 0));
    AccessControlEntry *entries = nullptr;
    uint32_t count = 0;
    {
        CallFailure failure(FailingCall::kWait, EINVAL);
        EXPECT_EQ(GetCompAccess("nvx0b", nullptr, 0), nullptr);
        EXPECT_EQ(ReleaseCompAccess("nvx0a", nullptr), 1);
        EXPECT_EQ(GetMountedPartitions(&entries, &count), 1);
    }
    for (const char *function : {"GetCompAccess", "ReleaseCompAccess", "GetMountedPartitions"}) {
        EXPECT_EQ(count_logged(function, std::string(function) +
                                             ": error waiting on shared mem semaphore 22\n"),
                  1u)
            << function;
    }
    EXPECT_EQ(semaphore_value(), 1);
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0a", "/mmc1/nvx0a", 0, 1}}));
}

// Attaching waits on nothing: a process that dies while it attaches leaves
// nothing held. A failed wait fails the call that waits, not the attachment.
TEST(AccessSemaphoreWait, attaching_waits_for_nothing_and_a_failed_wait_fails_only_its_call) {
    AccessControlEntry *entries = nullptr;
    uint32_t count = 0;
    {
        CallFailure failure(FailingCall::kWait, EINVAL);
        EXPECT_EQ(GetMountedPartitions(&entries, &count), 1);
    }
    EXPECT_EQ(count_logged("GetMountedPartitions",
                           "GetMountedPartitions: error waiting on shared mem semaphore 22\n"),
              1u);
    EXPECT_EQ(count_in_log("initializeSharedMem: error waiting"), 0u);
    EXPECT_NE(gAccessControlSharedMem, nullptr);
    EXPECT_EQ(semaphore_value(), 1);
    EXPECT_TRUE(mounted().empty());

    // A process that attaches while another holds the semaphore gets as far
    // as its own wait.
    auto held = std::make_unique<HeldSemaphore>();
    Child attaching([](Channel &c) {
        report_waits(c.events());
        return child_result(granted("nvx0a", 0));
    });
    ASSERT_TRUE(attaching.await_event('W'));
    held.reset();
    EXPECT_EQ(attaching.wait(), 0);
}

// A thread cancelled while it waits for the table finishes its call (the
// grant is made and given back whole) and ends at its own next cancellation
// point; the process goes on.
TEST(AccessSemaphoreWait, a_cancelled_waiter_finishes_its_call_and_ends_after_it) {
    EXPECT_TRUE(mounted().empty());
    auto held = std::make_unique<HeldSemaphore>();
    Child waiter([](Channel &c) {
        report_waits(c.events());
        static char *root = nullptr;
        pthread_t thread{};
        pthread_create(
            &thread, nullptr,
            [](void *) -> void * {
                root = GetCompAccess("nvx0a", nullptr, 1);
                pthread_testcancel();
                return nullptr;
            },
            nullptr);
        (void)c.receive();
        pthread_cancel(thread);
        c.send("cancelled");
        void *result = nullptr;
        pthread_join(thread, &result);
        const bool checks = result == PTHREAD_CANCELED && root != nullptr &&
                            std::string(root) == "/mmc1/nvx0a" &&
                            ReleaseCompAccess("nvx0a", nullptr) == 0;
        std::free(root);
        return child_result(checks);
    });
    ASSERT_TRUE(waiter.await_event('W'));
    waiter.send("cancel");
    EXPECT_EQ(waiter.receive(), "cancelled");
    held.reset();
    EXPECT_EQ(waiter.wait(), 0);
    EXPECT_EQ(semaphore_value(), 1);
    EXPECT_TRUE(mounted().empty());
}

} // namespace
} // namespace tbx::test
