// Opening and closing the process's storage session: one begin and one end
// request for any number of nested users, and the refusals that change
// nothing.
#include "storage_fixture.h"
#include "thread_barrier.h"
#include "thread_creation_probe.h"

#include <cstring>
#include <thread>
#include <vector>

namespace tbx::test {
namespace {

using SessionUseCountTest = StorageTest;

// Three starts raise the use count to 3, and three ends bring it back to 0. Only the step from 0
// to 1 sends a begin request, and only the step from 1 to 0 sends an end request.
TEST_F(SessionUseCountTest, nested_users_share_one_begin_and_one_end_request) {
    uint16_t first = 0;
    ASSERT_EQ(startNOVRASession(&first), 0u);
    EXPECT_NE(first, 0);
    EXPECT_EQ(handle, first);
    EXPECT_EQ(thread_start, 1);
    EXPECT_EQ(qwil_sim_session_is_open(first), 1);

    // The nonzero marker shows whether a joining start writes to its out parameter at all; with 0,
    // a written zero would go unnoticed.
    uint16_t second = 0xBEEF;
    EXPECT_EQ(startNOVRASession(&second), 0u);
    EXPECT_EQ(second, 0xBEEF) << "only the opening start reports the handle";
    EXPECT_EQ(startNOVRASession(nullptr), 0u);
    EXPECT_EQ(sessionUseCount, 3);
    EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_BEGIN_SESSION), 1u);
    // Joining an open session still asks for the access state, so three starts make three queries
    // but one begin.
    EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_GET_ACCESS_STATE), 3u);

    qwil_sim_record begin{};
    qwil_sim_last_call(QWIL_SIM_BEGIN_SESSION, &begin);
    // The request is compared as raw bytes, which pins its layout as well as its values. The
    // length is asserted first, so the comparison covers the whole request.
    const uint8_t expected_begin[8] = {0, 0, 10, 0, 0, 0, 1, 0};
    ASSERT_EQ(begin.request_len, sizeof expected_begin);
    EXPECT_EQ(std::memcmp(begin.request, expected_begin, sizeof expected_begin), 0);

    EXPECT_EQ(endNOVRASession(), 0u);
    EXPECT_EQ(endNOVRASession(), 0u);
    EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_END_SESSION), 0u);
    EXPECT_EQ(handle, first);

    EXPECT_EQ(endNOVRASession(), 0u) << "the service's answer to the end request";
    EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_END_SESSION), 1u);
    // The handle is read from the recorded request because the library's own copy is already back
    // to 0 after the last end.
    const QWIL_SessionRequest end = last_end_request();
    EXPECT_EQ(end.handle, first);
    EXPECT_EQ(end.word1, 0);
    EXPECT_EQ(end.byte0, 1);
    EXPECT_EQ(end.byte1, 0);
    expect_no_session();
    EXPECT_EQ(qwil_sim_open_sessions(), 0u);
}

TEST_F(SessionUseCountTest, refused_or_inaccessible_start_changes_nothing) {
    struct Case {
        const char *name;
        uint8_t access_state;
        int32_t begin_failure; // 0: the service opens
        uint32_t expected;
        uint32_t begin_requests;
    };
    // Both service refusals give 1, whatever the service's code was, while a nonzero access state
    // gives 2 before any begin request is made.
    const Case cases[] = {
        {"service refuses", 0, 0x21, 1, 1},
        {"refusal in the low byte only", 0, 0x3301, 1, 1},
        {"storage not accessible", 7, 0, 2, 0},
        {"access state 255", 255, 0, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting also clears the call counts, so begin_requests is the number for this row
        // alone.
        qwil_sim_reset();
        qwil_sim_set_access_state(c.access_state);
        if (c.begin_failure != 0) {
            qwil_sim_fail_calls(QWIL_SIM_BEGIN_SESSION, 1, 1, c.begin_failure);
        }
        uint16_t out = 0x1234;
        EXPECT_EQ(startNOVRASession(&out), c.expected);
        EXPECT_EQ(out, 0x1234);
        EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_BEGIN_SESSION), c.begin_requests);
        expect_no_session();
    }
}

