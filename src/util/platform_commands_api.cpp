// Raw IPMI commands through the storage service's client library, the
// component capability query built on them, and the process's status word.
#include "qwil_client.h"
#include "tamblirox.h"
#include "util/cancellation_block.h"

#include <cstring>

uint32_t gTEVStatus;

namespace {

// The controller firmware's capability query; the bytes are its own.
constexpr uint8_t kCapabilityNetFn = 0x30;
constexpr uint8_t kCapabilityCommand = 0xA3;
constexpr uint8_t kCapabilityRequestTag = 0x04;
constexpr uint32_t kCapabilityResponseSize = 16;
constexpr size_t kCapabilityBytes = 8;

} // namespace

extern "C" uint32_t sendIPMICommand(uint8_t netfn, uint8_t cmd, const uint8_t *request,
                                    uint32_t request_len, uint8_t *response,
                                    uint32_t *response_len) {
    const tbx::util::CancellationBlock no_cancel;
    return static_cast<uint32_t>(
        QWIL_DoIPMICmd(netfn, cmd, request, request_len, response, response_len));
}

extern "C" int32_t getComponentCapabilities(uint32_t component, uint8_t *caps) {
    const tbx::util::CancellationBlock no_cancel;
    if (caps == nullptr) {
        return -1;
    }
    const uint8_t request[4] = {kCapabilityRequestTag, static_cast<uint8_t>(component), 0x00, 0x00};
    uint8_t response[kCapabilityResponseSize] = {};
    uint32_t response_len = kCapabilityResponseSize;
    if (QWIL_DoIPMICmd(kCapabilityNetFn, kCapabilityCommand, request, sizeof request, response,
                       &response_len) != 0) {
        return -2;
    }
    // Byte 0 (the completion code) and the returned length are not looked at.
    std::memcpy(caps, response + 1, kCapabilityBytes);
    return 0;
}

extern "C" uint32_t ReportTEVStatusToPop(uint32_t status) {
    const tbx::util::CancellationBlock no_cancel;
    gTEVStatus = status;
    return 1;
}

extern "C" uint32_t GetTEVReturnStatus(void) {
    const tbx::util::CancellationBlock no_cancel;
    return gTEVStatus;
}
