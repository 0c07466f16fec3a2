// What the program's own C library calls (libc_hooks.cpp) share with the
// fault points and the log capture behind them; for those three files only.
#pragma once

#include "fault_points.h"

#include <cstddef>

namespace tbx::test::hooks {

// The longest text of a recorded step, its end included.
inline constexpr std::size_t kStepTextSize = 96;

// Keeps a debug-log message.
void keep_log(int level, const char *text);

// A step before its call: counted, recorded (as shown), and paused (when
// text holds the needle), stopped or killed at when armed. Its number since
// counting began, 0 when not counted.
std::size_t reached(Call call, const char *text, const char *shown);
// The same step once its call has returned.
void returned(std::size_t n);

// Whether this call of that function is to fail (errno is set then).
bool should_fail(FailingCall call);
// Whether waits are made to time out.
bool waits_time_out();
// Notes a wait's beginning ('W') or a period's end ('T') where asked to.
void note_wait(char what);

} // namespace tbx::test::hooks
