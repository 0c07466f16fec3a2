// Response packets. A file-form response names a path chosen by the peer, so
// only a file directly inside the transfer directory is opened (never through
// a link) and removed; the body is read straight into the caller's new buffer.
#include "transfer/transfer_response.h"

#include "transfer/transfer_file.h"
#include "transfer/transfer_packet.h"
#include "util/debug_log.h"
#include "util/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tbx::transfer {

int32_t read_inline_response(const uint8_t *pkt, int32_t pkt_size, uint32_t hdr_size,
                             const ResponseOutputs &out) noexcept {
    std::memcpy(out.hdr_out, pkt + kSizeFieldLength, hdr_size);
    const int32_t body_length = pkt_size - static_cast<int32_t>(hdr_size);
    if (body_length <= 0 || out.body_len_out == nullptr || out.body_out == nullptr) {
        return 0;
    }
    auto *body = static_cast<uint8_t *>(std::malloc(static_cast<std::size_t>(body_length)));
    *out.body_out = body;
    if (body == nullptr) {
        TBX_LOG(log::kError, "ReadNVXRespPkt", "Failed to allocate memory for pkt_body \n");
        *out.body_len_out = 0;
        return -1;
    }
    std::memcpy(body, pkt + kSizeFieldLength + hdr_size, static_cast<std::size_t>(body_length));
    *out.body_len_out = static_cast<uint32_t>(body_length);
    return 0;
}

int32_t read_file_response(const uint8_t *pkt, int32_t pkt_size, uint32_t hdr_size,
                           const ResponseOutputs &out) noexcept {
    const auto fail = [&out] {
        *out.body_out = nullptr;
        *out.body_len_out = 0;
        return -1;
    };
    errno = 0;
    const char *path = reinterpret_cast<const char *>(pkt + kSizeFieldLength);
    // A path outside the transfer directory (the empty one included) is
    // neither opened nor removed.
    if (!is_transfer_file_path(path)) {
        TBX_LOG(log::kError, "ReadNVXRespPkt",
                "Failed to open novra data xfer tmp file %s , errno = %d\n", path, errno);
        return fail();
    }
    // The response ends with this call, whether or not the file can be read.
    TransferFileRemoval removal(path);
    util::UniqueFd fd(open_transfer_file(path));
    if (!fd) {
        TBX_LOG(log::kError, "ReadNVXRespPkt",
                "Failed to open novra data xfer tmp file %s , errno = %d\n", path, errno);
        return fail();
    }
    TBX_LOG(log::kError, "ReadNVXRespPkt", "Reading from to file: %s, datasz = %d hdr_size = %d \n",
            path, pkt_size, static_cast<int32_t>(hdr_size));

    const auto body_length = static_cast<std::size_t>(pkt_size) - hdr_size;
    // At least one byte, so that an empty body is still a buffer to free.
    util::MallocPtr<uint8_t> body(
        static_cast<uint8_t *>(std::malloc(std::max<std::size_t>(body_length, 1))));
    if (body == nullptr) {
        TBX_LOG(log::kError, "ReadNVXRespPkt", "Failed to allocate memory for pkt_body \n");
        return fail();
    }
    if (read_up_to(fd.get(), out.hdr_out, hdr_size) != hdr_size) {
        TBX_LOG(log::kError, "ReadNVXRespPkt",
                "Failed to read novra data (pkt_hdr) from xfer tmp file, errno = %d\n", errno);
        return fail();
    }
    if (read_up_to(fd.get(), body.get(), body_length) != body_length) {
        TBX_LOG(log::kError, "ReadNVXRespPkt",
                "Failed to read novra data (pkt_body) from xfer tmp file, errno = %d\n", errno);
        return fail();
    }
    *out.body_len_out = static_cast<uint32_t>(body_length);
    *out.body_out = body.release();
    return 0;
}

} // namespace tbx::transfer
