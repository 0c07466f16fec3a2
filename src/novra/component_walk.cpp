// The component walk behind open_beneath where openat2 cannot be used.
// Nothing is opened by a path of more than one component, so no link is
// followed by the kernel; links are read and walked here instead.
#include "novra/component_walk.h"

#include "os/directories.h"
#include "os/files.h"
#include "util/unique_fd.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace tbx::novra {
namespace {

constexpr int kMaxLinks = 40; // as many as the kernel follows in one resolution
constexpr int kStepFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool is_link(int fd) {
    struct stat status {};
    return os::fstatat(fd, "", &status, AT_EMPTY_PATH) == 0 && S_ISLNK(status.st_mode);
}

// The root's path as absolute link text would begin with it: without
// trailing slashes ("/" is then "").
std::string_view root_prefix(const char *root_path) {
    if (root_path == nullptr || root_path[0] != '/') {
        return {};
    }
    std::string_view prefix(root_path);
    while (!prefix.empty() && prefix.back() == '/') {
        prefix.remove_suffix(1);
    }
    return prefix;
}

class ComponentWalk {
  public:
    ComponentWalk(int root_fd, const char *root_path, const char *relative)
        : root_fd_(root_fd), root_prefix_(root_prefix(root_path)),
          follows_absolute_(root_path != nullptr && root_path[0] == '/'), rest_(relative) {}

    int open(int flags, mode_t mode) {
        for (;;) {
            const size_t start = rest_.find_first_not_of('/');
            if (start == std::string_view::npos) {
                // Nothing after the last directory (an empty path, or a
                // trailing slash): the open is of that directory itself.
                const int here = current();
                return here < 0 ? -1 : os::openat(here, ".", flags | O_NOFOLLOW, mode);
            }
            rest_.remove_prefix(start);
            const std::string_view component = rest_.substr(0, rest_.find('/'));
            rest_.remove_prefix(component.size());
            if (component.size() > NAME_MAX) {
                errno = ENAMETOOLONG;
                return -1;
            }
            char name[NAME_MAX + 1];
            component.copy(name, component.size());
            name[component.size()] = '\0';
            if (component == ".") {
                continue;
            }
            if (component == "..") {
                if (!leave()) {
                    return -1;
                }
                continue;
            }
            const int here = current();
            if (here < 0) {
                return -1;
            }
            if (!rest_.empty()) {
                if (!enter(here, name)) {
                    return -1;
                }
                continue;
            }
            const int fd = os::openat(here, name, flags | O_NOFOLLOW, mode);
            if (fd >= 0) {
                if ((flags & O_PATH) == 0 || !is_link(fd)) {
                    return fd;
                }
                (void)os::close(fd); // O_PATH opened the link itself
            } else if (errno != ELOOP && errno != ENOTDIR) {
                return -1;
            }
            if (!follow(here, name)) {
                return -1;
            }
        }
    }

  private:
    // The directory the walk is in, reopened from the root by its names
    // after a "..": -1 with errno when that fails (one was moved meanwhile).
    int current() {
        if (names_.empty()) {
            return root_fd_;
        }
        if (!current_) {
            util::UniqueFd reached;
            std::string_view names = names_;
            while (!names.empty()) {
                const size_t end = names.find('/');
                const std::string name(names.substr(0, end));
                reached.reset(
                    os::openat(reached ? reached.get() : root_fd_, name.c_str(), kStepFlags));
                if (!reached) {
                    return -1;
                }
                names.remove_prefix(end == std::string_view::npos ? names.size() : end + 1);
            }
            current_ = std::move(reached);
        }
        return current_.get();
    }

    // Steps into the directory name, or walks the link name in its place.
    bool enter(int here, const char *name) {
        util::UniqueFd entered(os::openat(here, name, kStepFlags));
        if (!entered) {
            return errno == ENOTDIR && follow(here, name);
        }
        if (!names_.empty()) {
            names_ += '/';
        }
        names_ += name;
        current_ = std::move(entered);
        return true;
    }

    // A ".." from link text: back to the directory before, never above
    // the root.
    bool leave() {
        if (names_.empty()) {
            errno = EXDEV;
            return false;
        }
        const size_t slash = names_.rfind('/');
        names_.erase(slash == std::string::npos ? 0 : slash);
        current_.reset();
        return true;
    }

    // Back to the root, for an absolute link into it.
    void to_root() {
        names_.clear();
        current_.reset();
    }

    // Puts the text of the link name ahead of the rest of the path. When
    // name is no link, errno stays what the open gave.
    bool follow(int here, const char *name) {
        const int open_error = errno;
        char target[PATH_MAX];
        const ssize_t length = os::readlinkat(here, name, target, sizeof target);
        if (length < 0) {
            if (errno == EINVAL) {
                errno = open_error;
            }
            return false;
        }
        if (++links_ > kMaxLinks) {
            errno = ELOOP;
            return false;
        }
        if (static_cast<size_t>(length) == sizeof target) {
            errno = ENAMETOOLONG;
            return false;
        }
        if (length == 0) {
            errno = ENOENT;
            return false;
        }
        std::string_view text(target, static_cast<size_t>(length));
        if (text[0] == '/') {
            // Only a link that names a place beneath the root by the
            // root's own path is followed, from the root.
            if (!follows_absolute_ || !text.starts_with(root_prefix_) ||
                text.size() == root_prefix_.size() || text[root_prefix_.size()] != '/') {
                errno = EXDEV;
                return false;
            }
            text.remove_prefix(root_prefix_.size());
            to_root();
        }
        std::string path(text);
        path.append(rest_);
        path_ = std::move(path);
        rest_ = path_;
        return true;
    }

    int root_fd_;
    std::string_view root_prefix_;
    bool follows_absolute_;
    std::string names_;      // the names from the root to the directory the walk is in
    util::UniqueFd current_; // that directory, none while it is to be reopened
    std::string path_;       // the rest of the path once a link was met
    std::string_view rest_;
    int links_ = 0;
};

} // namespace

int walk_beneath(int root_fd, const char *root_path, const char *relative, int flags,
                 mode_t mode) noexcept {
    try {
        return ComponentWalk(root_fd, root_path, relative).open(flags, mode);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
}

} // namespace tbx::novra
