// Fixture and helpers of the transfer tests: the transfer directory's
// contents, byte patterns, hand-made response packets and the debug-log
// messages with their common prefix checked.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tbx::test {

inline constexpr char kTransferDir[] = "/var/run/novra";

// Values that outputs hold before a call and keep when the call leaves them.
inline uint8_t *const kUntouchedPointer = reinterpret_cast<uint8_t *>(0x5A5A);
inline constexpr uint32_t kUntouchedLength = 0xA5A5A5A5u;

struct Free {
    void operator()(void *memory) const { std::free(memory); }
};
template <typename T> using Freed = std::unique_ptr<T, Free>;

// Names in the transfer directory.
std::vector<std::string> transfer_dir_entries();
// size bytes that differ from one offset to the next, zeros included.
std::string byte_pattern(std::size_t size, unsigned seed);
// A packet's size field as the controller stores it (little-endian).
int32_t packet_size_of(const uint8_t *pkt);
// A response packet of the given size carrying payload after the size field.
std::vector<uint8_t> response_packet(int32_t pkt_size, const std::string &payload);
// A file-form response packet naming path.
std::vector<uint8_t> file_response_packet(int32_t pkt_size, const std::string &path);
// Creates path with content using plain system calls, so that it can run
// while an allocation failure is armed.
void put_file(const std::string &path, const std::string &content);
gid_t novra_group_id();

// The debug-log messages since the fixture started, each checked for level
// 4, module 31 and the "<file>.<line>." prefix, given without that prefix
// (so "CreateNVXReqPkt: Request pkt_size = 20 \n").
std::vector<std::string> logged_messages();

// Starts with an empty debug log and leaves an empty transfer directory.
class TransferTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace tbx::test
