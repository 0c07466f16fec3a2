// Locks on files, by the system-call table: flock's whole-file locks and
// record locks (open-file-description locks among them), both dropped by
// the kernel when their holder ends.
#pragma once

#include "os/calls.h"

#include <sys/file.h>

namespace tbx::os {

inline int flock(int fd, int operation) noexcept {
    return g_calls.flock(fd, operation);
}
// fcntl(fd, command, range) for the record-lock commands.
inline int record_lock(int fd, int command, struct flock *range) noexcept {
    return g_calls.record_lock(fd, command, range);
}

} // namespace tbx::os
