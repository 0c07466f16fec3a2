// Request packets read back as responses (the service uses the same form):
// inline below 2048 bytes, through a transfer file from 2048 bytes on.
#include "tamblirox.h"
#include "transfer_test_support.h"

#include "test_files.h"

#include <gmock/gmock.h>

#include <cstring>

namespace tbx::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// pkt_len is the expected length of the packet itself. Inline it is 4 + hdr_size + body_size, so
// 16 and 2031 give 2051. In file form it is 4 + 35 path characters + 1 terminating zero = 40,
// whatever the data size.
struct RoundTripCase {
    const char *name;
    uint32_t hdr_size;
    uint32_t body_size;
    bool file_form;
    uint32_t pkt_len;
};

class RoundTrip : public TransferTest, public ::testing::WithParamInterface<RoundTripCase> {};

// Builds a request, checks which form it took, then feeds the same packet to the response reader
// and compares both parts. Header and body use different seeds, so swapped or shifted parts do not
// compare equal.
TEST_P(RoundTrip, request_reads_back_as_response) {
    const RoundTripCase &c = GetParam();
    const std::string hdr = byte_pattern(c.hdr_size, 1);
    const std::string body = byte_pattern(c.body_size, 2);
    uint8_t *raw_pkt = nullptr;
    uint32_t pkt_len = 0;
    ASSERT_EQ(CreateNVXReqPkt(&raw_pkt, &pkt_len, c.hdr_size, hdr.data(), c.body_size,
                              c.body_size > 0 ? body.data() : nullptr),
              0);
    const Freed<uint8_t> pkt(raw_pkt);
    EXPECT_EQ(pkt_len, c.pkt_len);
    // The size field counts header and body in both forms, so a 40-byte file-form packet still
    // announces 2048 bytes or more.
    EXPECT_EQ(packet_size_of(pkt.get()), static_cast<int32_t>(c.hdr_size + c.body_size));
    const char *payload = reinterpret_cast<const char *>(pkt.get()) + 4;
    if (c.file_form) {
        EXPECT_THAT(payload, MatchesRegex("/var/run/novra/NVX_data_xfer\\.[A-Za-z0-9]{6}"));
        EXPECT_EQ(std::strlen(payload) + 5, pkt_len);
        // The comparison is wrapped in EXPECT_TRUE so that a mismatch does not print both strings,
        // which reach 16 MiB.
        EXPECT_TRUE(read_file(payload) == hdr + body) << "transfer file content differs";
    } else {
        EXPECT_TRUE(std::string(payload, pkt_len - 4) == hdr + body) << "packet content differs";
        EXPECT_THAT(transfer_dir_entries(), IsEmpty());
    }

    std::string hdr_back(c.hdr_size, '\0');
    uint32_t body_len = kUntouchedLength;
    uint8_t *body_back = kUntouchedPointer;
    ASSERT_EQ(
        ReadNVXRespPkt(pkt.get(), pkt_len, c.hdr_size, hdr_back.data(), &body_len, &body_back), 0);
    EXPECT_TRUE(hdr_back == hdr) << "header differs";
    // A header-only response differs by form: through a file the body outputs are set, with length
    // 0, while inline they are left alone. In the second branch body_back is still the marker
    // address and must not be freed.
    if (c.body_size > 0 || c.file_form) {
        const Freed<uint8_t> owned(body_back);
        EXPECT_EQ(body_len, c.body_size);
        EXPECT_TRUE(std::string(reinterpret_cast<char *>(body_back), body_len) == body)
            << "body differs";
    } else {
        EXPECT_EQ(body_back, kUntouchedPointer);
        EXPECT_EQ(body_len, kUntouchedLength);
    }
    EXPECT_THAT(transfer_dir_entries(), IsEmpty()) << "the response's file is removed";
}

// The cases sit on both sides of the limit, which applies to header and body together: 16 + 2031 =
// 2047 stays inline, 16 + 2032 = 2048 goes to a file, and a header of 2047 or 2048 bytes does the
// same without a body.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RoundTrip,
    ::testing::Values(RoundTripCase{"header_only_inline", 16, 0, false, 20},
                      RoundTripCase{"largest_inline", 16, 2031, false, 2051},
                      RoundTripCase{"largest_inline_header", 2047, 0, false, 2051},
                      RoundTripCase{"smallest_file_form", 16, 2032, true, 40},
                      RoundTripCase{"header_only_file_form", 2048, 0, true, 40},
                      RoundTripCase{"sixteen_mebibyte_body", 64, 16u << 20, true, 40}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TransferTest, file_form_round_trip_logs_each_step) {
    const std::string hdr = byte_pattern(16, 3);
    const std::string body = byte_pattern(2032, 4);
    uint8_t *raw_pkt = nullptr;
    uint32_t pkt_len = 0;
    ASSERT_EQ(CreateNVXReqPkt(&raw_pkt, &pkt_len, 16, hdr.data(), 2032, body.data()), 0);
    const Freed<uint8_t> pkt(raw_pkt);
    const std::string path = reinterpret_cast<const char *>(pkt.get()) + 4;
    char hdr_back[16];
    uint32_t body_len = 0;
    uint8_t *body_back = nullptr;
    ASSERT_EQ(ReadNVXRespPkt(pkt.get(), pkt_len, 16, hdr_back, &body_len, &body_back), 0);
    free(body_back);

    // ElementsAre fixes number, order and exact text of the messages, including the space before
    // each newline, so an added or reworded log line fails here.
    EXPECT_THAT(logged_messages(),
                ElementsAre("CreateNVXReqPkt: Request pkt_size = 2048 \n",
                            "CreateNVXReqPkt: Writing request to file: " + path + ", size 2048 \n",
                            "ReadNVXRespPkt: Response pkt_size = 2048 \n",
                            "ReadNVXRespPkt: Reading from to file: " + path +
                                ", datasz = 2048 hdr_size = 16 \n"));
}

TEST_F(TransferTest, inline_response_delivers_only_header_when_no_body_is_there_or_wanted) {
    const std::string payload = byte_pattern(24, 5);
    const std::vector<uint8_t> header_only = response_packet(8, payload.substr(0, 8));
    const std::vector<uint8_t> with_body = response_packet(24, payload);
    for (const std::vector<uint8_t> *pkt : {&header_only, &with_body}) {
        char hdr[8] = {};
        uint32_t body_len = kUntouchedLength;
        uint8_t *body = kUntouchedPointer;
        const bool body_present = pkt == &with_body;
        // With a body present, the body's address is not given: only the
        // header is delivered.
        EXPECT_EQ(ReadNVXRespPkt(pkt->data(), 0, 8, hdr, &body_len, body_present ? nullptr : &body),
                  0);
        EXPECT_EQ(std::string(hdr, 8), payload.substr(0, 8));
        EXPECT_EQ(body, kUntouchedPointer);
        EXPECT_EQ(body_len, kUntouchedLength);
    }
}

} // namespace
} // namespace tbx::test
