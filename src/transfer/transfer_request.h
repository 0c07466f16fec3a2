// Building request packets: inline for small requests, otherwise through a
// new transfer file that the packet names.
#pragma once

#include <cstdint>

namespace tbx::transfer {

// A request's header and body; the caller has checked that both are present
// and that their total fits the packet's signed size field.
struct RequestData {
    const void *hdr;
    uint32_t hdr_size;
    const void *body; // may be null when body_size is 0
    uint32_t body_size;

    [[nodiscard]] int32_t pkt_size() const noexcept {
        return static_cast<int32_t>(hdr_size + body_size);
    }
};

// 0 with a new packet (malloc'd) at *pkt_out and its length at *pkt_len_out;
// -1 after a failed allocation, with the would-be length stored and null at
// *pkt_out.
int32_t make_inline_request(const RequestData &data, uint8_t **pkt_out,
                            uint32_t *pkt_len_out) noexcept;

// 0 with a new packet naming a complete transfer file; -1 when no complete
// file could be made (none is left behind), *pkt_out null after a failed
// allocation and both outputs untouched otherwise.
int32_t make_file_request(const RequestData &data, uint8_t **pkt_out,
                          uint32_t *pkt_len_out) noexcept;

} // namespace tbx::transfer
