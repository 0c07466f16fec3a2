// The one semaphore wait: a signal never ends it, a deadline or a holder
// does, and any other failure is reported, never taken for the semaphore.
#include "os/clocks.h"
#include "os/semaphores.h"
#include "os/testing.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using tbx::os::Wait;

// How many calls the replaced entries below saw, and how many of the first
// ones fail with which error before the C library's call is made.
int g_calls_seen = 0;
// Not reset by the fixture, and neither is g_error: each test sets both before its first call.
int g_failures_left = 0;
int g_error = 0;

// With 3 failures left, calls 1 to 3 fail and call 4 goes through; the count takes in both kinds,
// so it ends at 4.
bool fail_this_call() {
    ++g_calls_seen;
    if (g_failures_left == 0) {
        return false;
    }
    --g_failures_left;
    errno = g_error;
    return true;
}

int failing_wait(sem_t *sem) {
    return fail_this_call() ? -1 : tbx::os::c_library_calls().sem_wait(sem);
}
int failing_clockwait(sem_t *sem, clockid_t clock, const timespec *deadline) {
    return fail_this_call() ? -1 : tbx::os::c_library_calls().sem_clockwait(sem, clock, deadline);
}
int failing_trywait(sem_t *sem) {
    return fail_this_call() ? -1 : tbx::os::c_library_calls().sem_trywait(sem);
}

enum class Form { kWithoutDeadline, kWithDeadline, kTry };

Wait take(Form form, sem_t *sem) {
    // The deadline only bounds a broken wait: the fixture's semaphore starts free, so a working
    // one is done long before 5 seconds.
    const timespec deadline = tbx::os::deadline_after(std::chrono::seconds(5));
    switch (form) {
    case Form::kWithoutDeadline:
        return tbx::os::wait_semaphore(sem);
    case Form::kWithDeadline:
        return tbx::os::wait_semaphore(sem, &deadline);
    case Form::kTry:
        return tbx::os::try_semaphore(sem);
    }
    // Reached only by a value that is none of the enumerators; without it the function could end
    // with no return.
    return Wait::kFailed;
}

class SemaphoreWaitTest : public testing::TestWithParam<Form> {
  protected:
    SemaphoreWaitTest() {
        tbx::os::Calls &calls = replaced_.calls();
        calls.sem_wait = failing_wait;
        calls.sem_clockwait = failing_clockwait;
        calls.sem_trywait = failing_trywait;
        g_calls_seen = 0;
        // One unit to take: the tests read the value afterwards, 0 for taken and 1 for left alone.
        EXPECT_EQ(sem_init(&sem_, 0, 1), 0);
    }
    ~SemaphoreWaitTest() override { sem_destroy(&sem_); }

    tbx::os::testing::ReplacedCalls replaced_;
    sem_t sem_{};
};

TEST_P(SemaphoreWaitTest, interrupted_wait_goes_on_until_taken) {
    g_failures_left = 3;
    g_error = EINTR;
    EXPECT_EQ(take(GetParam(), &sem_), Wait::kTaken);
    // Three interrupted calls and the one that reached the C library.
    EXPECT_EQ(g_calls_seen, 4);
    int value = -1;
    ASSERT_EQ(sem_getvalue(&sem_, &value), 0);
    EXPECT_EQ(value, 0);
}

TEST_P(SemaphoreWaitTest, other_failure_is_reported_with_its_error) {
    g_failures_left = 1;
    g_error = EINVAL;
    // Cleared first, so that the EINVAL read below can only have been set during the call.
    errno = 0;
    EXPECT_EQ(take(GetParam(), &sem_), Wait::kFailed);
    EXPECT_EQ(errno, EINVAL);
    // One call means no retry: only EINTR may be tried again.
    EXPECT_EQ(g_calls_seen, 1);
    int value = -1;
    ASSERT_EQ(sem_getvalue(&sem_, &value), 0);
    EXPECT_EQ(value, 1); // not taken
}

INSTANTIATE_TEST_SUITE_P(Waits, SemaphoreWaitTest,
                         testing::Values(Form::kWithoutDeadline, Form::kWithDeadline, Form::kTry));

TEST(SemaphoreHeldTest, deadline_or_try_gives_up_on_a_held_semaphore) {
    sem_t sem{};
    ASSERT_EQ(sem_init(&sem, 0, 0), 0);
    // A deadline 1 ms in the past, so the wait on a semaphore of value 0 ends at once instead of
    // hanging the test.
    const timespec passed = tbx::os::deadline_after(std::chrono::milliseconds(-1));
    EXPECT_EQ(tbx::os::wait_semaphore(&sem, &passed), Wait::kNotTaken);
    EXPECT_EQ(tbx::os::try_semaphore(&sem), Wait::kNotTaken);
    sem_destroy(&sem);
}

long long nanoseconds_of(const timespec &time) {
    // The cast comes before the product, so the multiplication is done in long long even where
    // time_t is narrower.
    return static_cast<long long>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

TEST(DeadlineTest, deadline_lies_the_delay_from_now_with_its_nanoseconds_in_range) {
    // The delays force a carry and a borrow: 10 s 200'000'000 ns less 1'500'000'000 ns has to come
    // out as 8 s 700'000'000 ns, not as negative nanoseconds.
    for (const long long delay :
         {0LL, 999'999'999LL, 1'500'000'000LL, -1'000'000LL, -1'500'000'000LL}) {
        timespec before{};
        timespec after{};
        clock_gettime(CLOCK_MONOTONIC, &before);
        const timespec deadline = tbx::os::deadline_after(std::chrono::nanoseconds(delay));
        clock_gettime(CLOCK_MONOTONIC, &after);
        EXPECT_GE(deadline.tv_nsec, 0) << delay;
        EXPECT_LT(deadline.tv_nsec, 1'000'000'000) << delay;
        // deadline_after reads the clock between the two readings here, so its result must lie
        // between each of them plus the delay.
        EXPECT_GE(nanoseconds_of(deadline), nanoseconds_of(before) + delay) << delay;
        EXPECT_LE(nanoseconds_of(deadline), nanoseconds_of(after) + delay) << delay;
    }
}

} // namespace
