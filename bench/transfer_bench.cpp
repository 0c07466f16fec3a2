// A 16 MiB request written through a transfer file and read back as the
// response, next to write + read of the same bytes to a file on the same
// tmpfs. Both sides hand the reader a freshly allocated body, as
// ReadNVXRespPkt does.
#include "support/bench_support.h"

#include "tamblirox.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t kHeaderSize = 16;
constexpr uint32_t kBodySize = 16u << 20;
// Beside the transfer files.
const char *const kPlainPath = "/var/run/novra/bench_plain_xfer";

// Both sides send these same bytes. main fills them before any benchmark runs; until then g_body
// is empty, while the code below passes kBodySize as its length.
std::array<uint8_t, kHeaderSize> g_header;
std::vector<uint8_t> g_body;

// Twice, because each iteration writes header and body once and reads them once: 2 * (16 +
// 16777216) = 33554464 bytes. The product is taken in 64 bits; 32 would overflow at 128
// iterations.
void count_bytes(benchmark::State &state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 *
                            (kHeaderSize + kBodySize));
}

void packet_round_trip_library(benchmark::State &state) {
    std::array<uint8_t, kHeaderSize> header_out;
    for (auto _ : state) {
        uint8_t *packet = nullptr;
        uint32_t packet_length = 0;
        if (CreateNVXReqPkt(&packet, &packet_length, kHeaderSize, g_header.data(), kBodySize,
                            g_body.data()) != 0) {
            state.SkipWithError("CreateNVXReqPkt failed");
            break;
        }
        // The request packet names its transfer file exactly as a response
        // packet does, so it reads back as one.
        uint32_t body_length = 0;
        uint8_t *body = nullptr;
        const int32_t read =
            ReadNVXRespPkt(packet, 0, kHeaderSize, header_out.data(), &body_length, &body);
        // Freed before the result is checked, so that success and failure both release it.
        std::free(packet);
        if (read != 0 || body_length != kBodySize) {
            // Still null if the read handed nothing over, which free accepts.
            std::free(body);
            state.SkipWithError("ReadNVXRespPkt failed");
            break;
        }
        benchmark::DoNotOptimize(body);
        std::free(body);
    }
    count_bytes(state);
}

bool write_plain(const char *path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0) {
        return false;
    }
    // A short write counts as a failure, and the body is not tried after a failed header.
    const bool written =
        write(fd, g_header.data(), kHeaderSize) == static_cast<ssize_t>(kHeaderSize) &&
        write(fd, g_body.data(), kBodySize) == static_cast<ssize_t>(kBodySize);
    // close stands first so that the descriptor is released even when a write failed.
    return close(fd) == 0 && written;
}

// Returns a malloc block that the caller frees, or null when opening, allocating or reading in
// full fails.
uint8_t *read_plain(const char *path, uint8_t *header_out) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    auto *body = static_cast<uint8_t *>(std::malloc(kBodySize));
    if (body == nullptr || read(fd, header_out, kHeaderSize) != kHeaderSize ||
        read(fd, body, kBodySize) != static_cast<ssize_t>(kBodySize)) {
        std::free(body);
        body = nullptr;
    }
    close(fd);
    // Removed within the timed loop, after a failed read too, so the next iteration creates the
    // file anew instead of truncating an old one.
    unlink(path);
    return body;
}

void packet_round_trip_baseline(benchmark::State &state) {
    std::array<uint8_t, kHeaderSize> header_out;
    for (auto _ : state) {
        uint8_t *body =
            write_plain(kPlainPath) ? read_plain(kPlainPath, header_out.data()) : nullptr;
        if (body == nullptr) {
            state.SkipWithError("plain write or read failed");
            break;
        }
        benchmark::DoNotOptimize(body);
        std::free(body);
    }
    count_bytes(state);
}

// Real time makes the byte rate follow elapsed time, including any spent waiting, not just this
// thread's CPU time.
BENCHMARK(packet_round_trip_library)
    ->Name("transfer_16MiB/library")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(packet_round_trip_baseline)
    ->Name("transfer_16MiB/baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    tbx::bench::require_sandbox();
    g_header.fill(0x5a);
    g_body.resize(kBodySize);
    for (size_t i = 0; i < g_body.size(); ++i) {
        // The cast keeps the low byte, so the pattern repeats every 256 bytes: i = 9 gives 279,
        // stored as 23.
        g_body[i] = static_cast<uint8_t>(i * 31);
    }
    return tbx::bench::run_benchmarks(argc, argv);
}
