// Taking response packets apart: header and body read inline from the
// packet, or from the transfer file it names, which is then removed.
#pragma once

#include <cstdint>

namespace tbx::transfer {

// The response's outputs; the caller has checked that pkt and hdr_out are
// present and that hdr_size does not exceed pkt_size.
struct ResponseOutputs {
    void *hdr_out;          // receives hdr_size bytes
    uint32_t *body_len_out; // may be null for the inline form
    uint8_t **body_out;     // may be null for the inline form
};

// Copies the header and, where there is a body and somewhere to put it, a
// new copy of the body (malloc'd). 0, or -1 after a failed allocation with 0
// stored as the body's length.
int32_t read_inline_response(const uint8_t *pkt, int32_t pkt_size, uint32_t hdr_size,
                             const ResponseOutputs &out) noexcept;

// Reads header and body from the transfer file named after the size field,
// which must lie in the transfer directory, and removes the file once it
// has been opened. 0 with a new body; -1 with null and 0 in the body outputs.
int32_t read_file_response(const uint8_t *pkt, int32_t pkt_size, uint32_t hdr_size,
                           const ResponseOutputs &out) noexcept;

} // namespace tbx::transfer
