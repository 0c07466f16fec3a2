// Reads an INI file line by line into a caller's buffer, like fgets but
// telling a read error apart from the end of the file, so that a file that
// cannot be read is never taken for an empty one.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string_view>

namespace tbx::iniparser::lines {

class LineReader {
  public:
    enum class Result { kText, kEnd, kError };

    // Opens path for reading; valid() says whether that worked.
    explicit LineReader(const char *path) noexcept;
    // Reads text, which outlives the reader, as a file holding those bytes.
    explicit LineReader(std::string_view text) noexcept;

    [[nodiscard]] bool valid() const noexcept { return file_ != nullptr || at_end_; }

    // Reads at most limit characters into out, which has room for limit + 1,
    // stopping after a newline, and terminates them. kEnd when the file had
    // nothing more to give.
    Result read(char *out, std::size_t limit) noexcept;
    // Whether the last read ran into the end of the file.
    [[nodiscard]] bool at_end() const noexcept { return at_end_; }

  private:
    struct Close {
        void operator()(std::FILE *file) const noexcept { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Close> file_;
    bool at_end_ = false;
};

} // namespace tbx::iniparser::lines
