// For tests only, never included by the library: replacing entries of the
// system-call table for a scope. A test program that links the library's
// objects replaces an entry to make a call fail or to watch it, and calls
// the C library's own (c_library_calls()) for what it passes on. Replace
// entries before the threads that use them start, and restore after they
// end: the table itself is not guarded.
#pragma once

#include "os/calls.h"

namespace tbx::os::testing {

class ReplacedCalls {
  public:
    ReplacedCalls() noexcept : saved_(g_calls) {}
    ~ReplacedCalls() { g_calls = saved_; }
    ReplacedCalls(const ReplacedCalls &) = delete;
    ReplacedCalls &operator=(const ReplacedCalls &) = delete;

    // The table to change, for as long as this object lives.
    [[nodiscard]] Calls &calls() const noexcept { return g_calls; }

  private:
    Calls saved_;
};

} // namespace tbx::os::testing
