// The component walk behind open_beneath where the kernel has no openat2.
// Nothing is opened by a path of more than one component, so no link is
// followed by the kernel; links are read and walked here instead.
#include "novra/component_walk.h"

#include "util/unique_fd.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tbx::novra {
namespace {

constexpr int kMaxLinks = 40; // as many as the kernel follows in one resolution
constexpr int kStepFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool is_link(int fd) {
    struct stat status {};
    return fstatat(fd, "", &status, AT_EMPTY_PATH) == 0 && S_ISLNK(status.st_mode);
}

class ComponentWalk {
  public:
    explicit ComponentWalk(int root_fd, const char *relative)
        : root_fd_(root_fd), rest_(relative) {}

    int open(int flags, mode_t mode) {
        for (;;) {
            const size_t start = rest_.find_first_not_of('/');
            if (start == std::string_view::npos) {
                // Nothing after the last directory (an empty path, or a
                // trailing slash): the open is of that directory itself.
                return openat(current(), ".", flags | O_NOFOLLOW, mode);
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
                if (below_.empty()) {
                    errno = EXDEV;
                    return -1;
                }
                below_.pop_back();
                continue;
            }
            if (!rest_.empty()) {
                if (!enter(name)) {
                    return -1;
                }
                continue;
            }
            const int fd = openat(current(), name, flags | O_NOFOLLOW, mode);
            if (fd >= 0) {
                if ((flags & O_PATH) == 0 || !is_link(fd)) {
                    return fd;
                }
                close(fd); // O_PATH opened the link itself
            } else if (errno != ELOOP && errno != ENOTDIR) {
                return -1;
            }
            if (!follow(name)) {
                return -1;
            }
        }
    }

  private:
    [[nodiscard]] int current() const { return below_.empty() ? root_fd_ : below_.back().get(); }

    // Steps into the directory name, or walks the link name in its place.
    bool enter(const char *name) {
        UniqueFd entered(openat(current(), name, kStepFlags));
        if (!entered) {
            return errno == ENOTDIR && follow(name);
        }
        below_.push_back(std::move(entered));
        return true;
    }

    // Puts the text of the link name ahead of the rest of the path. When
    // name is no link, errno stays what the open gave.
    bool follow(const char *name) {
        const int open_error = errno;
        char target[PATH_MAX];
        const ssize_t length = readlinkat(current(), name, target, sizeof target);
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
        if (target[0] == '/') {
            errno = EXDEV;
            return false;
        }
        std::string path(target, static_cast<size_t>(length));
        path.append(rest_);
        path_ = std::move(path);
        rest_ = path_;
        return true;
    }

    int root_fd_;
    std::vector<UniqueFd> below_; // the directories entered, innermost last
    std::string path_;            // the rest of the path once a link was met
    std::string_view rest_;
    int links_ = 0;
};

} // namespace

int walk_beneath(int root_fd, const char *relative, int flags, mode_t mode) noexcept {
    try {
        return ComponentWalk(root_fd, relative).open(flags, mode);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
}

} // namespace tbx::novra
