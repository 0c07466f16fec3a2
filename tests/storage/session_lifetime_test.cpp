// The session ends with the registry and stays with its process: a
// tear-down with a session open ends it first, and a child made by fork
// starts without its parent's session, which goes on untouched. A fork
// never waits for the storage service: not while a call of another thread
// hangs in it, nor when the service forks inside a call.
#include "storage_fixture.h"
#include "thread_creation_probe.h"

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace tbx::test {
namespace {

using SessionLifetimeTest = StorageTest;

TEST_F(SessionLifetimeTest, teardown_with_a_session_open_ends_it_first) {
    uint16_t opened = 0;
    ASSERT_EQ(startNOVRASession(&opened), 0u);
    ASSERT_EQ(startNOVRASession(nullptr), 0u); // a second user
    ASSERT_EQ(cleanupLinuxEfiLib(), 0);
    EXPECT_EQ(threads_finished(), 1u) << "the keep-alive thread was joined";
    EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_END_SESSION), 1u);
    EXPECT_EQ(last_end_request().handle, opened);
    EXPECT_EQ(qwil_sim_session_is_open(opened), 0);
    expect_no_session();
    // Nothing is left to end, and its lock is gone: the end returns at once.
    EXPECT_EQ(endNOVRASession(), 1u);
    EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_END_SESSION), 1u);
    initLinuxEfiLib();
}

TEST_F(SessionLifetimeTest, teardown_that_ends_no_session_asks_the_service_nothing) {
    // Refused while an instance is registered: the session stays open.
    uint16_t opened = 0;
    ASSERT_EQ(startNOVRASession(&opened), 0u);
    int instance = 0;
    const GUID guid{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    ASSERT_EQ(addProtocolInstanceToDB(&guid, &instance, nullptr, nullptr), 0);
    EXPECT_EQ(cleanupLinuxEfiLib(), -1);
    EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_END_SESSION), 0u);
    EXPECT_EQ(qwil_sim_session_is_open(opened), 1);
    EXPECT_EQ(thread_start, 1);

    // Torn down with no session open.
    EXPECT_EQ(endNOVRASession(), 0u);
    ASSERT_EQ(destroyProtocolInstance(&instance), 0);
    EXPECT_EQ(cleanupLinuxEfiLib(), 0);
    EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_END_SESSION), 1u);
    initLinuxEfiLib();
}

// What a child made by fork finds and does with the session: one bit for
// each check that fails.
int checks_in_child(uint16_t parents) {
    int failed = 0;
    int bit = 1;
    const auto check = [&](bool holds) {
        failed |= holds ? 0 : bit;
        bit <<= 1;
    };
    // The child's copy of the service answers at once.
    qwil_sim_let_go_calls(QWIL_SIM_BEGIN_SESSION);
    qwil_sim_let_go_calls(QWIL_SIM_RESET_WATCHDOG);
    check(no_session());
    // An end without a session asks to end handle 0, as in any process that
    // never opened one, and waits for no thread.
    endNOVRASession();
    check(last_end_request().handle == 0);
    // Its own session opens without keep-alive: neither ThreadSanitizer nor
    // qemu-user can follow a thread made in a child of a process with
    // threads.
    fail_next_thread_creation();
    uint16_t own = 0;
    check(startNOVRASession(&own) == 0 && own != 0 && own != parents && thread_start == 0);
    check(endNOVRASession() == 0 && last_end_request().handle == own && no_session());
    // The child's copy of the stand-in was never asked to end the parent's.
    check(parents == 0 || qwil_sim_session_is_open(parents) == 1);
    return failed;
}

// Forks, runs checks_in_child in the child and gives its exit status.
int fork_and_check_child(uint16_t parents) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(checks_in_child(parents));
    }
    int status = 0;
    if (child == -1 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

constexpr uint32_t kResetDeadlineMs = 20000;

TEST_F(SessionLifetimeTest, child_of_fork_starts_without_the_parents_session) {
    // A start and an end have both been made before the fork.
    uint16_t opened = 0;
    ASSERT_EQ(startNOVRASession(&opened), 0u);
    ASSERT_EQ(startNOVRASession(nullptr), 0u);
    ASSERT_EQ(endNOVRASession(), 0u);
    ASSERT_EQ(thread_start, 1);
    EXPECT_EQ(fork_and_check_child(opened), 0) << "the bits of the child's failed checks";

    EXPECT_EQ(sessionUseCount, 1);
    EXPECT_EQ(handle, opened);
    EXPECT_EQ(thread_start, 1);
    EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_END_SESSION), 0u);
    EXPECT_EQ(endNOVRASession(), 0u);
    EXPECT_EQ(last_end_request().handle, opened);
    EXPECT_EQ(threads_finished(), 1u);
}

