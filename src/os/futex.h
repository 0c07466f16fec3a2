// Sleeping on a 32-bit word shared between processes, and waking its
// sleepers: the futex call, by the system-call table.
#pragma once

#include "os/calls.h"

#include <linux/futex.h>

#include <cerrno>

namespace tbx::os {

// Sleeps while *word is expected, at most period; true when woken or when
// the word no longer held expected, false when the period ended or a signal
// came.
inline bool futex_wait(std::uint32_t *word, std::uint32_t expected,
                       const timespec &period) noexcept {
    return g_calls.futex(word, FUTEX_WAIT, expected, &period) == 0 || errno == EAGAIN;
}
// Wakes at most count of the word's sleepers.
inline void futex_wake(std::uint32_t *word, std::uint32_t count) noexcept {
    (void)g_calls.futex(word, FUTEX_WAKE, count, nullptr);
}

} // namespace tbx::os
