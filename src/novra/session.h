// The process's one storage session: opened by its first user, shared by a
// use count, kept alive by a thread that resets the service's watchdog every
// 5 seconds, and closed by its last user or by the registry's tear-down.
#pragma once

#include <cstdint>

namespace tbx::novra {

// Results of start_session, as startNOVRASession returns them.
inline constexpr uint32_t kSessionInUse = 0;
inline constexpr uint32_t kSessionRefused = 1;
inline constexpr uint32_t kStorageNotAccessible = 2;

// Makes the caller a user of the open session, opening it when there is
// none; handle_out (may be null) receives the handle only when this call
// opened the session. Refused (touching nothing) before initLinuxEfiLib.
uint32_t start_session(uint16_t *handle_out) noexcept;
// Ends one use; the last one stops the keep-alive thread and closes the
// session with the service, whose result it returns. 1 before
// initLinuxEfiLib, touching nothing.
uint32_t end_session() noexcept;
// The library's tear-down: ends the open session whatever its use count,
// then calls destroy_locks (which destroys handleSessionLock) while no start
// or end can run.
void end_session_for_teardown(void (*destroy_locks)() noexcept) noexcept;
// The keep-alive loop; returns when the session ends or the service refuses
// a watchdog reset.
void run_keep_alive() noexcept;

} // namespace tbx::novra
