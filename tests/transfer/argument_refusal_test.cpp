// Inputs that cannot make a sound packet are refused before anything is
// written, read or removed, and a response may only name a regular file
// directly inside the transfer directory.
#include "tamblirox.h"
#include "transfer_test_support.h"

#include "test_files.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tbx::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One case of CreateNVXReqPkt. A false flag passes null for that argument, while hdr_size and
// body_size are claims passed on unchanged, whatever the buffers really hold. last_message is
// compared with the newest log message alone, so earlier messages do not fail a case.
struct RequestRefusal {
    const char *name;
    bool pkt_out;
    bool pkt_len_out;
    bool hdr;
    uint32_t hdr_size;
    uint32_t body_size;
    bool body;
    const char *last_message;
};

class RequestRefusals : public TransferTest,
                        public ::testing::WithParamInterface<RequestRefusal> {};

TEST_P(RequestRefusals, request_is_refused_with_outputs_untouched_and_no_file) {
    const RequestRefusal &c = GetParam();
    // Far smaller than the sizes claimed for the wrapping cases: copying
    // what they claim would run past these buffers.
    const std::string hdr = byte_pattern(16, 1);
    const std::string body = byte_pattern(4096, 2);
    uint8_t *pkt = kUntouchedPointer;
    uint32_t pkt_len = kUntouchedLength;
    EXPECT_EQ(CreateNVXReqPkt(c.pkt_out ? &pkt : nullptr, c.pkt_len_out ? &pkt_len : nullptr,
                              c.hdr_size, c.hdr ? hdr.data() : nullptr, c.body_size,
                              c.body ? body.data() : nullptr),
              -1);
    // Both outputs were preset to marker values, so a refusal that writes null or 0 into them is
    // caught as well.
    EXPECT_EQ(pkt, kUntouchedPointer);
    EXPECT_EQ(pkt_len, kUntouchedLength);
    EXPECT_THAT(transfer_dir_entries(), IsEmpty());
    const std::vector<std::string> messages = logged_messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), c.last_message);
}

// Five cases share this text, so the log does not tell which pointer was missing. The space before
// the newline is part of the comparison.
constexpr char kInvalidInput[] = "CreateNVXReqPkt: Invalid input (NULL)! \n";

