// The partition-directory type: the root is the one path opened from the
// file system's top, as the root request gave it; everything else is
// resolved from the root's descriptor by open_beneath or removed by the
// tree walk relative to a directory found that way.
#include "novra/partition_directory.h"

#include "novra/beneath_open.h"
#include "novra/stream_mode.h"
#include "novra/tree_removal.h"
#include "os/directories.h"
#include "os/files.h"
#include "util/file_identity.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

namespace tbx::novra {
namespace {

constexpr mode_t kNewFileMode = 0666; // as fopen creates files, less the umask

// Follows narrow text byte by byte and notes a component that is "..".
class ComponentScanner {
  public:
    void feed(char byte) noexcept {
        if (byte == '/') {
            end_component();
        } else {
            ++length_;
            only_dots_ = only_dots_ && byte == '.';
        }
    }
    void end_component() noexcept {
        found_ = found_ || (length_ == 2 && only_dots_);
        length_ = 0;
        only_dots_ = true;
    }
    [[nodiscard]] bool found() const noexcept { return found_; }

  private:
    size_t length_ = 0;
    bool only_dots_ = true;
    bool found_ = false;
};

bool has_parent_component(const char *path) noexcept {
    ComponentScanner scanner;
    for (const char *byte = path; *byte != '\0'; ++byte) {
        scanner.feed(*byte);
    }
    scanner.end_component();
    return scanner.found();
}

// Whether path names the root itself: nothing but slashes and "."
// components ("", "/", ".", "./.", "//./").
bool names_root(const char *path) noexcept {
    for (const char *byte = path; *byte != '\0'; ++byte) {
        const bool lone_dot = *byte == '.' && (byte == path || byte[-1] == '/') &&
                              (byte[1] == '/' || byte[1] == '\0');
        if (*byte != '/' && !lone_dot) {
            return false;
        }
    }
    return true;
}

} // namespace

// The directory holding the last component of a relative path, found
// beneath the root (links on the way followed while they stay beneath),
// and that component, which is not followed.
class PartitionDirectory::Parent {
  public:
    Parent(const PartitionDirectory &directory, const char *relative) noexcept {
        if (directory.state_ != Root::kOpen) {
            errno = directory.unopened_error();
            return;
        }
        if (has_parent_component(relative)) {
            errno = EXDEV;
            return;
        }
        if (names_root(relative)) {
            root_itself_ = true;
            fd_ = directory.root_fd_.get();
            return;
        }
        relative += std::strspn(relative, "/");
        size_t name_end = std::strlen(relative);
        if (name_end > kLongestBeneathPath) {
            errno = ENAMETOOLONG;
            return;
        }
        while (name_end > 0 && relative[name_end - 1] == '/') {
            --name_end;
        }
        size_t name_start = name_end;
        while (name_start > 0 && relative[name_start - 1] != '/') {
            --name_start;
        }
        if (name_end - name_start >= sizeof open_name_) {
            errno = ENAMETOOLONG;
            return;
        }
        name_ = relative + name_start;
        std::memcpy(open_name_, name_, name_end - name_start);
        open_name_[name_end - name_start] = '\0';
        if (name_start == 0) {
            fd_ = directory.root_fd_.get();
            return;
        }
        char parent[kLongestBeneathPath + 1];
        std::memcpy(parent, relative, name_start);
        parent[name_start] = '\0';
        owned_.reset(directory.open(parent, O_PATH | O_DIRECTORY | O_CLOEXEC));
        fd_ = owned_.get();
    }

    [[nodiscard]] bool found() const noexcept { return fd_ >= 0; }
    [[nodiscard]] int fd() const noexcept { return fd_; }
    // The path named the root (nothing but slashes and "." components):
    // name() is then ".".
    [[nodiscard]] bool root_itself() const noexcept { return root_itself_; }
    // The last component as given, trailing slashes included.
    [[nodiscard]] const char *name() const noexcept { return name_; }
    // The same without its trailing slashes.
    [[nodiscard]] const char *open_name() const noexcept { return open_name_; }

