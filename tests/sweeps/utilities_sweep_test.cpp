// Allocation-failure sweeps of the service utilities: the width
// conversions, transfer file creation, request packets in both forms and
// response packets in both forms.
#include "allocation_sweep.h"
#include "test_files.h"

#include "tamblirox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tbx::test {
namespace {

constexpr uint32_t kHeaderSize = 16;
// With the header this makes 116 bytes, well below the 2048 that the next size exceeds.
constexpr uint32_t kInlineBody = 100;
constexpr uint32_t kFileBody = 4000; // header and body above 2048 bytes
// The response file of the file form, in the transfer directory where the
// reader expects it.
constexpr const char *kResponsePath = "/var/run/novra/NVX_data_xfer.answer";

// The checks free these pointers without clearing them, so a row whose check expects an untouched
// field after a failure has to start from a fresh Results.
struct Results {
    char *text = nullptr;
    uint16_t *units = nullptr;
    wchar_t *wide = nullptr;
    int32_t result = 0;
    char *path = nullptr;
    uint8_t *pkt = nullptr;
    uint32_t pkt_len = 0;
    uint8_t header[kHeaderSize] = {};
    uint8_t *body = nullptr;
    uint32_t body_len = 0;
};
Results g;
// Filled by the setup steps, before a failure is armed, so that building the input is not counted
// among the call's allocations.
std::vector<uint8_t> g_header;
std::vector<uint8_t> g_body;
std::vector<uint8_t> g_response;

std::vector<uint8_t> pattern(std::size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The cast wraps modulo 256: with seed 2, byte 37 is 2 + 259 = 261, stored as 5. Header
        // (1, 8, 15, ...) and body (2, 9, 16, ...) start differently, so a body read from the
        // wrong offset shows up.
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return bytes;
}

// Has to come first in a setup, since the response builders copy from g_header and g_body.
void packet_parts(uint32_t body_size) {
    g = Results{};
    g_header = pattern(kHeaderSize, 1);
    g_body = pattern(body_size, 2);
}

// Appends the low byte first: 4016 (0x0FB0) becomes B0 0F 00 00.
void put_size(std::vector<uint8_t> &pkt, uint32_t size) {
    for (int i = 0; i < 4; ++i) {
        pkt.push_back(static_cast<uint8_t>(size >> (8 * i)));
    }
}

void inline_response() {
    packet_parts(kInlineBody);
    g_response.clear();
    // The size leaves out its own four bytes: it says 116 while the whole packet is 120 bytes
    // long.
    put_size(g_response, kHeaderSize + kInlineBody);
    g_response.insert(g_response.end(), g_header.begin(), g_header.end());
    g_response.insert(g_response.end(), g_body.begin(), g_body.end());
}

void write_response_file() {
    std::string content(g_header.begin(), g_header.end());
    content.append(g_body.begin(), g_body.end());
    write_file(kResponsePath, content);
}

void file_response() {
    packet_parts(kFileBody);
    write_response_file();
    g_response.clear();
    // Here the size is that of the file's content, 4016, and not of the path that follows it in
    // the packet.
    put_size(g_response, kHeaderSize + kFileBody);
    g_response.insert(g_response.end(), kResponsePath, kResponsePath + std::strlen(kResponsePath));
    // strlen left out the terminator, which ends the path inside the packet.
    g_response.push_back(0);
}

// Goes by the prefix because a created file's full name is not known here. It runs as teardown,
// after the states were compared, so a file left behind by a failed call is still reported before
// it disappears.
void remove_transfer_files() {
    for (const auto &entry : std::filesystem::directory_iterator("/var/run/novra")) {
        if (entry.path().filename().string().starts_with("NVX_data_xfer.")) {
            std::filesystem::remove(entry.path());
        }
    }
    unlink(kResponsePath);
}

// A transfer file as its creation leaves it: mode 0660 and the group
// "novra", or the creator's group when the group could not be looked up
// (which the creation reports as success).
void expect_transfer_file(const char *path) {
    struct stat info {};
    // A failed ASSERT leaves only this helper; the calling check still goes on to its own cleanup.
    ASSERT_EQ(stat(path, &info), 0) << path;
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    const group *novra = getgrnam("novra");
    ASSERT_NE(novra, nullptr);
    EXPECT_TRUE(info.st_gid == novra->gr_gid || info.st_gid == getegid()) << info.st_gid;
}

// Compares bytes.size() bytes, so at must point to at least that many.
bool packet_holds(const uint8_t *at, const std::vector<uint8_t> &bytes) {
    return std::memcmp(at, bytes.data(), bytes.size()) == 0;
}

Ends read_response() {
    if (g.result != 0) {
        EXPECT_EQ(g.result, -1);
        EXPECT_EQ(g.body, nullptr);
        EXPECT_EQ(g.body_len, 0u);
        return Ends::kAsBefore;
    }
    EXPECT_TRUE(packet_holds(g.header, g_header));
    EXPECT_EQ(g.body_len, g_body.size());
    // The null test keeps memcmp from reading through a missing body.
    EXPECT_TRUE(g.body != nullptr && packet_holds(g.body, g_body));
    std::free(g.body);
    return Ends::kAsSucceeded;
}

void call_create_request() {
    // Both request rows share this call; only the length of g_body, 100 or 4000, decides which
    // form the packet takes.
    g.result = CreateNVXReqPkt(&g.pkt, &g.pkt_len, kHeaderSize, g_header.data(),
                               static_cast<uint32_t>(g_body.size()), g_body.data());
}

// A refused request packet is no packet at all.
bool request_refused() {
    if (g.result == 0) {
        return false;
    }
    EXPECT_EQ(g.result, -1);
    EXPECT_EQ(g.pkt, nullptr);
    return true;
}

void call_read_response() {
    g.result = ReadNVXRespPkt(g_response.data(), 0, kHeaderSize, g.header, &g.body_len, &g.body);
}

const SweepRow kRows[] = {
    {"unicodeToAscii", nullptr, [] { g.text = unicodeToAscii(L"Hi"); },
     [] {
         if (g.text == nullptr) {
             return Ends::kAsBefore;
         }
         EXPECT_STREQ(g.text, "Hi");
         std::free(g.text);
         return Ends::kAsSucceeded;
     },
     nullptr, nullptr},
    {"asciiToUnicode16w", nullptr, [] { g.units = asciiToUnicode16w("A\xE9"); },
     [] {
         if (g.units == nullptr) {
             return Ends::kAsBefore;
         }
         // 0xE9 is negative where char is signed; widening it with its sign would give 0xFFE9
         // instead.
         EXPECT_EQ(g.units[1], 0xE9);
         EXPECT_EQ(g.units[2], 0);
         std::free(g.units);
         return Ends::kAsSucceeded;
     },
     nullptr, nullptr},
    {"asciiToChar16", nullptr, [] { g.wide = asciiToChar16("ab"); },
     [] {
         if (g.wide == nullptr) {
             return Ends::kAsBefore;
         }
         EXPECT_STREQ(g.wide, L"ab");
         std::free(g.wide);
         return Ends::kAsSucceeded;
     },
     nullptr, nullptr},
    {"CreateNVXDataXferTmpFile", [] { g = Results{}; },
     [] { g.result = CreateNVXDataXferTmpFile(&g.path); },
     [] {
         // A success returns the open descriptor, so only negative values are failures.
         if (g.result < 0) {
             std::free(g.path);
             return Ends::kAsBefore;
         }
         expect_transfer_file(g.path);
         // Descriptors and files belong to the compared state, which is taken after this check, so
         // both must be gone by then. The path is freed last because unlink still needs it.
         close(g.result);
         unlink(g.path);
         std::free(g.path);
         return Ends::kAsSucceeded;
     },
     remove_transfer_files, nullptr},
    {"CreateNVXReqPkt inline", [] { packet_parts(kInlineBody); }, call_create_request,
     [] {
         if (request_refused()) {
             return Ends::kAsBefore;
         }
         EXPECT_EQ(g.pkt_len, 4 + kHeaderSize + kInlineBody);
         // The body starts at offset 20, behind the size and the header.
         EXPECT_TRUE(packet_holds(g.pkt + 4 + kHeaderSize, g_body));
         std::free(g.pkt);
         return Ends::kAsSucceeded;
     },
     nullptr, nullptr},
    {"CreateNVXReqPkt through a transfer file", [] { packet_parts(kFileBody); },
     call_create_request,
     [] {
         if (request_refused()) {
             return Ends::kAsBefore;
         }
         const char *path = reinterpret_cast<const char *>(g.pkt + 4);
         // Four bytes of size plus the path's terminator make the 5.
         EXPECT_EQ(g.pkt_len, 5 + std::strlen(path));
         expect_transfer_file(path);
         EXPECT_EQ(read_file(path).size(), kHeaderSize + kFileBody);
         // path points into the packet, so the file has to be removed before the packet is freed.
         unlink(path);
         std::free(g.pkt);
         return Ends::kAsSucceeded;
     },
     remove_transfer_files, nullptr},
    {"ReadNVXRespPkt inline", inline_response, call_read_response, read_response, nullptr, nullptr},
    {"ReadNVXRespPkt through a transfer file", file_response, call_read_response,
     [] {
         // The reader removes the file it was given, on every way out; it is
         // put back so that the run is compared on everything else.
         EXPECT_FALSE(path_exists(kResponsePath));
         // Setup wrote this file before the first state was taken, so it must exist again, with
         // the same bytes, when the second one is.
         write_response_file();
         return read_response();
     },
     remove_transfer_files, nullptr},
};

// gtest accepts only letters, digits and underscores here, so "ReadNVXRespPkt inline" becomes
// ReadNVXRespPkt_inline; row names must stay distinct after that replacement.
INSTANTIATE_TEST_SUITE_P(Utilities, AllocationSweep, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return row_name(info.param); });

} // namespace
} // namespace tbx::test
