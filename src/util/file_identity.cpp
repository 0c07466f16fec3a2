// The status of an open file through the kernel's own fstat call, on the
// targets whose kernel record is known here; elsewhere, and where the call
// is refused (a seccomp filter that knows only newer calls), the C
// library's fstat.
#include "util/file_identity.h"

#include "os/files.h"

#include <cerrno>

namespace tbx::util {
namespace {

#if defined(__arm__) && defined(__ARM_EABI__)
// The kernel's struct stat64 of 32-bit ARM (its uapi asm/stat.h), which the
// C library's record does not follow. The device is encoded as the C
// library encodes it for every device the kernel can name.
struct KernelStatus {
    unsigned long long device;
    unsigned char padding0[4];
    unsigned long short_inode;
    unsigned int mode;
    unsigned int links;
    unsigned long uid;
    unsigned long gid;
    unsigned long long represented_device;
    unsigned char padding3[4];
    long long size;
    unsigned long block_size;
    unsigned long long blocks;
    unsigned long times[6];
    unsigned long long inode;
};
static_assert(sizeof(KernelStatus) == 104);

bool kernel_status(int fd, OpenFileStatus &status) noexcept {
    KernelStatus info{};
    if (os::kernel_fstat(fd, &info) != 0) {
        return false;
    }
    status = {{static_cast<dev_t>(info.device), static_cast<ino_t>(info.inode)}, info.mode};
    return true;
}
#elif defined(__x86_64__)
// The kernel's struct stat of x86-64 is the C library's.
bool kernel_status(int fd, OpenFileStatus &status) noexcept {
    struct stat info {};
    if (os::kernel_fstat(fd, &info) != 0) {
        return false;
    }
    status = {FileIdentity::of(info), info.st_mode};
    return true;
}
#else
bool kernel_status(int /*fd*/, OpenFileStatus & /*status*/) noexcept {
    errno = ENOSYS;
    return false;
}
#endif

} // namespace

bool open_file_status(int fd, OpenFileStatus &status) noexcept {
    if (kernel_status(fd, status)) {
        return true;
    }
    if (errno != ENOSYS && errno != EPERM) {
        return false;
    }
    struct stat info {};
    if (os::fstat(fd, &info) != 0) {
        return false;
    }
    status = {FileIdentity::of(info), info.st_mode};
    return true;
}

} // namespace tbx::util
