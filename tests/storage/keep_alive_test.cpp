// The keep-alive thread: it resets the service's watchdog every 5 seconds
// with the session's handle, ends when the service refuses a reset, and is
// woken and joined at once by the closing end.
#include "storage_fixture.h"
#include "thread_creation_probe.h"

#include <pthread.h>

namespace tbx::test {
namespace {

using KeepAliveTest = StorageTest;

// Runs real sessions against the simulated service and watches the background thread through the
// recorded resets and a probe that counts threads created and finished. Starting a session creates
// the thread, and ending it wakes and joins the thread, so each test pairs the two calls. The
// tests use real time, and the period below is both the least gap allowed between resets and the
// limit an early end must stay under.
constexpr auto kPeriod = std::chrono::seconds(5);
// The second reset is due after about 10 seconds, which leaves as much again for a slow machine.
constexpr uint32_t kResetDeadlineMs = 20000;

TEST_F(KeepAliveTest, thread_is_joinable_with_16k_stack) {
    ASSERT_EQ(startNOVRASession(nullptr), 0u);
    EXPECT_EQ(last_thread_stack_size(), 16384u);
    EXPECT_EQ(last_thread_detach_state(), PTHREAD_CREATE_JOINABLE);
    EXPECT_EQ(thread_start, 1);
    EXPECT_EQ(endNOVRASession(), 0u);
}

TEST_F(KeepAliveTest, resets_watchdog_every_period_with_session_handle) {
    uint16_t opened = 0;
    // Read before the start, so the measured gap to the first reset cannot come out shorter than
    // the real one.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(startNOVRASession(&opened), 0u);
    ASSERT_EQ(qwil_sim_wait_for_calls(QWIL_SIM_RESET_WATCHDOG, 2, kResetDeadlineMs), 1);

    uint64_t times[2] = {};
    uint16_t handles[2] = {};
    ASSERT_GE(qwil_sim_watchdog_resets(times, handles, 2), 2u);
    EXPECT_EQ(handles[0], opened);
    EXPECT_EQ(handles[1], opened);
    const auto started_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count();
    // Subtracted as signed values: a reset stamped before the start gives a negative gap and
    // fails, where an unsigned one would wrap to a huge number and pass.
    EXPECT_GE(static_cast<int64_t>(times[0]) - started_ns,
              std::chrono::nanoseconds(kPeriod).count());
    EXPECT_GE(times[1] - times[0],
              static_cast<uint64_t>(std::chrono::nanoseconds(kPeriod).count()));
    EXPECT_EQ(qwil_sim_session_is_open(opened), 1) << "the service's watchdog was kept alive";
    EXPECT_EQ(endNOVRASession(), 0u);
}

TEST_F(KeepAliveTest, refused_reset_ends_thread_and_keeps_session_state) {
    qwil_sim_fail_calls(QWIL_SIM_RESET_WATCHDOG, 1, QWIL_SIM_ALWAYS, 0x0231);
    uint16_t opened = 0;
    ASSERT_EQ(startNOVRASession(&opened), 0u);
    ASSERT_EQ(threads_created(), 1u);
    ASSERT_EQ(qwil_sim_wait_for_calls(QWIL_SIM_RESET_WATCHDOG, 1, kResetDeadlineMs), 1);
    // Only once the thread has finished is the count of one reset below final.
    ASSERT_TRUE(wait_for_threads_finished(1, std::chrono::milliseconds(kResetDeadlineMs)));

    EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_RESET_WATCHDOG), 1u);
    EXPECT_EQ(sessionUseCount, 1);
    EXPECT_EQ(handle, opened);
    EXPECT_EQ(thread_start, 1);

    // The thread's own end left the session counted and marked as started, so the closing call is
    // still needed to send the end request and clear the mark.
    endNOVRASession();
    EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_END_SESSION), 1u);
    qwil_sim_record end{};
    qwil_sim_last_call(QWIL_SIM_END_SESSION, &end);
    // The handle travels low byte first: 0x0102 would arrive as 0x02, 0x01.
    EXPECT_EQ(end.request[0] | end.request[1] << 8, opened);
    EXPECT_EQ(thread_start, 0);
}

TEST_F(KeepAliveTest, end_wakes_the_pausing_thread_and_joins_it) {
    ASSERT_EQ(startNOVRASession(nullptr), 0u);
    EXPECT_EQ(threads_created(), 1u);

    const auto ending = std::chrono::steady_clock::now();
    EXPECT_EQ(endNOVRASession(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - ending, kPeriod)
        << "the end must not wait out the keep-alive period";
    EXPECT_EQ(threads_finished(), 1u) << "the end joined the thread";
    // The thread was still in its first pause, and being woken must not make it send a reset.
    EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_RESET_WATCHDOG), 0u);
    EXPECT_EQ(terminateThread, 0);
    EXPECT_EQ(thread_start, 0);

    // A new session gets a new keep-alive thread.
    ASSERT_EQ(startNOVRASession(nullptr), 0u);
    EXPECT_EQ(threads_created(), 2u);
    EXPECT_EQ(endNOVRASession(), 0u);
    EXPECT_EQ(threads_finished(), 2u);
}

} // namespace
} // namespace tbx::test
