// Transfer files: the files in "/var/run/novra/" through which large request
// and response packets travel between the library's callers and the storage
// service, and the plain descriptor I/O that fills and drains them.
#pragma once

#include "util/malloc_ptr.h"

#include <cstddef>

namespace tbx::transfer {

inline constexpr char kTransferFileTemplate[] = "/var/run/novra/NVX_data_xfer.XXXXXX";
// Every transfer file's path begins with this; the rest is its unique name.
inline constexpr char kTransferFilePrefix[] = "/var/run/novra/NVX_data_xfer.";

// Creates a new transfer file, mode 0660 and group "novra" where that can be
// set, without touching the process's umask. Stores a new path (malloc'd,
// the caller frees it) at *path_out, or null when none could be made.
// Returns the open read-write descriptor (close-on-exec), or a negative
// value with errno set when no file was created.
int create_transfer_file(char **path_out) noexcept;

// Whether a path that came from a peer names a transfer file directly inside
// the transfer directory (prefix above, no further "/").
bool is_transfer_file_path(const char *path) noexcept;

// Opens a transfer file for reading, never through a symbolic link and
// without waiting; -1 (errno EINVAL) when the path holds something other
// than a regular file.
int open_transfer_file(const char *path) noexcept;

// Writes all size bytes, going on after partial writes. False on an error
// (errno set) and when a write makes no progress, so a short file is never
// taken for a complete one.
bool write_all(int fd, const void *data, std::size_t size) noexcept;

// Reads until size bytes are in, the file ends or an error occurs (errno
// set); returns the count read.
std::size_t read_up_to(int fd, void *data, std::size_t size) noexcept;

// Removes a transfer file when the scope ends, unless kept; something at
// its path that is neither a regular file nor a link is left where it is.
class TransferFileRemoval {
  public:
    explicit TransferFileRemoval(const char *path) noexcept : path_(path) {}
    ~TransferFileRemoval();
    TransferFileRemoval(const TransferFileRemoval &) = delete;
    TransferFileRemoval &operator=(const TransferFileRemoval &) = delete;

    // The file stays for whoever reads it next.
    void keep() noexcept { path_ = nullptr; }

  private:
    const char *path_;
};

} // namespace tbx::transfer
