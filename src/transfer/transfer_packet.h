// The transfer packet shared with the storage service: a 32-bit little-endian
// size (header plus body) followed by header and body inline, or, from 2048
// bytes on, by the NUL-terminated path of the transfer file that holds them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tbx::transfer {

inline constexpr std::size_t kSizeFieldLength = 4;
// Packets whose size is below this (as a signed number) carry their data inline.
inline constexpr int32_t kInlineLimit = 2048;

inline bool is_inline(int32_t pkt_size) noexcept {
    return pkt_size < kInlineLimit;
}

// The size field at the start of a packet, which need not be aligned.
int32_t read_packet_size(const uint8_t *pkt) noexcept;
void write_packet_size(uint8_t *pkt, int32_t pkt_size) noexcept;

} // namespace tbx::transfer
