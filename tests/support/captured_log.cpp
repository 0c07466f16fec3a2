// The debug-log messages of captured_log.h, kept in fixed buffers.
#include "captured_log.h"

#include "hook_state.h"

#include <cstring>
#include <pthread.h>

namespace {

constexpr std::size_t kTextBytes = 1 << 20;
constexpr std::size_t kMaxMessages = 1 << 14;

pthread_mutex_t g_log_mutex = PTHREAD_MUTEX_INITIALIZER;
char g_text[kTextBytes];
std::size_t g_used = 0;
std::size_t g_start[kMaxMessages];
int g_level[kMaxMessages];
std::size_t g_count = 0;

} // namespace

namespace tbx::test {

void hooks::keep_log(int level, const char *text) {
    pthread_mutex_lock(&g_log_mutex);
    const std::size_t length = std::strlen(text) + 1;
    if (g_count == kMaxMessages || g_used + length > kTextBytes) {
        g_count = 0; // long runs keep only their latest messages
        g_used = 0;
    }
    std::memcpy(g_text + g_used, text, length);
    g_start[g_count] = g_used;
    g_level[g_count] = level;
    ++g_count;
    g_used += length;
    pthread_mutex_unlock(&g_log_mutex);
}

void clear_log() {
    pthread_mutex_lock(&g_log_mutex);
    g_count = 0;
    g_used = 0;
    pthread_mutex_unlock(&g_log_mutex);
}

std::vector<std::string> log_lines() {
    pthread_mutex_lock(&g_log_mutex);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < g_count; ++i) {
        lines.emplace_back(g_text + g_start[i]);
    }
    pthread_mutex_unlock(&g_log_mutex);
    return lines;
}

int log_level(std::size_t index) {
    pthread_mutex_lock(&g_log_mutex);
    const int level = index < g_count ? g_level[index] : -1;
    pthread_mutex_unlock(&g_log_mutex);
    return level;
}

std::string log_text() {
    std::string text;
    for (const std::string &line : log_lines()) {
        text += line;
    }
    return text;
}

std::size_t count_in_log(const std::string &fragment) {
    std::size_t count = 0;
    for (const std::string &line : log_lines()) {
        count += line.find(fragment) != std::string::npos ? 1 : 0;
    }
    return count;
}

std::size_t count_logged(const std::string &function, const std::string &text) {
    return count_in_log("." + function + ": " + text);
}

} // namespace tbx::test
