// Encoding of the packet's size field, in the controller's byte order
// (little-endian) whatever the host's.
#include "transfer/transfer_packet.h"

namespace tbx::transfer {

int32_t read_packet_size(const uint8_t *pkt) noexcept {
    uint32_t value = 0;
    for (std::size_t i = 0; i < kSizeFieldLength; ++i) {
        value |= static_cast<uint32_t>(pkt[i]) << (8 * i);
    }
    return static_cast<int32_t>(value);
}

void write_packet_size(uint8_t *pkt, int32_t pkt_size) noexcept {
    const auto value = static_cast<uint32_t>(pkt_size);
    for (std::size_t i = 0; i < kSizeFieldLength; ++i) {
        pkt[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

} // namespace tbx::transfer
