// Request packets. The header and body are copied straight from the caller's
// buffers into the packet or the transfer file, whatever their size.
#include "transfer/transfer_request.h"

#include "transfer/transfer_file.h"
#include "transfer/transfer_packet.h"
#include "util/debug_log.h"
#include "util/unique_fd.h"

#include <cerrno>
#include <cstring>

namespace tbx::transfer {

int32_t make_inline_request(const RequestData &data, uint8_t **pkt_out,
                            uint32_t *pkt_len_out) noexcept {
    const uint32_t length = kSizeFieldLength + data.hdr_size + data.body_size;
    *pkt_len_out = length;
    auto *pkt = static_cast<uint8_t *>(std::malloc(length));
    *pkt_out = pkt;
    if (pkt == nullptr) {
        TBX_LOG(log::kError, "CreateNVXReqPkt", "Failed to allocate memory for req buffer\n");
        return -1;
    }
    write_packet_size(pkt, data.pkt_size());
    std::memcpy(pkt + kSizeFieldLength, data.hdr, data.hdr_size);
    if (data.body_size > 0) {
        std::memcpy(pkt + kSizeFieldLength + data.hdr_size, data.body, data.body_size);
    }
    return 0;
}

int32_t make_file_request(const RequestData &data, uint8_t **pkt_out,
                          uint32_t *pkt_len_out) noexcept {
    char *created_path = nullptr;
    util::UniqueFd fd(create_transfer_file(&created_path));
    util::MallocPtr<char> path(created_path);
    if (!fd) {
        TBX_LOG(log::kError, "CreateNVXReqPkt",
                "Failed to open novra data xfer tmp file, errno = %d\n", errno);
        return -1;
    }
    // Only a complete file is handed to the service.
    TransferFileRemoval removal(path.get());
    TBX_LOG(log::kError, "CreateNVXReqPkt", "Writing request to file: %s, size %d \n", path.get(),
            data.pkt_size());
    if (!write_all(fd.get(), data.hdr, data.hdr_size)) {
        TBX_LOG(log::kError, "CreateNVXReqPkt", "Failed to write pkt_hdr to tmp file, errno = %d\n",
                errno);
        return -1;
    }
    if (!write_all(fd.get(), data.body, data.body_size)) {
        TBX_LOG(log::kError, "CreateNVXReqPkt",
                "Failed to write pkt_body to tmp file, errno = %d\n", errno);
        return -1;
    }
    fd.reset();

    const std::size_t path_size = std::strlen(path.get()) + 1;
    auto *pkt = static_cast<uint8_t *>(std::malloc(kSizeFieldLength + path_size));
    *pkt_out = pkt;
    if (pkt == nullptr) {
        TBX_LOG(log::kError, "CreateNVXReqPkt", "Failed to allocate memory for req buffer\n");
        return -1;
    }
    write_packet_size(pkt, data.pkt_size());
    std::memcpy(pkt + kSizeFieldLength, path.get(), path_size);
    *pkt_len_out = static_cast<uint32_t>(kSizeFieldLength + path_size);
    removal.keep();
    return 0;
}

} // namespace tbx::transfer
