// Replacements of fchmod and fchown that fail on request.
#include "failing_calls.h"

#include <cerrno>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

tbx::test::FailingCall g_failing = tbx::test::FailingCall::kNone;
int g_error = 0;

template <typename Function> Function next_definition(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using Fchmod = int (*)(int, mode_t);
using Fchown = int (*)(int, uid_t, gid_t);

// Looked up at start-up, so that no lookup allocates during a test.
const Fchmod real_fchmod = next_definition<Fchmod>("fchmod");
const Fchown real_fchown = next_definition<Fchown>("fchown");

bool should_fail(tbx::test::FailingCall call) {
    if (g_failing != call) {
        return false;
    }
    errno = g_error;
    return true;
}

} // namespace

namespace tbx::test {

CallFailure::CallFailure(FailingCall call, int error) {
    g_failing = call;
    g_error = error;
}

CallFailure::~CallFailure() {
    g_failing = FailingCall::kNone;
}

} // namespace tbx::test

extern "C" int fchmod(int fd, mode_t mode) noexcept {
    return should_fail(tbx::test::FailingCall::kFchmod) ? -1 : real_fchmod(fd, mode);
}

extern "C" int fchown(int fd, uid_t owner, gid_t group) noexcept {
    return should_fail(tbx::test::FailingCall::kFchown) ? -1 : real_fchown(fd, owner, group);
}
