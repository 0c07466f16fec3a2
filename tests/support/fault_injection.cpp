// Replacement allocator of the test programs: forwards to the C library's
// allocator (or the sanitizer's) and fails the one allocation a test armed.
#include "fault_injection.h"

#include <cerrno>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TBX_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TBX_SANITIZER_ALLOCATOR 1
#endif

extern "C" {
#ifdef TBX_SANITIZER_ALLOCATOR
void *__interceptor_malloc(size_t size);
void *__interceptor_calloc(size_t count, size_t size);
void *__interceptor_realloc(void *pointer, size_t size);
#define TBX_REAL(name) __interceptor_##name
#else
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
#define TBX_REAL(name) __libc_##name
#endif
}

namespace {

// Countdown to the failing allocation; 0 when nothing is armed.
thread_local std::size_t t_countdown = 0;
thread_local bool t_fired = false;

// Runs inside the sanitizers' own start-up, before they can check code.
__attribute__((no_sanitize("address", "thread", "undefined"))) bool should_fail() {
    if (t_countdown == 0) {
        return false;
    }
    if (--t_countdown == 0) {
        t_fired = true;
        return true;
    }
    return false;
}

} // namespace

extern "C" __attribute__((no_sanitize("address", "thread", "undefined"))) void *
malloc(size_t size) {
    if (should_fail()) {
        errno = ENOMEM;
        return nullptr;
    }
    return TBX_REAL(malloc)(size);
}

extern "C" __attribute__((no_sanitize("address", "thread", "undefined"))) void *
calloc(size_t count, size_t size) {
    if (should_fail()) {
        errno = ENOMEM;
        return nullptr;
    }
    return TBX_REAL(calloc)(count, size);
}

extern "C" __attribute__((no_sanitize("address", "thread", "undefined"))) void *
realloc(void *pointer, size_t size) {
    if (should_fail()) {
        errno = ENOMEM;
        return nullptr;
    }
    return TBX_REAL(realloc)(pointer, size);
}

namespace tbx::test {

void fail_nth_allocation(std::size_t n) {
    t_fired = false;
    t_countdown = n;
}

void disarm_allocation_failure() {
    t_countdown = 0;
}

bool allocation_failure_fired() {
    return t_fired;
}

} // namespace tbx::test
