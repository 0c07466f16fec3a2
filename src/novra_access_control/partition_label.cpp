// Comparing, checking and lowering partition labels.
#include "partition_label.h"

#include <cstring>

namespace tbx::access_control {

namespace {

// Folds ASCII capitals without consulting the locale, so that comparing labels and lowering them
// treat the same letters alike.
char lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool is_acceptable_label(const char *label) noexcept {
    const std::size_t length = strnlen(label, kLabelSize);
    // The length test comes first, so strchr and strcmp run only on a label known to be
    // terminated.
    return length > 0 && length < kLabelSize && std::strchr(label, '/') == nullptr &&
           std::strcmp(label, ".") != 0 && std::strcmp(label, "..") != 0;
}

bool labels_agree(const char *a, const char *b, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
        // The bytes agree, so b ends here too: "Data" and "dATA" match at the fifth byte.
        if (a[i] == '\0') {
            return true;
        }
    }
    return true;
}

bool label_matches(const char (&stored)[kLabelSize], const char *label) noexcept {
    // A label of 8 or more characters never matches: the stored one holds 7.
    return strnlen(label, kLabelSize) < kLabelSize && labels_agree(stored, label, kLabelSize);
}

LoweredLabel::LoweredLabel(const char *label) noexcept {
    // A longer label is cut, and the last byte of text_ is not written here.
    for (std::size_t i = 0; i + 1 < kLabelSize && label[i] != '\0'; ++i) {
        text_[i] = lower(label[i]);
    }
}

} // namespace tbx::access_control
