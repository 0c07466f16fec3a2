// A debug log for benchmark runs: formats each message as a logger would,
// then drops it, and counts it. Unlike the platform stand-in it neither
// writes every message out nor keeps it, which would swamp the timings and
// grow without bound over millions of calls.
// With TBX_BENCH_LOG=count in the environment it only counts, which tells
// what the library's logging costs from what the rest of its work does.
#include "log_sink.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<uint64_t> g_messages{0};

const bool g_format_messages = [] {
    const char *mode = std::getenv("TBX_BENCH_LOG");
    return mode == nullptr || std::strcmp(mode, "count") != 0;
}();

} // namespace

extern "C" __attribute__((visibility("default"))) int quorprintf(int level, int module,
                                                                 const char *format, ...) {
    (void)level;
    (void)module;
    g_messages.fetch_add(1, std::memory_order_relaxed);
    if (!g_format_messages) {
        return 0;
    }
    char text[512];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return length;
}

extern "C" __attribute__((visibility("default"))) uint64_t tbx_bench_log_messages(void) {
    return g_messages.load(std::memory_order_relaxed);
}
