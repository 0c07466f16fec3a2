// Stand-in for the controller's debug-log library. quorprintf formats the
// message and writes it to standard error, or appends it to the file that
// QUORDLOG_FILE names, and keeps a copy for tests (quordlog_capture.h).
#include "quordlog.h"
#include "quordlog_capture.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <string>

namespace {

struct Message {
    int level;
    int module;
    std::string text;
};

std::mutex g_mutex;
std::deque<Message> g_messages;

void write_out(const std::string &text) {
    const char *path = std::getenv("QUORDLOG_FILE");
    FILE *out = path != nullptr ? std::fopen(path, "ae") : nullptr;
    std::fputs(text.c_str(), out != nullptr ? out : stderr);
    if (out != nullptr) {
        std::fclose(out);
    }
}

} // namespace

extern "C" int quorprintf(int level, int module, const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // Like the platform's own, this never throws: a message that cannot be
    // kept for lack of memory is dropped.
    int result = -1;
    try {
        std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
        if (length > 0) {
            std::vsnprintf(text.data(), text.size() + 1, format, args);
        }
        std::lock_guard lock(g_mutex);
        write_out(text);
        g_messages.push_back({level, module, std::move(text)});
        result = length;
    } catch (const std::bad_alloc &) {
    }
    va_end(args);
    return result;
}

extern "C" size_t quordlog_capture_count(void) {
    std::lock_guard lock(g_mutex);
    return g_messages.size();
}

extern "C" const char *quordlog_capture_text(size_t i) {
    std::lock_guard lock(g_mutex);
    return i < g_messages.size() ? g_messages[i].text.c_str() : nullptr;
}

extern "C" int quordlog_capture_level(size_t i) {
    std::lock_guard lock(g_mutex);
    return i < g_messages.size() ? g_messages[i].level : -1;
}

extern "C" int quordlog_capture_module(size_t i) {
    std::lock_guard lock(g_mutex);
    return i < g_messages.size() ? g_messages[i].module : -1;
}

extern "C" void quordlog_capture_clear(void) {
    std::lock_guard lock(g_mutex);
    g_messages.clear();
}
