// IPMI pass-through, the component capability query and the status word.
#include "storage_fixture.h"

#include <cstring>

namespace tbx::test {
namespace {

using PlatformCommandsTest = StorageTest;
using testing::ElementsAre;
using testing::ElementsAreArray;

// Covers three small services of the library, two of which reach the simulated one. The
// pass-through hands a caller's command on and returns the reply, and the capability query sends a
// fixed command over the same service call and cuts eight bytes out of its reply. Tests set a
// reply, make the call and then inspect the recorded request. The status word is a plain global
// that involves no service call.
TEST_F(PlatformCommandsTest, send_ipmi_command_forwards_all_six_arguments) {
    const uint8_t reply[] = {0x00, 0xAA, 0xBB, 0xCC};
    qwil_sim_set_ipmi_reply(reply, sizeof reply);
    const uint8_t request[] = {0x01, 0x02, 0x03};
    uint8_t response[8] = {};
    // Holds the room on the way in and the bytes received on the way out. The reply has four
    // bytes, so with room for three the last one, 0xCC, is dropped.
    uint32_t response_len = 3;
    EXPECT_EQ(sendIPMICommand(0x06, 0x01, request, sizeof request, response, &response_len), 0u);

    qwil_sim_record record{};
    qwil_sim_last_call(QWIL_SIM_DO_IPMI, &record);
    EXPECT_EQ(record.args[0], 0x06u);
    EXPECT_EQ(record.args[1], 0x01u);
    EXPECT_EQ(record.args[2], 3u) << "the response size on the way in";
    EXPECT_THAT(std::vector<uint8_t>(record.request, record.request + record.request_len),
                ElementsAreArray(request));
    EXPECT_EQ(response_len, 3u);
    EXPECT_THAT(response, ElementsAre(0x00, 0xAA, 0xBB, 0, 0, 0, 0, 0));

    // This call returns the service's result whole, where the partition listing keeps just the low
    // byte.
    qwil_sim_fail_calls(QWIL_SIM_DO_IPMI, 1, 1, 0x1C1);
    EXPECT_EQ(sendIPMICommand(0x06, 0x01, request, sizeof request, response, &response_len),
              0x1C1u);
}

TEST_F(PlatformCommandsTest, capabilities_are_response_bytes_1_to_8) {
    struct Case {
        const char *name;
        std::vector<uint8_t> reply;
        std::vector<uint8_t> caps;
    };
    // Byte 0 of the reply is skipped and never judged: the short reply starts with 0xC1 and the
    // query still succeeds. Of the ten-byte reply, the final 0x99 is left out.
    const Case cases[] = {
        {"full response",
         {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99},
         {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        {"short response leaves zeros", {0xC1, 0x11, 0x22}, {0x11, 0x22, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qwil_sim_set_ipmi_reply(c.reply.data(), static_cast<uint32_t>(c.reply.size()));
        uint8_t caps[8];
        // The filler shows that the zeros after a short reply are written by the query.
        std::memset(caps, 0xEE, sizeof caps);
        // Only the low byte of the component number is sent: 0x21F goes out as 0x1F.
        EXPECT_EQ(getComponentCapabilities(0x21F, caps), 0);
        EXPECT_THAT(caps, ElementsAreArray(c.caps));

        qwil_sim_record record{};
        qwil_sim_last_call(QWIL_SIM_DO_IPMI, &record);
        EXPECT_EQ(record.args[0], 0x30u);
        EXPECT_EQ(record.args[1], 0xA3u);
        EXPECT_EQ(record.args[2], 16u);
        EXPECT_THAT(std::vector<uint8_t>(record.request, record.request + record.request_len),
                    ElementsAre(0x04, 0x1F, 0x00, 0x00));
    }
}

TEST_F(PlatformCommandsTest, capability_query_failures_leave_the_buffer) {
    EXPECT_EQ(getComponentCapabilities(1, nullptr), -1);
    // A null buffer is turned away before the service is called.
    EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_DO_IPMI), 0u);

    // The low byte of 0x100 is 0, so a query that looked at that byte alone would take this
    // failure for success.
    qwil_sim_fail_calls(QWIL_SIM_DO_IPMI, 1, 1, 0x100);
    uint8_t caps[8];
    std::memset(caps, 0xEE, sizeof caps);
    EXPECT_EQ(getComponentCapabilities(1, caps), -2);
    EXPECT_THAT(caps, ElementsAre(0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE));
}

TEST_F(PlatformCommandsTest, status_word_keeps_the_last_report) {
    EXPECT_EQ(GetTEVReturnStatus(), 0u);
    // Reporting returns 1 for both values tried, so the result says nothing about the status
    // stored.
    EXPECT_EQ(ReportTEVStatusToPop(5), 1u);
    EXPECT_EQ(GetTEVReturnStatus(), 5u);
    EXPECT_EQ(gTEVStatus, 5u);
    EXPECT_EQ(ReportTEVStatusToPop(0xFFFFFFFF), 1u);
    EXPECT_EQ(GetTEVReturnStatus(), 0xFFFFFFFFu);
}

} // namespace
} // namespace tbx::test
