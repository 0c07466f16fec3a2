// Descriptors of partition roots kept from one file operation to the next,
// so that a call need not open its partition's root again. A kept
// descriptor is used only while the root's path still names the directory
// it refers to (the same device and inode, asked of both), and none is kept
// of a directory that is a mount point of its own, whose unmount it would
// hold up.
#pragma once

#include "util/file_identity.h"
#include "util/unique_fd.h"

namespace tbx::novra {

// The directory a root descriptor refers to, and whether it may be kept.
struct RootIdentity {
    util::FileIdentity directory;
    bool keepable = false;
};

// An O_PATH descriptor of the directory that root (an absolute path) names,
// and its identity: the one given back for root while root still names its
// directory, else a new one. Invalid, with errno set, when root cannot be
// opened as a directory.
util::UniqueFd take_root_directory(const char *root, RootIdentity &identity) noexcept;
// Keeps fd, taken for root, for the next take of root; closes it instead
// when it may not be kept, its path is long or another call uses its place
// just then. A descriptor kept before in its place is closed.
void give_back_root_directory(const char *root, util::UniqueFd fd,
                              const RootIdentity &identity) noexcept;
// Closes every kept descriptor.
void forget_root_directories() noexcept;

} // namespace tbx::novra
