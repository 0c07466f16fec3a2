// Arbitrary response packets through ReadNVXRespPkt: inline packets exactly
// as long as they claim, file-form packets naming arbitrary paths, and
// file-form packets naming a real transfer file of arbitrary content. The
// reader must stay inside the packet and the header buffer, hand out a body
// of the claimed length, and remove the file it was given.
//
// Input: flags (1 byte: bit 0 real file, bit 1 no body outputs), hdr_size
// (2 bytes), pkt_size (4 bytes), then the payload (packet data or file
// content), all little-endian.
#include "quordlog_capture.h"
#include "tamblirox.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kPrefixSize = 7;
constexpr int32_t kInlineLimit = 2048;
// Keeps the bodies that file-form packets claim small enough to allocate.
constexpr uint32_t kMaxFileBody = 1u << 20;

uint32_t little_endian(const uint8_t *bytes, size_t count) {
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    }
    return value;
}

std::vector<uint8_t> packet_with_size(int32_t pkt_size) {
    const auto value = static_cast<uint32_t>(pkt_size);
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// A file named by the packet, made and filled the way a peer would.
bool make_transfer_file(const uint8_t *content, size_t size, std::vector<uint8_t> &pkt,
                        char **path) {
    const int fd = CreateNVXDataXferTmpFile(path);
    if (fd < 0) {
        return false;
    }
    const bool written = write(fd, content, size) == static_cast<ssize_t>(size);
    close(fd);
    pkt.insert(pkt.end(), *path, *path + std::strlen(*path) + 1);
    return written;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    quordlog_capture_clear(); // the stand-in keeps every message otherwise
    if (size < kPrefixSize) {
        return 0;
    }
    const bool real_file = (data[0] & 1) != 0;
    const bool body_outputs = (data[0] & 2) == 0;
    const uint32_t hdr_size = little_endian(data + 1, 2);
    int32_t pkt_size = static_cast<int32_t>(little_endian(data + 3, 4));
    const uint8_t *payload = data + kPrefixSize;
    const size_t payload_size = size - kPrefixSize;
    if (pkt_size >= kInlineLimit || real_file) {
        pkt_size =
            kInlineLimit + static_cast<int32_t>(static_cast<uint32_t>(pkt_size) % kMaxFileBody);
    }

    std::vector<uint8_t> pkt = packet_with_size(pkt_size);
    char *path = nullptr;
    if (real_file) {
        if (!make_transfer_file(payload, payload_size, pkt, &path)) {
            if (path != nullptr) {
                unlink(path);
            }
            std::free(path);
            return 0;
        }
    } else if (pkt_size >= 0 && pkt_size < kInlineLimit) {
        // Exactly as long as the packet claims.
        pkt.resize(4 + static_cast<size_t>(pkt_size), 0);
        std::memcpy(pkt.data() + 4, payload, std::min(payload_size, static_cast<size_t>(pkt_size)));
    } else {
        pkt.insert(pkt.end(), payload, payload + payload_size);
        pkt.push_back(0);
    }

    // Exactly hdr_size bytes, and never null (also for 0 bytes).
    const std::unique_ptr<uint8_t[]> hdr(new uint8_t[hdr_size]);
    uint32_t body_len = 0xA5A5A5A5u;
    uint8_t *body = nullptr;
    const int32_t result =
        ReadNVXRespPkt(pkt.data(), static_cast<uint32_t>(pkt.size()), hdr_size, hdr.get(),
                       body_outputs ? &body_len : nullptr, body_outputs ? &body : nullptr);
    const bool header_fits = static_cast<int64_t>(hdr_size) <= pkt_size;
    if (result == 0) {
        if (!header_fits) {
            std::abort();
        }
        if (body != nullptr && body_len != static_cast<uint32_t>(pkt_size) - hdr_size) {
            std::abort();
        }
    }
    if (real_file) {
        struct stat info {};
        const bool file_left = lstat(path, &info) == 0;
        // The reader removes the file it was given, unless it refused the
        // call before reading.
        if (file_left == (header_fits && body_outputs)) {
            std::abort();
        }
        if (result != 0 && body_outputs && header_fits && (body != nullptr || body_len != 0)) {
            std::abort();
        }
        unlink(path);
        std::free(path);
    }
    std::free(body);
    return 0;
}