  private:
    util::UniqueFd owned_;
    int fd_ = -1;
    bool root_itself_ = false;
    const char *name_ = ".";
    char open_name_[NAME_MAX + 1] = ".";
};

PartitionDirectory::PartitionDirectory(const char *root) noexcept : root_(root) {
    if (root == nullptr || root[0] != '/') {
        return;
    }
    root_fd_ = take_root_directory(root, root_identity_);
    if (!root_fd_) {
        state_ = Root::kCannotOpen;
        error_ = errno;
        return;
    }
    state_ = Root::kOpen;
}

bool PartitionDirectory::accepts(const char *relative) noexcept {
    return !has_parent_component(relative);
}

int PartitionDirectory::open(const char *relative, int flags, mode_t mode) const noexcept {
    if (state_ != Root::kOpen) {
        errno = unopened_error();
        return -1;
    }
    if (has_parent_component(relative)) {
        errno = EXDEV;
        return -1;
    }
    return open_beneath(root_fd_.get(), root_, relative, flags, mode);
}

FILE *PartitionDirectory::open_stream(const char *relative, const char *mode) const noexcept {
    const std::optional<int> flags = stream_open_flags(mode);
    if (!flags) {
        errno = EINVAL;
        return nullptr;
    }
    // Whatever the path holds, the open never waits (a FIFO without a
    // writer, a device); anything but a regular file is refused.
    util::UniqueFd file(open(relative, *flags | O_NONBLOCK | O_NOCTTY, kNewFileMode));
    if (!file) {
        return nullptr;
    }
    util::OpenFileStatus status;
    if (!util::open_file_status(file.get(), status)) {
        return nullptr;
    }
    if (!S_ISREG(status.mode)) {
        errno = ENXIO;
        return nullptr;
    }
    // The status flags are those the open was given, less O_NONBLOCK: set
    // them without asking for them first (F_SETFL changes only O_APPEND,
    // O_NONBLOCK and the like, and leaves the access mode as it is).
    if (os::set_status_flags(file.get(), *flags) != 0) {
        return nullptr;
    }
    FILE *stream = os::fdopen(file.get(), mode);
    if (stream != nullptr) {
        (void)file.release();
    }
    return stream;
}

DIR *PartitionDirectory::open_directory(const char *relative) const noexcept {
    util::UniqueFd fd(open(relative, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        return nullptr;
    }
    DIR *directory = os::fdopendir(fd.get());
    if (directory != nullptr) {
        (void)fd.release();
    }
    return directory;
}

DIR *PartitionDirectory::make_directory(const char *relative, mode_t mode) const noexcept {
    const Parent parent(*this, relative);
    if (!parent.found()) {
        return nullptr;
    }
    {
        const util::UniqueFd existing(open(relative, O_PATH | O_CLOEXEC));
        struct stat status {};
        if (existing && os::fstat(existing.get(), &status) == 0 && !S_ISDIR(status.st_mode)) {
            (void)os::unlinkat(parent.fd(), parent.name(), 0);
        }
    }
    (void)os::mkdirat(parent.fd(), parent.name(), mode); // an existing directory is fine
    return open_directory(relative);
}

PartitionDirectory::Removal PartitionDirectory::remove(const char *relative,
                                                       const char *filter) const noexcept {
    const Parent parent(*this, relative);
    if (!parent.found()) {
        const bool missing = state_ == Root::kOpen && (errno == ENOENT || errno == ENOTDIR);
        return missing ? Removal::kNothingThere : Removal::kSomethingStays;
    }
    // Every entry whose path beneath the root the opens take is removed.
    RemovalScope scope;
    scope.filter = filter;
    scope.longest_path = kLongestBeneathPath;
    scope.has_top = scope.top.read(root_fd_.get());
    if (!scope.has_top) {
        return Removal::kSomethingStays;
    }
    const size_t path_length = std::strlen(relative + std::strspn(relative, "/"));
    if (parent.root_itself()) {
        const int fd = os::openat(root_fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return fd >= 0 && remove_entries(fd, path_length, scope) == 0 ? Removal::kRemoved
                                                                      : Removal::kSomethingStays;
    }
    struct stat status {};
    if (os::fstatat(parent.fd(), parent.open_name(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Removal::kNothingThere : Removal::kSomethingStays;
    }
    return remove_entry(parent.fd(), parent.open_name(), parent.name(), path_length, scope) == 0
               ? Removal::kRemoved
               : Removal::kSomethingStays;
}

} // namespace tbx::novra
