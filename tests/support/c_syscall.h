// For test programs that define their own syscall(): the C library's one,
// looked up on first use. Not a guarded static: a thread that waits for
// another's guarded initialisation waits with the futex call, through the
// program's syscall() again, and would recurse until its stack ends.
#pragma once

#include <atomic>
#include <dlfcn.h>

namespace tbx::test {

using SyscallFunction = long (*)(long, ...);

inline SyscallFunction c_syscall() noexcept {
    static constinit std::atomic<SyscallFunction> resolved{nullptr};
    SyscallFunction function = resolved.load(std::memory_order_acquire);
    if (function == nullptr) {
        function = reinterpret_cast<SyscallFunction>(dlsym(RTLD_NEXT, "syscall"));
        resolved.store(function, std::memory_order_release);
    }
    return function;
}

} // namespace tbx::test
