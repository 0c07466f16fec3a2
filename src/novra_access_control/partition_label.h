// Partition labels as the access control compares them: at most 7
// characters, matched without regard to letter case, lowered for the names
// of lock files. Letter case is ASCII's, so every process agrees whatever
// its locale.
#pragma once

#include <cstddef>

namespace tbx::access_control {

inline constexpr std::size_t kLabelSize = 8; // 7 characters and the terminator

// Whether a grant may be asked for label: 1 to 7 characters, no "/", and
// neither "." nor "..".
bool is_acceptable_label(const char *label) noexcept;

// Whether a stored label (8 bytes, possibly unterminated) equals label
// without regard to letter case.
bool label_matches(const char (&stored)[kLabelSize], const char *label) noexcept;

// Whether a and b agree without regard to letter case over their first
// count characters (or up to a terminator they share).
bool labels_agree(const char *a, const char *b, std::size_t count) noexcept;

// The label lowered character by character into a zero-filled 8-byte
// buffer, so that it stays terminated and zero after its end.
class LoweredLabel {
  public:
    explicit LoweredLabel(const char *label) noexcept;
    [[nodiscard]] const char *c_str() const noexcept { return text_; }

  private:
    char text_[kLabelSize] = {};
};

} // namespace tbx::access_control
