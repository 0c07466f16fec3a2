// Failed writes, reads and allocations: every call that fails leaves no
// transfer file of its own behind and its outputs as documented.
#include "tamblirox.h"
#include "transfer_test_support.h"

#include "fault_injection.h"
#include "test_files.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace tbx::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Files of this process cannot grow past limit bytes while in scope: a write
// across the limit is cut short and the next one fails with EFBIG.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // The default action of SIGXFSZ ends the process, so the signal must be ignored before the
        // limit is lowered; only then does a write beyond the limit return EFBIG to its caller.
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit stays as it was, because a process
        // without privileges could not raise it again and the destructor could not restore saved_.
        const rlimit limited{limit, saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        // The limit is lifted while the signal is still ignored, so no write between the two steps
        // can meet the low limit with the signal's old action in force.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }

  private:
    rlimit saved_{};
    void (*previous_handler_)(int) = nullptr;
};

// message is the log line up to the error number; the test appends EFBIG and the newline.
struct WriteFailure {
    const char *name;
    uint32_t hdr_size;
    uint32_t body_size;
    const char *message;
};

class RequestWriteFailures : public TransferTest,
                             public ::testing::WithParamInterface<WriteFailure> {};

// Both cases total 4112 bytes and so take the file form. In the header case the limit of 1000 cuts
// into the 4096 header bytes; in the body case the 16 header bytes fit and the body stops after
// 984. A short write sets no error, so EFBIG in the log also shows that writing went on after the
// short one.
TEST_P(RequestWriteFailures, failed_write_removes_file_and_leaves_outputs) {
    const WriteFailure &c = GetParam();
    const std::string hdr = byte_pattern(c.hdr_size, 1);
    const std::string body = byte_pattern(c.body_size, 2);
    uint8_t *pkt = kUntouchedPointer;
    uint32_t pkt_len = kUntouchedLength;
    {
        // The inner block ends the limit before the checks, so nothing the test program writes
        // afterwards is held to 1000 bytes.
        const FileSizeLimit limit(1000);
        EXPECT_EQ(CreateNVXReqPkt(&pkt, &pkt_len, c.hdr_size, hdr.data(), c.body_size, body.data()),
                  -1);
    }
    EXPECT_EQ(pkt, kUntouchedPointer);
    EXPECT_EQ(pkt_len, kUntouchedLength);
    EXPECT_THAT(transfer_dir_entries(), IsEmpty());
    const std::vector<std::string> messages = logged_messages();
    ASSERT_FALSE(messages.empty());
    // Only the last message is compared, because the request logs earlier steps too; the assertion
    // above keeps back() from being called on an empty vector.
    EXPECT_EQ(messages.back(), std::string(c.message) + std::to_string(EFBIG) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Parts, RequestWriteFailures,
                         ::testing::Values(
                             WriteFailure{
                                 "header", 4096, 16,
                                 "CreateNVXReqPkt: Failed to write pkt_hdr to tmp file, errno = "},
                             WriteFailure{"body", 16, 4096,
                                          "CreateNVXReqPkt: Failed to write pkt_body to tmp file, "
                                          "errno = "}),
                         [](const auto &info) { return std::string(info.param.name); });

// file_size counts only when file_exists is set. message is the whole last log line: errno 2 is
// ENOENT, while a file that ends early reports 0, since reaching the end of a file is not an
// error.
struct ReadFailure {
    const char *name;
    bool file_exists;
    std::size_t file_size;
    const char *message;
};

class ResponseReadFailures : public TransferTest,
                             public ::testing::WithParamInterface<ReadFailure> {};

// The packet announces 4096 bytes, 16 of them header. A file of 8 bytes therefore ends inside the
// header, and one of 4000 delivers the header but only 3984 of the 4080 body bytes. Unlike a
// failed request, a failed read must overwrite the body outputs, with null and 0.
TEST_P(ResponseReadFailures, failed_read_removes_file_and_empties_body_outputs) {
    const ReadFailure &c = GetParam();
    const std::string path = "/var/run/novra/NVX_data_xfer.resp01";
    if (c.file_exists) {
        put_file(path, byte_pattern(c.file_size, 3));
    }
    const std::vector<uint8_t> pkt = file_response_packet(4096, path);
    char hdr[16];
    uint32_t body_len = kUntouchedLength;
    uint8_t *body = kUntouchedPointer;
    EXPECT_EQ(ReadNVXRespPkt(pkt.data(), 0, 16, hdr, &body_len, &body), -1);
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(body_len, 0u);
    EXPECT_THAT(transfer_dir_entries(), IsEmpty());
    const std::vector<std::string> messages = logged_messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ResponseReadFailures,
    ::testing::Values(
        ReadFailure{"missing_file", false, 0,
                    "ReadNVXRespPkt: Failed to open novra data xfer tmp file "
                    "/var/run/novra/NVX_data_xfer.resp01 , errno = 2\n"},
        ReadFailure{"file_shorter_than_header", true, 8,
                    "ReadNVXRespPkt: Failed to read novra data (pkt_hdr) from xfer tmp file, "
                    "errno = 0\n"},
        ReadFailure{"file_shorter_than_packet", true, 4000,
                    "ReadNVXRespPkt: Failed to read novra data (pkt_body) from xfer tmp file, "
                    "errno = 0\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TransferTest, allocation_failures_of_transfer_file_creation_leave_no_file) {
    int fd = -1;
    char *path = nullptr;
    // Releases one run's result: the file is unlinked while path is still allocated, and free
    // accepts the null path of a failed run. Neither variable is reset, so this must run once per
    // result. The call after the sweep relies on the sweep ending with a successful run that was
    // not handed to the callback.
    const auto cleanup = [&] {
        if (fd >= 0) {
            close(fd);
            unlink(path);
        }
        free(path);
    };
    std::size_t failed_calls = 0;
    sweep_allocation_failures([&] { fd = CreateNVXDataXferTmpFile(&path); },
                              [&](std::size_t n) {
                                  if (fd < 0) {
                                      ++failed_calls;
                                      // path may still hold the pointer freed after the previous
                                      // run. A failing call has to overwrite it with null, or
                                      // cleanup would free it a second time.
                                      EXPECT_EQ(path, nullptr) << n;
                                      EXPECT_THAT(transfer_dir_entries(), IsEmpty()) << n;
                                  }
                                  cleanup();
                              });
    EXPECT_EQ(failed_calls, 1u) << "only the path's copy fails the creation";
    EXPECT_GE(fd, 0);
    cleanup();
}

struct AllocationCase {
    const char *name;
    uint32_t body_size;
    std::size_t failing_allocations; // those that fail the request
};

class RequestAllocationFailures : public TransferTest,
                                  public ::testing::WithParamInterface<AllocationCase> {};

// With the 16 header bytes the cases come to 116 bytes, sent inline, and 4112 bytes, sent through
// a file. Header and body are built before the sweep, so their allocations are not among those
// made to fail.
TEST_P(RequestAllocationFailures, failed_allocation_leaves_no_file_and_no_packet) {
    const AllocationCase &c = GetParam();
    const std::string hdr = byte_pattern(16, 4);
    const std::string body = byte_pattern(c.body_size, 5);
    uint8_t *pkt = nullptr;
    uint32_t pkt_len = 0;
    int32_t result = 0;
    std::size_t failed_calls = 0;
    const auto release = [&] {
        if (result == 0 && c.body_size >= 2048) {
            // A file-form packet carries the file's path as a C string behind its 4-byte size
            // field. The name is inside pkt, so the unlink must come before the free.
            unlink(reinterpret_cast<char *>(pkt) + 4);
        }
        if (result == 0) {
            free(pkt);
        }
    };
    sweep_allocation_failures(
        [&] {
            // Set anew for each run, because pkt otherwise keeps the pointer that release just
            // freed and the check below could not tell it from one left by a failed request.
            pkt = kUntouchedPointer;
            result = CreateNVXReqPkt(&pkt, &pkt_len, 16, hdr.data(), c.body_size, body.data());
        },
        [&](std::size_t n) {
            // A failure in the group lookup or the debug log is none of the request's.
            if (result != 0) {
                ++failed_calls;
                EXPECT_EQ(result, -1) << n;
                EXPECT_TRUE(pkt == nullptr || pkt == kUntouchedPointer) << n;
                EXPECT_THAT(transfer_dir_entries(), IsEmpty()) << n;
            }
            release();
        });
    EXPECT_EQ(failed_calls, c.failing_allocations);
    EXPECT_EQ(result, 0);
    release();
}

INSTANTIATE_TEST_SUITE_P(Forms, RequestAllocationFailures,
                         ::testing::Values(AllocationCase{"inline", 100, 1},
                                           AllocationCase{"file_form", 4096, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

class ResponseAllocationFailures : public TransferTest,
                                   public ::testing::WithParamInterface<bool> {};

// The parameter selects the file form. The content is 4096 or 100 bytes including the 16-byte
// header, so a successful read must report a body of 4080 or 84 bytes.
TEST_P(ResponseAllocationFailures, failed_body_allocation_empties_body_outputs_and_removes_file) {
    const bool file_form = GetParam();
    const std::string path = "/var/run/novra/NVX_data_xfer.resp02";
    const std::string content = byte_pattern(file_form ? 4096 : 100, 7);
    const std::vector<uint8_t> pkt =
        file_form ? file_response_packet(4096, path) : response_packet(100, content);
    char hdr[16];
    uint32_t body_len = kUntouchedLength;
    uint8_t *body = kUntouchedPointer;
    int32_t result = 0;
    std::size_t failed_calls = 0;
    sweep_allocation_failures(
        [&] {
            // The file is made again for each run, since a read is expected to remove it whether
            // it succeeds or fails.
            if (file_form) {
                put_file(path, content);
            }
            result = ReadNVXRespPkt(pkt.data(), 0, 16, hdr, &body_len, &body);
        },
        [&](std::size_t n) {
            if (result == 0) { // the failure hit the debug log only
                free(body);
                return;
            }
            ++failed_calls;
            EXPECT_EQ(result, -1) << n;
            EXPECT_EQ(body, nullptr) << n;
            EXPECT_EQ(body_len, 0u) << n;
            EXPECT_FALSE(path_exists(path)) << n;
        });
    EXPECT_EQ(failed_calls, 1u);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(body_len, content.size() - 16);
    free(body);
    EXPECT_FALSE(path_exists(path));
}

INSTANTIATE_TEST_SUITE_P(Forms, ResponseAllocationFailures, ::testing::Bool(),
                         [](const auto &info) {
                             return std::string(info.param ? "file_form" : "inline");
                         });

} // namespace
} // namespace tbx::test
