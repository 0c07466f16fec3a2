// Test seam for system calls that cannot be made to fail from outside: the
// test program's own fchmod and fchown replace the C library's for the
// library too, and fail while a CallFailure is in scope.
#pragma once

namespace tbx::test {

enum class FailingCall { kNone, kFchmod, kFchown };

class CallFailure {
  public:
    CallFailure(FailingCall call, int error);
    ~CallFailure();
    CallFailure(const CallFailure &) = delete;
    CallFailure &operator=(const CallFailure &) = delete;
};

} // namespace tbx::test
