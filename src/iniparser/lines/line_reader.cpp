// Line reading over a stdio stream owned by the reader. The end of the file
// is sticky: once reached, later reads give kEnd even if the file grows.
#include "line_reader.h"

#include "os/files.h"

#include <cerrno>

namespace tbx::iniparser::lines {
namespace {

// fopen(path, "re") by the system-call table: the stream of a descriptor
// opened for reading, close-on-exec; null with errno set.
std::FILE *open_for_reading(const char *path) noexcept {
    const int fd = os::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE *stream = os::fdopen(fd, "r");
    if (stream == nullptr) {
        const int error = errno;
        (void)os::close(fd);
        errno = error;
    }
    return stream;
}

} // namespace

LineReader::LineReader(const char *path) noexcept : file_(open_for_reading(path)) {}

// An empty text is at its end at once: fmemopen of older C libraries
// refuses a size of 0.
LineReader::LineReader(std::string_view text) noexcept
    : file_(text.empty() ? nullptr : fmemopen(const_cast<char *>(text.data()), text.size(), "r")),
      at_end_(text.empty()) {}

LineReader::Result LineReader::read(char *out, std::size_t limit) noexcept {
    // fgets stops after limit characters or a newline and reads no further,
    // so only a read that runs into the end meets it; it gives null exactly
    // when it read nothing (or failed).
    if (at_end_) {
        out[0] = '\0';
        return Result::kEnd;
    }
    const bool read_some = std::fgets(out, static_cast<int>(limit + 1), file_.get()) != nullptr;
    if (std::ferror(file_.get()) != 0) {
        return Result::kError;
    }
    at_end_ = std::feof(file_.get()) != 0;
    if (!read_some) {
        out[0] = '\0';
        return at_end_ ? Result::kEnd : Result::kText;
    }
    return Result::kText;
}

} // namespace tbx::iniparser::lines
