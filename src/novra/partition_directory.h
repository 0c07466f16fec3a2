// One partition's tree, reached only through the descriptor of its root.
// Every open, creation, removal and listing inside a partition goes through
// this type, which resolves relative paths beneath the root (see
// open_beneath): a symbolic link is followed only while it stays beneath
// the root, and a ".." component of a caller's path is never accepted.
#pragma once

#include "novra/root_directories.h"
#include "util/unique_fd.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <sys/types.h>
#include <utility>

namespace tbx::novra {

class PartitionDirectory {
  public:
    // A root that is none, empty or relative is kNotAbsolute: nothing is
    // resolved from "/" or from the working directory.
    enum class Root { kOpen, kNotAbsolute, kCannotOpen };

    // Opens root, the absolute path a root request gave (none: kNotAbsolute).
    explicit PartitionDirectory(const char *root) noexcept;

    // Whether a caller's relative path, converted to narrow text, may be
    // used: it has no component ".." ("v1..2" is a name).
    static bool accepts(const char *relative) noexcept;

    [[nodiscard]] Root root_state() const noexcept { return state_; }
    [[nodiscard]] int root_error() const noexcept { return error_; } // errno when kCannotOpen
    [[nodiscard]] const char *root() const noexcept { return root_; }
    // Lets the root's descriptor go, before the partition is given back:
    // it is kept for the next operation on this root only where it holds up
    // no unmount (see root_directories.h).
    void close() noexcept { give_back_root_directory(root_, std::move(root_fd_), root_identity_); }

    // The calls below take a relative path in narrow text ("" or slashes
    // only: the root itself) and fail with errno set: EXDEV when the path or
    // a link on its way leads outside the root, or the path has a ".."
    // component.

    // fopen's open of relative: a stream, or null (EINVAL: a mode that
    // fopen refuses; ENXIO: relative is no regular file, such as a FIFO or
    // a device, which the open never waits for).
    [[nodiscard]] FILE *open_stream(const char *relative, const char *mode) const noexcept;
    // The directory relative open for reading, or null.
    [[nodiscard]] DIR *open_directory(const char *relative) const noexcept;
    // Unlinks what relative names when it exists (following links beneath
    // the root) and is not a directory, creates the directory relative with
    // mode (an existing one is fine) and opens it; null when that open fails.
    [[nodiscard]] DIR *make_directory(const char *relative, mode_t mode) const noexcept;
    // What a removal left: kNothingThere when relative named nothing (a
    // missing entry, or a component on its way that is no directory)
    // beneath a root that opened.
    enum class Removal { kRemoved, kNothingThere, kSomethingStays };
    // Removes relative as remove_force does, or with a filter (non-null) as
    // remove_force_with_filter does: intermediate components are followed
    // beneath the root, the last one is removed itself when it is a link.
    // The root is never removed: "" empties it. The removal stays on the
    // root's file system: a mount point below is left with what it holds,
    // which is kSomethingStays (errno EBUSY).
    [[nodiscard]] Removal remove(const char *relative, const char *filter) const noexcept;

  private:
    class Parent;

    // The errno of every call while the root is not open.
    [[nodiscard]] int unopened_error() const noexcept {
        return state_ == Root::kCannotOpen ? error_ : EBADF;
    }
    // open_beneath from the root, with the ".." rule.
    [[nodiscard]] int open(const char *relative, int flags, mode_t mode = 0) const noexcept;

    const char *root_;
    util::UniqueFd root_fd_;
    RootIdentity root_identity_;
    Root state_ = Root::kNotAbsolute;
    int error_ = 0;
};

} // namespace tbx::novra
