// Creation, naming and descriptor I/O of transfer files. The process's umask
// is never changed (other threads may be creating files): the file is made
// private by mkostemp and opened up to its group afterwards on the descriptor.
#include "transfer/transfer_file.h"

#include "os/files.h"
#include "util/debug_log.h"
#include "util/system_accounts.h"

#include <cerrno>
#include <cstring>
#include <optional>

namespace tbx::transfer {

namespace {

constexpr mode_t kTransferFileMode = 0660;

} // namespace

int create_transfer_file(char **path_out) noexcept {
    *path_out = static_cast<char *>(std::malloc(sizeof kTransferFileTemplate));
    if (*path_out == nullptr) {
        return -1;
    }
    std::memcpy(*path_out, kTransferFileTemplate, sizeof kTransferFileTemplate);
    const int fd = os::mkostemp(*path_out, O_CLOEXEC);
    if (fd < 0) {
        return fd;
    }
    // The file is usable without its group settings, so failing to make
    // them is no failure of the creation.
    if (os::fchmod(fd, kTransferFileMode) != 0) {
        return fd;
    }
    const std::optional<gid_t> group = accounts::novra_group_id();
    if (!group) {
        return fd;
    }
    if (os::fchown(fd, static_cast<uid_t>(-1), *group) != 0) {
        TBX_LOG(log::kError, "CreateNVXDataXferTmpFile", "unable to chown to novra! \n");
    }
    return fd;
}

bool is_transfer_file_path(const char *path) noexcept {
    constexpr std::size_t prefix_length = sizeof(kTransferFilePrefix) - 1;
    return std::strncmp(path, kTransferFilePrefix, prefix_length) == 0 &&
           std::strchr(path + prefix_length, '/') == nullptr;
}

int open_transfer_file(const char *path) noexcept {
    // O_NONBLOCK: a FIFO at the path does not hold the reader until a writer
    // comes; it is then refused like anything but a regular file.
    const int fd = os::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    if (fd >= 0 && (os::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        (void)os::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

TransferFileRemoval::~TransferFileRemoval() {
    // Only a transfer file goes: something else at its path (a FIFO, a
    // device, a directory) is not the service's and stays.
    struct stat info {};
    if (path_ != nullptr && (os::fstatat(AT_FDCWD, path_, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                             S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) {
        (void)os::unlink(path_);
    }
}

bool write_all(int fd, const void *data, std::size_t size) noexcept {
    const auto *next = static_cast<const unsigned char *>(data);
    while (size > 0) {
        const ssize_t written = os::write(fd, next, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::size_t read_up_to(int fd, void *data, std::size_t size) noexcept {
    auto *next = static_cast<unsigned char *>(data);
    std::size_t total = 0;
    while (total < size) {
        const ssize_t count = os::read(fd, next + total, size - total);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        total += static_cast<std::size_t>(count);
    }
    return total;
}

} // namespace tbx::transfer
