// Line reading over a stdio stream owned by the reader. The end of the file
// is sticky: once reached, later reads give kEnd even if the file grows.
#include "line_reader.h"

namespace tbx::config {

LineReader::LineReader(const char *path) noexcept : file_(std::fopen(path, "re")) {}

LineReader::Result LineReader::read(char *out, std::size_t limit) noexcept {
    std::size_t length = 0;
    while (!at_end_ && length < limit) {
        const int c = getc_unlocked(file_.get());
        if (c == EOF) {
            if (std::ferror(file_.get()) != 0) {
                return Result::kError;
            }
            at_end_ = true;
            break;
        }
        out[length++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    out[length] = '\0';
    return length == 0 && at_end_ ? Result::kEnd : Result::kText;
}

} // namespace tbx::config
