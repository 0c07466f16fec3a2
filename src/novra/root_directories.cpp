// The kept root descriptors: a few places, each root's place chosen by a
// hash of its path, in static memory (keeping one allocates nothing); see
// util/kept_places.h for how calls and forks share them.
#include "novra/root_directories.h"

#include "novra/tree_removal.h"
#include "os/directories.h"
#include "os/files.h"
#include "util/kept_places.h"

#include <cerrno>
#include <cstring>
#include <sys/sysmacros.h>
#include <utility>

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x2000 // the kernel's value since Linux 5.8
#endif

namespace tbx::novra {
namespace {

constexpr std::size_t kPlaces = 4;
// Longer roots are not kept. Roots that grants give are at most 63 bytes.
constexpr std::size_t kKeptPathSize = 128;

struct KeptRoot {
    int fd = -1; // -1: nothing kept
    util::FileIdentity directory;
    char path[kKeptPathSize] = {};
};

util::KeptPlaces<KeptRoot, kPlaces> g_places;

// Closes the kept descriptor while it is still ours: a program may have
// closed it, and its number may name another file of the program's now.
void discard(KeptRoot &kept) noexcept {
    if (kept.fd >= 0 && util::descriptor_refers_to(kept.fd, kept.directory)) {
        (void)os::close(kept.fd);
    }
    kept.fd = -1;
}

// The identity of a newly opened root; it may be kept unless it is the
// root of a mount: as statx says (Linux 5.8 and later), or else unless its
// parent lies on another mount (see MountIdentity).
RootIdentity identify(int fd) noexcept {
    struct statx info {};
    if (os::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_INO, &info) !=
        0) {
        return {};
    }
    RootIdentity identity{{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino}, false};
    if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        identity.keepable = (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0;
        return identity;
    }
    const util::UniqueFd parent(os::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    MountIdentity root_mount;
    MountIdentity parent_mount;
    identity.keepable = parent && root_mount.read(fd) && parent_mount.read(parent.get()) &&
                        root_mount.same_as(parent_mount);
    return identity;
}

} // namespace

util::UniqueFd take_root_directory(const char *root, RootIdentity &identity) noexcept {
    if (const auto kept = g_places.claim(root);
        kept && kept->fd >= 0 && std::strcmp(kept->path, root) == 0) {
        // The path must still lead to the directory the descriptor holds.
        struct stat named {};
        if (os::fstatat(AT_FDCWD, root, &named, 0) == 0 && S_ISDIR(named.st_mode) &&
            util::FileIdentity::of(named) == kept->directory &&
            util::descriptor_refers_to(kept->fd, kept->directory)) {
            identity = {kept->directory, true};
            return util::UniqueFd(std::exchange(kept->fd, -1));
        }
        discard(*kept);
    }
    util::UniqueFd fd(os::open(root, O_PATH | O_DIRECTORY | O_CLOEXEC));
    identity = fd ? identify(fd.get()) : RootIdentity{};
    return fd;
}

void give_back_root_directory(const char *root, util::UniqueFd fd,
                              const RootIdentity &identity) noexcept {
    if (!fd || !identity.keepable) {
        return;
    }
    const std::size_t length = std::strlen(root);
    if (length >= kKeptPathSize) {
        return;
    }
    const auto kept = g_places.claim(root);
    if (!kept) {
        return;
    }
    discard(*kept);
    kept->directory = identity.directory;
    std::memcpy(kept->path, root, length + 1);
    kept->fd = fd.release();
}

void forget_root_directories() noexcept {
    g_places.forget_all(discard);
}

} // namespace tbx::novra
