// Fixture and helpers of the transfer tests.
#include "transfer_test_support.h"

#include "quordlog_capture.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <regex>
#include <unistd.h>

namespace tbx::test {

// A directory that cannot be opened gives an empty list, just like an empty one. Names come in the
// order readdir returns them, unsorted.
std::vector<std::string> transfer_dir_entries() {
    std::vector<std::string> names;
    DIR *dir = opendir(kTransferDir);
    if (dir == nullptr) {
        return names;
    }
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    return names;
}

// A linear congruential generator modulo 2^32: the same seed always gives the same bytes. The top
// byte is used because the low bits of such a generator repeat after short periods. Seed 0 starts
// at state 1, which becomes 1015568748 and yields byte 60.
std::string byte_pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char &byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

int32_t packet_size_of(const uint8_t *pkt) {
    // The top byte is widened to unsigned first, since shifting 0x80 or more by 24 would not fit
    // an int. Bytes 00 08 00 00 give 2048.
    return static_cast<int32_t>(pkt[0] | pkt[1] << 8 | pkt[2] << 16 |
                                static_cast<uint32_t>(pkt[3]) << 24);
}

// pkt_size is not checked against the payload, so a packet can announce 4096 bytes, stored as 00
// 10 00 00, and carry only a path.
std::vector<uint8_t> response_packet(int32_t pkt_size, const std::string &payload) {
    const auto size = static_cast<uint32_t>(pkt_size);
    std::vector<uint8_t> pkt(4 + payload.size());
    for (std::size_t i = 0; i < 4; ++i) {
        pkt[i] = static_cast<uint8_t>(size >> (8 * i));
    }
    std::copy(payload.begin(), payload.end(), pkt.begin() + 4);
    return pkt;
}

std::vector<uint8_t> file_response_packet(int32_t pkt_size, const std::string &path) {
    // The extra byte is the path's terminating zero, which belongs to the packet.
    return response_packet(pkt_size, std::string(path.c_str(), path.size() + 1));
}

void put_file(const std::string &path, const std::string &content) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    // A failed assertion returns from this helper only; the calling test goes on.
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
}

gid_t novra_group_id() {
    const group *entry = getgrnam("novra");
    return entry != nullptr ? entry->gr_gid : static_cast<gid_t>(-1);
}

std::vector<std::string> logged_messages() {
    // [\s\S] is used because a dot does not match the newline that ends the messages.
    static const std::regex prefix(R"(^transfer_[a-z_]+\.cpp\.[0-9]+\.([\s\S]*)$)");
    std::vector<std::string> messages;
    for (size_t i = 0; i < quordlog_capture_count(); ++i) {
        const std::string text = quordlog_capture_text(i);
        EXPECT_EQ(quordlog_capture_level(i), 4) << text;
        EXPECT_EQ(quordlog_capture_module(i), 31) << text;
        std::smatch match;
        EXPECT_TRUE(std::regex_match(text, match, prefix)) << text;
        // A text without the expected prefix is kept whole.
        messages.push_back(match.empty() ? text : match[1].str());
    }
    return messages;
}

void TransferTest::SetUp() {
    // The C library (glibc 2.36) crashes when allocating its name-service
    // state fails in a process's first group lookup; one lookup here makes
    // that state before any test sweeps allocation failures.
    novra_group_id();
    quordlog_capture_clear();
}

void TransferTest::TearDown() {
    for (const std::string &name : transfer_dir_entries()) {
        unlink((std::string(kTransferDir) + "/" + name).c_str());
    }
}

} // namespace tbx::test
