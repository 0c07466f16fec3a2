// The tree walk behind the removals. Every directory is opened relative to
// its parent's descriptor with O_NOFOLLOW, so the walk never leaves the
// tree through a link, and is entered only when it lies on the file system
// the walk started on; entry paths are only counted, to keep their limit.
#include "novra/tree_removal.h"

#include "os/directories.h"
#include "os/files.h"

#include <cerrno>
#include <cstring>

namespace tbx::novra {
namespace {

constexpr size_t kEntryPathSize = 4096;
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The exported helpers start at the caller's path as given, relative to the
// working directory; from there on the walk is the same.
int32_t remove_start(const char *path, const char *filter) noexcept {
    size_t length = std::strlen(path);
    const size_t path_length = length;
    while (length > 1 && path[length - 1] == '/') {
        --length;
    }
    char open_name[kEntryPathSize];
    if (length >= sizeof open_name) {
        return os::unlink(path);
    }
    std::memcpy(open_name, path, length);
    open_name[length] = '\0';
    RemovalScope scope;
    scope.filter = filter;
    scope.longest_path = kEntryPathSize - 2; // path, slash, name and NUL below 4096 bytes
    return remove_entry(AT_FDCWD, open_name, path, path_length, scope);
}

} // namespace

bool MountIdentity::read(int fd) noexcept {
    struct stat status {};
    if (os::fstat(fd, &status) != 0) {
        return false;
    }
    device = status.st_dev;
    // The mount, from a file handle (any kernel, on the file systems that
    // make them) or from statx (Linux 5.8 and later); without either, the
    // device alone.
    struct {
        file_handle header;
        unsigned char bytes[MAX_HANDLE_SZ];
    } handle{};
    handle.header.handle_bytes = MAX_HANDLE_SZ;
    int mount_id = 0;
    if (os::name_to_handle_at(fd, "", &handle.header, &mount_id, AT_EMPTY_PATH) == 0) {
        has_mount = true;
        mount = static_cast<uint64_t>(mount_id);
        return true;
    }
    struct statx extended {};
    has_mount = os::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &extended) == 0 &&
                (extended.stx_mask & STATX_MNT_ID) != 0;
    mount = has_mount ? extended.stx_mnt_id : 0;
    return true;
}

bool MountIdentity::same_as(const MountIdentity &other) const noexcept {
    return device == other.device && (!has_mount || !other.has_mount || mount == other.mount);
}

int32_t remove_entries(int fd, size_t path_length, const RemovalScope &scope) noexcept {
    DIR *directory = os::fdopendir(fd);
    if (directory == nullptr) {
        (void)os::close(fd);
        return -1;
    }
    const char *filter = scope.filter;
    const size_t filter_length = filter != nullptr ? std::strlen(filter) : 0;
    int32_t result = 0;
    // The stream is this call's own, which makes readdir safe here.
    while (const dirent *entry = os::readdir(directory)) {
        const char *name = entry->d_name;
        if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
            (filter != nullptr && std::strncmp(name, filter, filter_length) != 0)) {
            continue;
        }
        const size_t name_length = std::strlen(name);
        if (path_length + 1 + name_length > scope.longest_path) {
            continue; // its path is too long: the entry stays
        }
        struct stat status {};
        if (os::fstatat(dirfd(directory), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            result = -1;
            break;
        }
        result = S_ISDIR(status.st_mode) ? remove_entry(dirfd(directory), name, name,
                                                        path_length + 1 + name_length, scope)
                                         : os::unlinkat(dirfd(directory), name, 0);
        if (result != 0) {
            break;
        }
    }
    const int error = errno;
    (void)os::closedir(directory);
    errno = error;
    return result;
}

int32_t remove_entry(int parent_fd, const char *open_name, const char *name, size_t path_length,
                     const RemovalScope &scope) noexcept {
    const int fd = os::openat(parent_fd, open_name, kDirectoryFlags);
    if (fd < 0) {
        return os::unlinkat(parent_fd, name, 0);
    }
    MountIdentity here;
    const bool known = here.read(fd);
    const bool elsewhere = known && scope.has_top && !here.same_as(scope.top);
    if (!known || elsewhere) {
        const int error = elsewhere ? EBUSY : errno;
        (void)os::close(fd);
        errno = error;
        return -1; // another file system mounted here stays as it is
    }
    RemovalScope inner = scope;
    inner.top = here;
    inner.has_top = true;
    const int32_t result = remove_entries(fd, path_length, inner);
    if (result != 0 || scope.filter != nullptr) {
        return result;
    }
    return os::unlinkat(parent_fd, name, AT_REMOVEDIR);
}

int32_t remove_tree(const char *path) noexcept {
    if (path == nullptr || path[0] == '\0') {
        return -1;
    }
    return remove_start(path, nullptr);
}

int32_t remove_matching(const char *path, const char *filter) noexcept {
    if (path == nullptr || filter == nullptr || std::strstr(path, "../") != nullptr ||
        path[0] == '\0') {
        return -1;
    }
    return remove_start(path, filter);
}

} // namespace tbx::novra
