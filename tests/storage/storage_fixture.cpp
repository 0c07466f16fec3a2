// The storage tests' fixture.
#include "storage_fixture.h"

#include "quordlog_capture.h"

#include <cstring>

namespace tbx::test {

QWIL_SessionRequest last_end_request() {
    qwil_sim_record record{};
    qwil_sim_last_call(QWIL_SIM_END_SESSION, &record);
    QWIL_SessionRequest request{};
    std::memcpy(&request, record.request, sizeof request);
    return request;
}

bool no_session() noexcept {
    return sessionUseCount == 0 && handle == 0 && terminateThread == 0 && thread_start == 0;
}

void expect_no_session() {
    EXPECT_EQ(sessionUseCount, 0);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(terminateThread, 0);
    EXPECT_EQ(thread_start, 0);
}

void StorageTest::SetUp() {
    initLinuxEfiLib();
    qwil_sim_reset();
    quordlog_capture_clear();
}

void StorageTest::TearDown() {
    // Whatever a test left open is closed, so no keep-alive thread outlives it.
    while (sessionUseCount > 0) {
        endNOVRASession();
    }
}

} // namespace tbx::test