TEST_F(SessionUseCountTest, failed_access_query_counts_as_accessible) {
    // A query that fails is treated differently from one that answers nonzero: states 7 and 255
    // refuse the start, but having no answer lets it go on.
    qwil_sim_fail_calls(QWIL_SIM_GET_ACCESS_STATE, 1, QWIL_SIM_ALWAYS, 0x44);
    EXPECT_EQ(startNOVRASession(nullptr), 0u);
    EXPECT_EQ(sessionUseCount, 1);
    EXPECT_EQ(endNOVRASession(), 0u);
}

TEST_F(SessionUseCountTest, negative_use_count_is_taken_as_zero) {
    // Simply adding one to -3 would leave -2, and neither a later end nor TearDown's loop, which
    // runs while the count is above 0, would see a user to close.
    sessionUseCount = -3;
    uint16_t opened = 0;
    EXPECT_EQ(startNOVRASession(&opened), 0u);
    EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_BEGIN_SESSION), 1u);
    EXPECT_EQ(sessionUseCount, 1);
    EXPECT_EQ(handle, opened);
    EXPECT_EQ(endNOVRASession(), 0u);
    expect_no_session();
}

// An unmatched end is not swallowed: it still sends a request, carrying handle 0, and returns the
// service's refusal. Afterwards the count is 0, even when it began at -2.
TEST_F(SessionUseCountTest, end_without_user_sends_end_for_current_handle) {
    for (const int32_t count : {0, -2}) {
        SCOPED_TRACE(count);
        qwil_sim_reset();
        sessionUseCount = count;
        EXPECT_EQ(endNOVRASession(), static_cast<uint32_t>(QWIL_SIM_E_SESSION));
        EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_END_SESSION), 1u);
        EXPECT_EQ(last_end_request().handle, 0);
        expect_no_session();
    }
}

TEST_F(SessionUseCountTest, end_hands_on_the_service_answer_unchanged) {
    ASSERT_EQ(startNOVRASession(nullptr), 0u);
    // Unlike a start, which turns refusals into 1, an end returns the full code. The session state
    // is cleared even though the service failed the request, so a further end would not repeat
    // this handle.
    qwil_sim_fail_calls(QWIL_SIM_END_SESSION, 1, 1, 0x1F05);
    EXPECT_EQ(endNOVRASession(), 0x1F05u);
    expect_no_session();
}

TEST_F(SessionUseCountTest, calls_before_init_touch_nothing) {
    ASSERT_EQ(cleanupLinuxEfiLib(), 0) << "the registry must be torn down for this case";
    uint16_t out = 0x1234;
    EXPECT_EQ(startNOVRASession(&out), 1u);
    EXPECT_EQ(endNOVRASession(), 1u);
    EXPECT_EQ(out, 0x1234);
    // A refused begin also returns 1, so the zero call counts are what show that these calls
    // stopped before reaching the service.
    EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_GET_ACCESS_STATE), 0u);
    EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_BEGIN_SESSION), 0u);
    EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_END_SESSION), 0u);
    expect_no_session();
}

TEST_F(SessionUseCountTest, session_without_keep_alive_thread_still_opens_and_closes) {
    // The creation count runs for the whole process, so it is compared with a value taken
    // beforehand. A refused thread leaves it unchanged.
    const std::size_t threads = threads_created();
    fail_next_thread_creation();
    uint16_t opened = 0;
    EXPECT_EQ(startNOVRASession(&opened), 0u);
    EXPECT_EQ(sessionUseCount, 1);
    EXPECT_EQ(handle, opened);
    EXPECT_EQ(thread_start, 0);
    EXPECT_EQ(threads_created(), threads);

    EXPECT_EQ(endNOVRASession(), 0u);
    EXPECT_EQ(last_end_request().handle, opened);
    expect_no_session();
}

TEST_F(SessionUseCountTest, concurrent_users_share_one_session) {
    constexpr int kUsers = 8;
    ThreadBarrier all_started(kUsers);
    std::vector<std::thread> users;
    for (int i = 0; i < kUsers; ++i) {
        users.emplace_back([&] {
            EXPECT_EQ(startNOVRASession(nullptr), 0u);
            all_started.arrive_and_wait();
            endNOVRASession();
        });
    }
    for (std::thread &user : users) {
        user.join();
    }
    EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_BEGIN_SESSION), 1u);
    EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_END_SESSION), 1u);
    expect_no_session();
}

} // namespace
} // namespace tbx::test
