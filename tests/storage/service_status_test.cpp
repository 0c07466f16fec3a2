// The status queries passed through to the storage service: access state,
// power state and synchronisation time.
#include "quordlog_capture.h"
#include "storage_fixture.h"

#include <string>

namespace tbx::test {
namespace {

using ServiceStatusTest = StorageTest;

// Each row starts from qwil_sim_reset, so neither the state nor an armed failure carries over from
// the row before.
TEST_F(ServiceStatusTest, check_novra_status_returns_state_byte_or_minus_one) {
    struct Case {
        uint8_t state;
        int32_t failure; // 0: the query works
        int32_t expected;
    };
    // State 255 must come back as 255, not sign-extended to -1, or it would look like a failed
    // query. Failure 0x2200 has a zero low byte, so a check of that byte alone would take it for
    // success and return 0.
    const Case cases[] = {{0, 0, 0}, {3, 0, 3}, {255, 0, 255}, {0, 0x2200, -1}, {9, 1, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << int{c.state} << " failure " << c.failure);
        qwil_sim_reset();
        qwil_sim_set_access_state(c.state);
        if (c.failure != 0) {
            qwil_sim_fail_calls(QWIL_SIM_GET_ACCESS_STATE, 1, 1, c.failure);
        }
        EXPECT_EQ(CheckNovraStatus(), c.expected);
    }
    EXPECT_EQ(sessionUseCount, 0) << "no session is needed";
}

TEST_F(ServiceStatusTest, power_state_passes_arguments_and_result_through) {
    qwil_sim_set_power_state(3);
    uint32_t state = 0;
    EXPECT_EQ(GetSystemPowerState(0, &state), 0u);
    EXPECT_EQ(state, 3u);

    state = 5;
    EXPECT_EQ(GetSystemPowerState(1, &state), 0u);
    EXPECT_EQ(qwil_sim_power_state(), 5u);
    qwil_sim_record record{};
    qwil_sim_last_call(QWIL_SIM_SYSTEM_POWER_STATE, &record);
    EXPECT_EQ(record.args[0], 1u);
    EXPECT_EQ(record.args[1], 5u);

    qwil_sim_fail_calls(QWIL_SIM_SYSTEM_POWER_STATE, 1, 1, 0x1077);
    EXPECT_EQ(GetSystemPowerState(0, &state), 0x1077u);
    EXPECT_EQ(GetSystemPowerState(9, nullptr), static_cast<uint32_t>(QWIL_SIM_E_REQUEST));
}

TEST_F(ServiceStatusTest, sync_time_is_the_services_value) {
    qwil_sim_set_sync_time(1700000000);
    EXPECT_EQ(getDBSyncTime(), 1700000000u);
    qwil_sim_record record{};
    qwil_sim_last_call(QWIL_SIM_GET_SYNC_TIME, &record);
    EXPECT_EQ(record.args[0], 0u) << "the value is preset to 0";
    EXPECT_EQ(quordlog_capture_count(), 0u);
}

TEST_F(ServiceStatusTest, failed_sync_time_is_logged_and_gives_preset_zero) {
    qwil_sim_set_sync_time(1700000000);
    qwil_sim_fail_calls(QWIL_SIM_GET_SYNC_TIME, 1, 1, 0x19);
    EXPECT_EQ(getDBSyncTime(), 0u);
    ASSERT_EQ(quordlog_capture_count(), 1u);
    EXPECT_EQ(quordlog_capture_level(0), 4);
    EXPECT_EQ(quordlog_capture_module(0), 31);
    EXPECT_THAT(std::string(quordlog_capture_text(0)),
                testing::MatchesRegex("session_api\\.cpp\\.[0-9]+\\.getDBSyncTime: getDBSyncTime: "
                                      "QWIL_GetSyncTime_Seconds Failure\n"));
}

} // namespace
} // namespace tbx::test
