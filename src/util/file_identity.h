// Which file a path or a descriptor leads to: its device and inode, as the
// kernel tells them. A descriptor kept from one call to the next is checked
// with it, since a program may close the library's descriptor and its number
// may then name a file of the program's.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace tbx {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    static FileIdentity of(const struct stat &info) noexcept { return {info.st_dev, info.st_ino}; }
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

// Whether fd is open on the file of identity.
inline bool descriptor_refers_to(int fd, const FileIdentity &identity) noexcept {
    struct stat info {};
    return fstat(fd, &info) == 0 && FileIdentity::of(info) == identity;
}

} // namespace tbx
