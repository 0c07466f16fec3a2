// The tree walk behind remove_force and remove_force_with_filter. Every
// directory is opened relative to its parent's descriptor with O_NOFOLLOW,
// so the walk never leaves the tree through a link; entry paths are only
// counted, to keep the limit of 4096 bytes per entry path.
#include "novra/tree_removal.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tbx::novra {
namespace {

constexpr size_t kEntryPathSize = 4096;
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int32_t remove_at(int parent_fd, const char *open_name, const char *name, size_t path_length,
                  const char *filter);

// Removes the entries of the directory open at fd (which it takes over)
// that match filter (null: all of them).
int32_t remove_entries(int fd, size_t path_length, const char *filter) {
    DIR *directory = fdopendir(fd);
    if (directory == nullptr) {
        close(fd);
        return -1;
    }
    const size_t filter_length = filter != nullptr ? std::strlen(filter) : 0;
    int32_t result = 0;
    // The stream is this call's own, which makes readdir safe here.
    while (const dirent *entry = readdir(directory)) { // NOLINT(concurrency-mt-unsafe)
        const char *name = entry->d_name;
        if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
            (filter != nullptr && std::strncmp(name, filter, filter_length) != 0)) {
            continue;
        }
        const size_t name_length = std::strlen(name);
        if (path_length + name_length + 2 >= kEntryPathSize) {
            continue; // its path would not fit: the entry stays
        }
        struct stat status {};
        if (fstatat(dirfd(directory), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            result = -1;
            break;
        }
        result = S_ISDIR(status.st_mode) ? remove_at(dirfd(directory), name, name,
                                                     path_length + 1 + name_length, filter)
                                         : unlinkat(dirfd(directory), name, 0);
        if (result != 0) {
            break;
        }
    }
    closedir(directory);
    return result;
}

// Removes name (a path relative to parent_fd): a link or anything that is
// not a directory is unlinked; a directory is emptied of what filter
// matches and, without a filter, removed. open_name is name as opened: the
// same, but for a starting path without its trailing slashes, so that
// O_NOFOLLOW still sees a link named "link/" (and, as unlink refuses the
// slash, such a link stays).
int32_t remove_at(int parent_fd, const char *open_name, const char *name, size_t path_length,
                  const char *filter) {
    const int fd = openat(parent_fd, open_name, kDirectoryFlags);
    if (fd < 0) {
        return unlinkat(parent_fd, name, 0);
    }
    const int32_t result = remove_entries(fd, path_length, filter);
    if (result != 0 || filter != nullptr) {
        return result;
    }
    return unlinkat(parent_fd, name, AT_REMOVEDIR);
}

int32_t remove_start(const char *path, const char *filter) {
    size_t length = std::strlen(path);
    const size_t path_length = length;
    while (length > 1 && path[length - 1] == '/') {
        --length;
    }
    char open_name[kEntryPathSize];
    if (length >= sizeof open_name) {
        return unlink(path);
    }
    std::memcpy(open_name, path, length);
    open_name[length] = '\0';
    return remove_at(AT_FDCWD, open_name, path, path_length, filter);
}

} // namespace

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