// The keep-alive thread holds the session's lock through its watchdog
// reset, which the service answers only after the fork.
TEST_F(SessionLifetimeTest, fork_during_a_hanging_watchdog_reset_returns_at_once) {
    qwil_sim_hold_calls(QWIL_SIM_RESET_WATCHDOG);
    uint16_t opened = 0;
    ASSERT_EQ(startNOVRASession(&opened), 0u);
    ASSERT_EQ(qwil_sim_wait_for_calls(QWIL_SIM_RESET_WATCHDOG, 1, kResetDeadlineMs), 1);

    EXPECT_EQ(fork_and_check_child(opened), 0) << "the bits of the child's failed checks";

    qwil_sim_let_go_calls(QWIL_SIM_RESET_WATCHDOG);
    EXPECT_EQ(qwil_sim_wait_for_calls(QWIL_SIM_RESET_WATCHDOG, 2, kResetDeadlineMs), 1)
        << "the parent's keep-alive goes on";
    EXPECT_EQ(sessionUseCount, 1);
    EXPECT_EQ(handle, opened);
    EXPECT_EQ(endNOVRASession(), 0u);
    EXPECT_EQ(last_end_request().handle, opened);
}

// Another thread's start holds both of the session's locks while the
// service takes its time to open the session.
TEST_F(SessionLifetimeTest, fork_during_a_hanging_session_begin_returns_at_once) {
    qwil_sim_hold_calls(QWIL_SIM_BEGIN_SESSION);
    uint32_t started = 0xFFFFFFFF;
    uint16_t opened = 0;
    std::thread starter([&] { started = startNOVRASession(&opened); });
    ASSERT_EQ(qwil_sim_wait_for_calls(QWIL_SIM_BEGIN_SESSION, 1, kResetDeadlineMs), 1);

    EXPECT_EQ(fork_and_check_child(0), 0) << "the bits of the child's failed checks";

    qwil_sim_let_go_calls(QWIL_SIM_BEGIN_SESSION);
    starter.join();
    EXPECT_EQ(started, 0u);
    EXPECT_EQ(handle, opened);
    EXPECT_EQ(qwil_sim_session_is_open(opened), 1);
    EXPECT_EQ(endNOVRASession(), 0u);
}

// A service that forks inside its calls, from the caller's thread and from
// the keep-alive thread, while they hold the session's locks: every start
// and end returns and the keep-alive goes on.
TEST_F(SessionLifetimeTest, service_that_forks_inside_its_calls_deadlocks_nothing) {
    for (const qwil_sim_call call :
         {QWIL_SIM_BEGIN_SESSION, QWIL_SIM_RESET_WATCHDOG, QWIL_SIM_END_SESSION}) {
        SCOPED_TRACE(call);
        qwil_sim_reset();
        qwil_sim_fork_in_calls(call, QWIL_SIM_ALWAYS);
        uint16_t opened = 0;
        ASSERT_EQ(startNOVRASession(&opened), 0u);
        if (call == QWIL_SIM_RESET_WATCHDOG) {
            ASSERT_EQ(qwil_sim_wait_for_calls(call, 2, kResetDeadlineMs), 1);
        }
        EXPECT_EQ(qwil_sim_session_is_open(opened), 1);
        EXPECT_EQ(endNOVRASession(), 0u);
        // The locks are free again for the next user.
        ASSERT_EQ(startNOVRASession(nullptr), 0u);
        EXPECT_EQ(endNOVRASession(), 0u);
        EXPECT_GE(qwil_sim_forked_children(), 2u) << "each child ended as it should";
        expect_no_session();
    }
}

} // namespace
} // namespace tbx::test
