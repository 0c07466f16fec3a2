// The exported transfer calls: they check the caller's arguments and the
// packet's sizes, then build or take apart the inline or the file form.
#include "tamblirox.h"
#include "transfer/transfer_file.h"
#include "transfer/transfer_packet.h"
#include "transfer/transfer_request.h"
#include "transfer/transfer_response.h"
#include "util/cancellation_block.h"
#include "util/debug_log.h"

#include <cstdint>

namespace transfer = tbx::transfer;
using tbx::log::kError;

extern "C" int32_t CreateNVXDataXferTmpFile(char **path_out) {
    const tbx::util::CancellationBlock no_cancel;
    if (path_out == nullptr) {
        return -1;
    }
    return transfer::create_transfer_file(path_out);
}

extern "C" int32_t CreateNVXReqPkt(uint8_t **pkt_out, uint32_t *pkt_len_out, uint32_t hdr_size,
                                   const void *hdr, uint32_t body_size, const void *body) {
    const tbx::util::CancellationBlock no_cancel;
    // An announced body that is missing is refused like the other null inputs,
    // before anything is written.
    if (pkt_out == nullptr || pkt_len_out == nullptr || hdr == nullptr ||
        (body_size > 0 && body == nullptr)) {
        TBX_LOG(kError, "CreateNVXReqPkt", "Invalid input (NULL)! \n");
        return -1;
    }
    const transfer::RequestData data{hdr, hdr_size, body, body_size};
    TBX_LOG(kError, "CreateNVXReqPkt", "Request pkt_size = %d \n", data.pkt_size());
    // A total that does not fit the signed size field would wrap and make
    // the inline form too small for what is copied into it.
    if (static_cast<uint64_t>(hdr_size) + body_size > INT32_MAX) {
        TBX_LOG(kError, "CreateNVXReqPkt",
                "Request refused: header (%u bytes) and body (%u bytes) add up past %d bytes\n",
                hdr_size, body_size, INT32_MAX);
        return -1;
    }
    if (transfer::is_inline(data.pkt_size())) {
        return transfer::make_inline_request(data, pkt_out, pkt_len_out);
    }
    return transfer::make_file_request(data, pkt_out, pkt_len_out);
}

extern "C" int32_t ReadNVXRespPkt(const uint8_t *pkt, uint32_t /*unused*/, uint32_t hdr_size,
                                  void *hdr_out, uint32_t *body_len_out, uint8_t **body_out) {
    const tbx::util::CancellationBlock no_cancel;
    if (pkt == nullptr || hdr_out == nullptr) {
        TBX_LOG(kError, "ReadNVXRespPkt", "Invalid input (NULL)!\n");
        return -1;
    }
    const int32_t pkt_size = transfer::read_packet_size(pkt);
    TBX_LOG(kError, "ReadNVXRespPkt", "Response pkt_size = %d \n", pkt_size);
    // The header is part of the packet; a larger one (or a negative size)
    // would have the reader run past the data.
    if (static_cast<int64_t>(hdr_size) > pkt_size) {
        return -1;
    }
    const transfer::ResponseOutputs out{hdr_out, body_len_out, body_out};
    if (transfer::is_inline(pkt_size)) {
        return transfer::read_inline_response(pkt, pkt_size, hdr_size, out);
    }
    // The file form always delivers a body: without a place for it the
    // peer's file is neither read nor removed.
    if (body_len_out == nullptr || body_out == nullptr) {
        TBX_LOG(kError, "ReadNVXRespPkt", "Invalid input (NULL)!\n");
        return -1;
    }
    return transfer::read_file_response(pkt, pkt_size, hdr_size, out);
}