// 0xFFFFFFFF + 17 wraps to 16 in 32 bits and would pass for a small packet. 0x7FFFFFFF + 1 is
// 0x80000000, which does not wrap but is negative as an int32_t. A missing body is tried with 16 +
// 16 = 32 and with 16 + 4096 = 4112 bytes, one inline and one file-sized packet.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RequestRefusals,
    ::testing::Values(
        RequestRefusal{"null_packet_output", false, true, true, 16, 16, true, kInvalidInput},
        RequestRefusal{"null_length_output", true, false, true, 16, 16, true, kInvalidInput},
        RequestRefusal{"null_header", true, true, false, 16, 16, true, kInvalidInput},
        RequestRefusal{"missing_inline_body", true, true, true, 16, 16, false, kInvalidInput},
        RequestRefusal{"missing_file_body", true, true, true, 16, 4096, false, kInvalidInput},
        RequestRefusal{"sizes_wrapping_to_small_packet", true, true, true, 0xFFFFFFFFu, 17, true,
                       "CreateNVXReqPkt: Request refused: header (4294967295 bytes) and body (17 "
                       "bytes) add up past 2147483647 bytes\n"},
        RequestRefusal{"sizes_beyond_signed_range", true, true, true, 0x7FFFFFFFu, 1, true,
                       "CreateNVXReqPkt: Request refused: header (2147483647 bytes) and body (1 "
                       "bytes) add up past 2147483647 bytes\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// One case of ReadNVXRespPkt; a false flag passes null for that argument. There is no expected
// message here, because the test checks outputs and the file but not the log.
struct ResponseRefusal {
    const char *name;
    bool pkt;
    bool hdr_out;
    int32_t pkt_size; // from 2048 on, the packet names a transfer file
    // Sizes the real header buffer as well as the argument, so a refusal is due to the packet
    // being too short and not to the buffer.
    uint32_t hdr_size;
    bool body_len_out;
    bool body_out;
};

class ResponseRefusals : public TransferTest,
                         public ::testing::WithParamInterface<ResponseRefusal> {};

TEST_P(ResponseRefusals, response_is_refused_with_outputs_and_file_untouched) {
    const ResponseRefusal &c = GetParam();
    // Created for the inline cases too, although their packets do not name it, so that the check
    // at the end holds for each case alike.
    const std::string path = "/var/run/novra/NVX_data_xfer.kept01";
    const std::string content = byte_pattern(4096, 4);
    put_file(path, content);
    // An inline packet exactly as long as it claims, so reading past it shows.
    const std::vector<uint8_t> pkt =
        c.pkt_size >= 2048 ? file_response_packet(c.pkt_size, path)
                           : response_packet(c.pkt_size, byte_pattern(std::max(c.pkt_size, 0), 3));
    std::string hdr(c.hdr_size, 'x');
    uint32_t body_len = kUntouchedLength;
    uint8_t *body = kUntouchedPointer;
    EXPECT_EQ(ReadNVXRespPkt(c.pkt ? pkt.data() : nullptr, 0, c.hdr_size,
                             c.hdr_out ? hdr.data() : nullptr, c.body_len_out ? &body_len : nullptr,
                             c.body_out ? &body : nullptr),
              -1);
    // The whole header is compared, so a partial copy made before the refusal would show.
    EXPECT_EQ(hdr, std::string(c.hdr_size, 'x'));
    EXPECT_EQ(body_len, kUntouchedLength);
    // Bad arguments leave the body outputs as they were. A file that cannot be opened sets them to
    // null and 0 instead, see expect_unread_file_response.
    EXPECT_EQ(body, kUntouchedPointer);
    EXPECT_TRUE(read_file(path) == content) << "the peer's file is kept as it was";
}

// The header is too large by size alone: 16 bytes against an 8-byte inline packet, 4100 against a
// 4096-byte file packet. The negative case stores -1 in the size field, and its payload length is
// clamped to 0 because -1 would turn into a huge unsigned count.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ResponseRefusals,
    ::testing::Values(
        ResponseRefusal{"null_packet", false, true, 24, 8, true, true},
        ResponseRefusal{"null_header_output", true, false, 24, 8, true, true},
        ResponseRefusal{"header_larger_than_inline_packet", true, true, 8, 16, true, true},
        ResponseRefusal{"negative_packet_size", true, true, -1, 0, true, true},
        ResponseRefusal{"file_form_null_body_length_output", true, true, 4096, 16, false, true},
        ResponseRefusal{"file_form_null_body_output", true, true, 4096, 16, true, false},
        ResponseRefusal{"header_larger_than_file_packet", true, true, 4096, 4100, true, true}),
    [](const auto &info) { return std::string(info.param.name); });

// A file-form response naming path fails before anything is read, with
// the body outputs emptied.
void expect_unread_file_response(const std::string &path) {
    // 4096 is past the 2048 bytes from which a packet names a file, so the path is what decides
    // the outcome.
    const std::vector<uint8_t> pkt = file_response_packet(4096, path);
    // Only the first byte is 'x', the others are zero; that byte alone is checked after the call.
    char hdr[16] = {'x'};
    uint32_t body_len = kUntouchedLength;
    uint8_t *body = kUntouchedPointer;
    EXPECT_EQ(ReadNVXRespPkt(pkt.data(), 0, 16, hdr, &body_len, &body), -1);
    EXPECT_EQ(hdr[0], 'x');
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(body_len, 0u);
}

class ForeignPaths : public TransferTest, public ::testing::WithParamInterface<const char *> {
  protected:
    void SetUp() override {
        TransferTest::SetUp();
        put_file(kVictim, byte_pattern(4096, 5));
        // Lets a path climb out of the transfer directory through "..".
        ASSERT_EQ(mkdir("/var/run/novra/NVX_data_xfer.dir000", 0770), 0);
    }
    // Undoes SetUp in reverse order. The results of rmdir and unlink are ignored, so it also works
    // when SetUp stopped halfway.
    void TearDown() override {
        rmdir("/var/run/novra/NVX_data_xfer.dir000");
        unlink(kVictim);
        TransferTest::TearDown();
    }
    // The parameter list below spells this path out again, so both must change together.
    static constexpr char kVictim[] = "/tmp/victim";
};

TEST_P(ForeignPaths, path_outside_transfer_directory_is_neither_read_nor_removed) {
    const std::string path = GetParam();
    expect_unread_file_response(path);
    EXPECT_TRUE(read_file(kVictim) == byte_pattern(4096, 5));
    // errno = 0 is expected because the path itself is turned down; the link and the non-regular
    // files below report ELOOP and EINVAL.
    EXPECT_THAT(logged_messages(),
                ElementsAre("ReadNVXRespPkt: Response pkt_size = 4096 \n",
                            "ReadNVXRespPkt: Failed to open novra data xfer tmp file " + path +
                                " , errno = 0\n"));
}

// The ".." paths resolve to /tmp/victim. The one through NVX_data_xfer.dir000 also begins like a
// real transfer file, so comparing the prefix alone would let it pass, and it resolves only
// because SetUp makes that directory. "other" is in the right directory under a wrong name, and
// the last path is relative.
INSTANTIATE_TEST_SUITE_P(Paths, ForeignPaths,
                         ::testing::Values("", "/tmp/victim", "/var/run/novra/../../../tmp/victim",
                                           "/var/run/novra/NVX_data_xfer.dir000/../../../../tmp/"
                                           "victim",
                                           "/var/run/novra/other",
                                           "var/run/novra/NVX_data_xfer.a"));

// The link has a well-formed transfer file name, so its kind is the only thing wrong with it.
TEST_F(TransferTest, response_file_is_not_followed_through_symbolic_link) {
    const std::string victim = "/tmp/link_victim";
    const std::string link = "/var/run/novra/NVX_data_xfer.link00";
    put_file(victim, byte_pattern(4096, 6));
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    expect_unread_file_response(link);
    EXPECT_TRUE(read_file(victim) == byte_pattern(4096, 6)) << "the link's target is untouched";
    EXPECT_FALSE(path_exists(link)) << "the response's own entry is removed";
    // ELOOP is what open() gives for a symbolic link under O_NOFOLLOW.
    EXPECT_THAT(logged_messages(),
                ElementsAre("ReadNVXRespPkt: Response pkt_size = 4096 \n",
                            "ReadNVXRespPkt: Failed to open novra data xfer "
                            "tmp file " +
                                link + " , errno = " + std::to_string(ELOOP) + "\n"));
    // The target lies outside the transfer directory, so the test removes it itself.
    unlink(victim.c_str());
}

// Something at a transfer file's path that is no regular file is refused at
// once and left in place: a FIFO would otherwise hold the reader in open()
// until some writer came.
struct NotAFile {
    const char *name;
    // Both functions return 0 on success. The lambdas below fix the mode, since mkfifo and mkdir
    // take a second argument; unlink and rmdir already fit.
    int (*make)(const char *path);
    int (*remove)(const char *path);
};

class NotARegularFile : public TransferTest, public ::testing::WithParamInterface<NotAFile> {};

TEST_P(NotARegularFile, response_path_is_refused_at_once_and_left_in_place) {
    const std::string path = "/var/run/novra/NVX_data_xfer.other0";
    ASSERT_EQ(GetParam().make(path.c_str()), 0);
    expect_unread_file_response(path);
    // Unlike the symbolic link above, which is removed, the entry has to survive the refusal.
    EXPECT_TRUE(path_exists(path));
    EXPECT_THAT(logged_messages(),
                ElementsAre("ReadNVXRespPkt: Response pkt_size = 4096 \n",
                            "ReadNVXRespPkt: Failed to open novra data xfer tmp file " + path +
                                " , errno = " + std::to_string(EINVAL) + "\n"));
    // Success also shows that the entry kept its kind, because unlink fails on a directory and
    // rmdir on a FIFO.
    EXPECT_EQ(GetParam().remove(path.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotARegularFile,
    ::testing::Values(NotAFile{"fifo", [](const char *path) { return mkfifo(path, 0660); }, unlink},
                      NotAFile{"directory", [](const char *path) { return mkdir(path, 0770); },
                               rmdir}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tbx::test
