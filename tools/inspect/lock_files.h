// The partition lock files "*.img.lck" in a directory and whether each is
// locked. A file is probed with a non-blocking exclusive flock on a
// read-only descriptor that is released at once; no file is ever created.
#pragma once

#include "processes.h"

#include <optional>
#include <string>
#include <vector>

namespace tbx::inspect {

inline constexpr const char *kLockFileDirectory = "/mmc1";

struct LockFile {
    enum class State { kFree, kLocked, kUnknown };
    std::string name; // the file's name in the directory
    State state;
    std::string error; // kUnknown: why it could not be probed
    // kLocked: the process /proc/locks names as the lock's owner, if any.
    std::optional<ProcessInfo> holder;
};

struct LockFileList {
    std::string error;           // the directory cannot be read: why
    std::vector<LockFile> files; // by name
};

LockFileList probe_lock_files(const char *directory);

// The file of name in list, or null.
const LockFile *find_lock_file(const LockFileList &list, const std::string &name);

} // namespace tbx::inspect
