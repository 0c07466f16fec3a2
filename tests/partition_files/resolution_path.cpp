// The seccomp filter of the run without openat2, installed for the whole
// process (all threads) before any test runs.
#include "resolution_path.h"

#include "os/openat2.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tbx::test {
namespace {

#if defined(__x86_64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__arm__)
constexpr unsigned kArchitecture = AUDIT_ARCH_ARM;
#elif defined(__aarch64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_AARCH64;
#else
#error "the seccomp filter needs this architecture's audit value"
#endif

} // namespace

bool install_openat2_filter(int error) {
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, os::kOpenat2Number, 0, 1),
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]),
                            program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) == 0;
}

namespace {

const bool g_filtered = [] {
    if (!run_without_openat2() || !openat2_answers()) {
        return false;
    }
    if (!install_openat2_filter(filtered_openat2_error())) {
        std::perror("resolution_path: installing the seccomp filter");
        std::abort(); // the run would test the wrong resolution
    }
    return true;
}();

} // namespace

bool run_without_openat2() {
    return std::getenv("TBX_TEST_WITHOUT_OPENAT2") != nullptr; // NOLINT(concurrency-mt-unsafe)
}

int filtered_openat2_error() {
    const char *value = std::getenv("TBX_TEST_WITHOUT_OPENAT2"); // NOLINT(concurrency-mt-unsafe)
    return value != nullptr && std::strcmp(value, "EPERM") == 0 ? EPERM : ENOSYS;
}

int openat2_error() {
    os::OpenHow how{};
    how.flags = O_RDONLY | O_CLOEXEC;
    const long fd = syscall(os::kOpenat2Number, AT_FDCWD, "/", &how, sizeof how);
    if (fd < 0) {
        return errno;
    }
    close(static_cast<int>(fd));
    return 0;
}

bool openat2_answers() {
    return openat2_error() != ENOSYS;
}

} // namespace tbx::test
