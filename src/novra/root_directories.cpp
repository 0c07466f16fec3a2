// The kept root descriptors: a few places, each root's place chosen by a
// hash of its path. A place holds one record, which a take claims whole by
// an atomic exchange, so no two calls ever share a descriptor and a process
// that forks while another thread takes or gives one back leaves no lock
// held in its child.
#include "novra/root_directories.h"

#include "novra/tree_removal.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x2000 // the kernel's value since Linux 5.8
#endif

namespace tbx::novra {
namespace {

constexpr std::size_t kPlaces = 4;

// A kept descriptor, in one allocation with the root's path after it.
struct KeptRoot {
    int fd;
    dev_t device;
    ino_t inode;

    [[nodiscard]] char *path() noexcept { return reinterpret_cast<char *>(this + 1); }
};

std::atomic<KeptRoot *> g_places[kPlaces];

std::atomic<KeptRoot *> &place_of(const char *root) noexcept {
    std::uint32_t hash = 2166136261U; // FNV-1a
    for (const char *byte = root; *byte != '\0'; ++byte) {
        hash = (hash ^ static_cast<unsigned char>(*byte)) * 16777619U;
    }
    return g_places[hash % kPlaces];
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

void discard(KeptRoot *kept) noexcept {
    if (kept != nullptr) {
        if (still_ours(*kept)) {
            ::close(kept->fd);
        }
        std::free(kept);
    }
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
    if (KeptRoot *kept = place_of(root).exchange(nullptr); kept != nullptr) {
        if (std::strcmp(kept->path(), root) == 0) {
            // The path must still lead to the directory the descriptor holds.
            struct stat named {};
            if (stat(root, &named) == 0 && same_directory(named, *kept) && still_ours(*kept)) {
                identity = {kept->device, kept->inode, true};
                UniqueFd fd(kept->fd);
                std::free(kept);
                return fd;
            }
            discard(kept);
        } else {
            KeptRoot *empty = nullptr;
            if (!place_of(root).compare_exchange_strong(empty, kept)) {
                discard(kept);
            }
        }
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
    void *memory = std::malloc(sizeof(KeptRoot) + length + 1);
    if (memory == nullptr) {
        return;
    }
    auto *kept = new (memory) KeptRoot{fd.release(), identity.device, identity.inode};
    std::memcpy(kept->path(), root, length + 1);
    discard(place_of(root).exchange(kept));
}

void forget_root_directories() noexcept {
    for (auto &place : g_places) {
        discard(place.exchange(nullptr));
    }
}

} // namespace tbx::novra
