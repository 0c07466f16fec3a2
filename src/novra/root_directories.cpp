// The kept root descriptors: a few places, each root's place chosen by a
// hash of its path, in static memory (keeping one allocates nothing). A
// call uses a place only while it holds the place's flag, which it never
// waits for: a place another thread uses is passed by, and so is one whose
// flag a fork took along from a thread that held it, so that no lock is
// ever held in a child.
#include "novra/root_directories.h"

#include "novra/tree_removal.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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
    dev_t device = 0;
    ino_t inode = 0;
    char path[kKeptPathSize] = {};
};

struct Place {
    std::atomic<bool> in_use{false};
    KeptRoot kept;
};

Place g_places[kPlaces];

Place &place_of(const char *root) noexcept {
    std::uint32_t hash = 2166136261U; // FNV-1a
    for (const char *byte = root; *byte != '\0'; ++byte) {
        hash = (hash ^ static_cast<unsigned char>(*byte)) * 16777619U;
    }
    return g_places[hash % kPlaces];
}

// The place, when no other call uses it.
Place *claim(Place &place) noexcept {
    return place.in_use.exchange(true, std::memory_order_acquire) ? nullptr : &place;
}
void unclaim(Place &place) noexcept {
    place.in_use.store(false, std::memory_order_release);
}

bool same_directory(const struct stat &info, const KeptRoot &kept) noexcept {
    return S_ISDIR(info.st_mode) && info.st_dev == kept.device && info.st_ino == kept.inode;
}

// Whether the kept descriptor is still ours: a program may have closed it,
// and its number may name another file of the program's now.
bool still_ours(const KeptRoot &kept) noexcept {
    struct stat held {};
    return fstat(kept.fd, &held) == 0 && same_directory(held, kept);
}

void discard(KeptRoot &kept) noexcept {
    if (kept.fd >= 0 && still_ours(kept)) {
        ::close(kept.fd);
    }
    kept.fd = -1;
}

// The identity of a newly opened root; it may be kept unless it is the
// root of a mount: as statx says (Linux 5.8 and later), or else unless its
// parent lies on another mount (see MountIdentity).
RootIdentity identify(int fd) noexcept {
    struct statx info {};
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_INO, &info) != 0) {
        return {};
    }
    RootIdentity identity{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino, false};
    if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        identity.keepable = (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0;
        return identity;
    }
    const UniqueFd parent(openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    MountIdentity root_mount;
    MountIdentity parent_mount;
    identity.keepable = parent && root_mount.read(fd) && parent_mount.read(parent.get()) &&
                        root_mount.same_as(parent_mount);
    return identity;
}

} // namespace

UniqueFd take_root_directory(const char *root, RootIdentity &identity) noexcept {
    if (Place *place = claim(place_of(root)); place != nullptr) {
        KeptRoot &kept = place->kept;
        if (kept.fd >= 0 && std::strcmp(kept.path, root) == 0) {
            // The path must still lead to the directory the descriptor holds.
            struct stat named {};
            if (stat(root, &named) == 0 && same_directory(named, kept) && still_ours(kept)) {
                identity = {kept.device, kept.inode, true};
                UniqueFd fd(std::exchange(kept.fd, -1));
                unclaim(*place);
                return fd;
            }
            discard(kept);
        }
        unclaim(*place);
    }
    UniqueFd fd(::open(root, O_PATH | O_DIRECTORY | O_CLOEXEC));
    identity = fd ? identify(fd.get()) : RootIdentity{};
    return fd;
}

void give_back_root_directory(const char *root, UniqueFd fd,
                              const RootIdentity &identity) noexcept {
    if (!fd || !identity.keepable) {
        return;
    }
    const std::size_t length = std::strlen(root);
    if (length >= kKeptPathSize) {
        return;
    }
    Place *place = claim(place_of(root));
    if (place == nullptr) {
        return;
    }
    discard(place->kept);
    place->kept.device = identity.device;
    place->kept.inode = identity.inode;
    std::memcpy(place->kept.path, root, length + 1);
    place->kept.fd = fd.release();
    unclaim(*place);
}

void forget_root_directories() noexcept {
    for (Place &place : g_places) {
        if (claim(place) != nullptr) {
            discard(place.kept);
            unclaim(place);
        }
    }
}

} // namespace tbx::novra
