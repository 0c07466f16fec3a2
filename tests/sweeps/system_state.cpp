// The picture behind system_state(): one line per fact, in a fixed order,
// with the parts that differ between equal states (random transfer file
// names, session handle values) written in a form that does not.
#include "system_state.h"

#include "novra_access_control/holder_record.h"
#include "qwil_sim.h"
#include "tamblirox.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tbx::test {
namespace {

namespace fs = std::filesystem;

// Trees whose content the library creates, changes or removes.
constexpr const char *kWatchedTrees[] = {"/mmc1", "/var/run/novra", "/run/qwil", "/dev/shm",
                                         kScratch};
// shown_name() replaces whatever follows this prefix, so two runs that leave differently named
// transfer files still give the same text.
constexpr const char *kTransferPrefix = "NVX_data_xfer.";

// Two lowercase digits per byte in memory order, high half first: the bytes 0x3F 0x01 become
// "3f01". Equal text therefore means equal memory, byte for byte.
std::string hex(const void *data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto *bytes = static_cast<const unsigned char *>(data);
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

// Both lists are walked from their heads, so the order of the records is part of the picture too.
// Callbacks are shown only as present or absent, which keeps addresses out of the text.
void registry_state(std::ostringstream &out) {
    out << "inited " << int{inited} << "\n";
    for (const LibraryRecord *lib = libDatabase; lib != nullptr; lib = lib->next) {
        out << "library " << lib->path << (lib->clean != nullptr ? " clean" : "")
            << (lib->refresh != nullptr ? " refresh" : "") << (lib->cmd != nullptr ? " cmd" : "")
            << "\n";
    }
    for (const ProtocolInstanceRecord *r = handleDatabase; r != nullptr; r = r->next) {
        out << "instance " << hex(&r->guid, sizeof r->guid) << " refs " << r->refCount
            << (r->cleanupCallback != nullptr ? " callback" : "") << "\n";
    }
}

// The handle is reduced to set or not set, so a session that was closed and reopened compares
// equal. The simulator's own counts stand beside it and show a session or mount the service still
// holds.
void session_state(std::ostringstream &out) {
    out << "session users " << sessionUseCount << (handle != 0 ? " handle" : " no-handle")
        << " thread_start " << int{thread_start} << " terminate " << int{terminateThread}
        << " service-sessions " << qwil_sim_open_sessions() << " service-mounts "
        << qwil_sim_mount_count() << "\n";
}

// Nothing is opened or mapped here. A null pointer simply yields no line, so a semaphore or table
// that appears between two pictures shows up as an added line.
void access_state(std::ostringstream &out) {
    if (gAccessControlSharedMemSemaphore != nullptr) {
        int value = -1;
        sem_getvalue(gAccessControlSharedMemSemaphore, &value);
        out << "access semaphore " << value << "\n";
    }
    AccessControlSharedMem *table = gAccessControlSharedMem;
    if (table == nullptr) {
        return;
    }
    out << "access table " << hex(table, sizeof *table) << "\n";
    // The record's grant counts and holder; its saved copy of the table is
    // only scratch between changes.
    access_control::HolderTail &tail = access_control::tail_of(*table);
    // Holder and journalUsed are read by atomic loads, so each is seen whole even if another
    // process stores to it meanwhile.
    out << "access holder " << std::atomic_ref<uint64_t>(tail.holder).load() << " changing "
        << std::atomic_ref<uint32_t>(tail.journalUsed).load() << " grants "
        << hex(tail.grants, sizeof tail.grants) << "\n";
}

// "held" when another open file description holds the lock file's lock.
const char *lock_state(const fs::path &path) {
    // A fresh open gives a separate open file description, so flock() conflicts even with a lock
    // this same process holds through another descriptor.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return "unopenable";
    }
    // LOCK_NB makes the probe return at once instead of waiting for the holder.
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    // Closing the only descriptor also drops a lock the probe has just obtained, so taking the
    // picture leaves no lock behind.
    close(fd);
    return held ? "held" : "free";
}

std::string shown_name(const fs::path &path) {
    std::string text = path.string();
    const std::size_t at = text.find(kTransferPrefix);
    if (at != std::string::npos) {
        text.replace(at + std::strlen(kTransferPrefix), std::string::npos, "######");
    }
    return text;
}

// A tree that does not exist sets the error and adds no lines. The error is declared per tree, so
// a failure in one does not stop the walk of the next.
void file_state(std::ostringstream &out) {
    for (const char *tree : kWatchedTrees) {
        std::error_code error;
        for (fs::recursive_directory_iterator it(tree, error), end; !error && it != end;
             it.increment(error)) {
            struct stat info {};
            if (lstat(it->path().c_str(), &info) != 0) {
                continue;
            }
            // The switch back to decimal matters because std::oct sticks to the stream: a gid of
            // 1000 would otherwise print as 1750.
            out << "file " << shown_name(it->path()) << " mode " << std::oct
                << (info.st_mode & 07777) << std::dec << " gid " << info.st_gid;
            if (S_ISREG(info.st_mode)) {
                out << " size " << info.st_size;
                if (it->path().string().ends_with(".img.lck")) {
                    out << " " << lock_state(it->path());
                }
            } else if (S_ISDIR(info.st_mode)) {
                out << " dir";
            } else if (S_ISLNK(info.st_mode)) {
                out << " link";
            }
            out << "\n";
        }
    }
}

// The count includes ".", ".." and the descriptor opendir() itself uses, so three open descriptors
// give 6. The surplus is the same each time, which is enough for comparing two pictures.
void descriptor_state(std::ostringstream &out) {
    DIR *fds = opendir("/proc/self/fd");
    int count = 0;
    while (fds != nullptr && readdir(fds) != nullptr) {
        ++count;
    }
    if (fds != nullptr) {
        closedir(fds);
    }
    out << "open descriptors " << count << "\n";
}

} // namespace

std::string system_state() {
    std::ostringstream out;
    registry_state(out);
    session_state(out);
    access_state(out);
    file_state(out);
    descriptor_state(out);
    return out.str();
}

} // namespace tbx::test
