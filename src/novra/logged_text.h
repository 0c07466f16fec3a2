// A caller's text as the library's own debug-log lines show it: printable
// ASCII as it is, anything else escaped, so a line is written whole in any
// locale (a "%ls" of text that does not convert writes nothing) and no text
// can break a line in two.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tbx::novra {

class LoggedText {
  public:
    // "(null)" for none; bytes outside printable ASCII as \xHH, characters
    // outside it as \uHHHH or \UHHHHHHHH, a backslash as "\\"; the text cut
    // with "..." where it would pass about 200 bytes.
    explicit LoggedText(const char *text) noexcept;
    explicit LoggedText(const wchar_t *text) noexcept;

    [[nodiscard]] const char *c_str() const noexcept { return text_; }

  private:
    template <typename Char> void show(const Char *text) noexcept;
    bool append(uint32_t character, bool wide) noexcept;

    static constexpr size_t kSize = 216;
    char text_[kSize] = {};
    size_t length_ = 0;
};

} // namespace tbx::novra
