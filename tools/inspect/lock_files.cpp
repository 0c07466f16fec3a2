// Lock files are opened relative to their directory without following
// symbolic links and without blocking (a FIFO named like a lock file cannot
// stall the command). Owners come from /proc/locks, read once before the
// probes, whose FLOCK lines give the owner's pid and the file's device and
// inode ("1: FLOCK  ADVISORY  WRITE 1234 00:2d:5678 0 EOF").
#include "lock_files.h"

#include "os/directories.h"
#include "os/files.h"
#include "os/locks.h"
#include "util/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace tbx::inspect {
namespace {

// Lists a directory's lock files and finds out which are locked by trying to lock them.
// probe_lock_files gathers the flock owners first, then passes that one list to a probe of each
// matching name and sorts the results. A probe decides the state from flock alone; the owner list
// only adds a process to a file already found locked.
constexpr std::string_view kLockFileSuffix = ".img.lck";

struct FlockOwner {
    unsigned int major;
    unsigned int minor;
    unsigned long long inode;
    pid_t pid;
};

// An unreadable /proc/locks gives an empty list, so locked files are still reported, just without
// a holder.
std::vector<FlockOwner> read_flock_owners() {
    std::vector<FlockOwner> owners;
    std::FILE *locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) {
        return owners;
    }
    char *line = nullptr;
    std::size_t capacity = 0;
    while (getline(&line, &capacity, locks) != -1) {
        char kind[16];
        FlockOwner owner{};
        int pid = 0;
        // Skipped fields do not count, so 5 means kind, pid, major, minor and inode were all read.
        // Device numbers are hexadecimal and the inode decimal: 00:2d:5678 gives major 0, minor
        // 45, inode 5678. A waiter's line has "->" before FLOCK, which shifts the fields, so %d
        // meets a word and the line is dropped.
        if (std::sscanf(line, "%*d: %15s %*s %*s %d %x:%x:%llu", kind, &pid, &owner.major,
                        &owner.minor, &owner.inode) == 5 &&
            std::strcmp(kind, "FLOCK") == 0 && pid > 0) {
            owner.pid = pid;
            owners.push_back(owner);
        }
    }
    std::free(line);
    std::fclose(locks);
    return owners;
}

struct DirectoryClose {
    void operator()(DIR *directory) const { (void)os::closedir(directory); }
};

LockFile probe(int directory, const char *name, const std::vector<FlockOwner> &owners) {
    // Starts as kUnknown, so the early returns need only fill in error.
    LockFile file{name, LockFile::State::kUnknown, {}, std::nullopt};
    const util::UniqueFd fd(
        os::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!fd || os::fstat(fd.get(), &info) != 0) {
        file.error = std::strerror(errno);
        return file;
    }
    if (!S_ISREG(info.st_mode)) {
        file.error = "not a regular file";
        return file;
    }
    if (os::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        (void)os::flock(fd.get(), LOCK_UN);
        file.state = LockFile::State::kFree;
        return file;
    }
    // Only EWOULDBLOCK means that another open of the file holds a conflicting lock.
    if (errno != EWOULDBLOCK) {
        file.error = std::strerror(errno);
        return file;
    }
    file.state = LockFile::State::kLocked;
    // A lock taken after the owners were read matches nothing here: the file stays kLocked with no
    // holder.
    for (const FlockOwner &owner : owners) {
        if (owner.major == major(info.st_dev) && owner.minor == minor(info.st_dev) &&
            owner.inode == info.st_ino) {
            file.holder = describe_process(owner.pid);
            break;
        }
    }
    return file;
}

} // namespace

LockFileList probe_lock_files(const char *directory) {
    LockFileList list;
    const std::unique_ptr<DIR, DirectoryClose> entries(opendir(directory));
    if (entries == nullptr) {
        list.error = std::strerror(errno);
        return list;
    }
    const std::vector<FlockOwner> owners = read_flock_owners();
    while (const dirent *entry = os::readdir(entries.get())) {
        const std::string_view name = entry->d_name;
        // The strict comparison leaves out a file named just ".img.lck".
        if (name.size() > kLockFileSuffix.size() && name.ends_with(kLockFileSuffix)) {
            list.files.push_back(probe(dirfd(entries.get()), entry->d_name, owners));
        }
    }
    std::sort(list.files.begin(), list.files.end(),
              [](const LockFile &a, const LockFile &b) { return a.name < b.name; });
    return list;
}

// The result points into list and is valid only while list.files lives unchanged.
const LockFile *find_lock_file(const LockFileList &list, const std::string &name) {
    const auto found = std::find_if(list.files.begin(), list.files.end(),
                                    [&name](const LockFile &file) { return file.name == name; });
    return found != list.files.end() ? &*found : nullptr;
}

} // namespace tbx::inspect
