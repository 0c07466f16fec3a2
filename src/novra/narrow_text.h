// The wide texts a caller gives the file operations (relative paths and
// filters) in the process's multibyte encoding, as "%ls" would format them.
#pragma once

#include "util/malloc_ptr.h"

#include <cwchar>

namespace tbx::novra {

enum class TextStatus { kConverted, kNoMemory, kUnconvertible };

struct NarrowText {
    TextStatus status = TextStatus::kUnconvertible;
    util::MallocPtr<char> text; // set when converted
};

NarrowText narrow_text(const wchar_t *text) noexcept;

} // namespace tbx::novra
