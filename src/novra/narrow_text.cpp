// Converting wide texts with the process's wide-to-multibyte conversion,
// the same that "%ls" formatting uses. The conversions keep their state in
// the call, so threads do not share it.
#include "novra/narrow_text.h"

#include <cstdlib>

namespace tbx::novra {

NarrowText narrow_text(const wchar_t *text) noexcept {
    std::mbstate_t state{};
    const wchar_t *source = text;
    const size_t length =
        std::wcsrtombs(nullptr, &source, 0, &state); // NOLINT(concurrency-mt-unsafe)
    if (length == static_cast<size_t>(-1)) {
        return {TextStatus::kUnconvertible, nullptr};
    }
    util::MallocPtr<char> buffer(static_cast<char *>(std::malloc(length + 1)));
    if (buffer == nullptr) {
        return {TextStatus::kNoMemory, nullptr};
    }
    state = {};
    source = text;
    std::wcsrtombs(buffer.get(), &source, length + 1, &state); // NOLINT(concurrency-mt-unsafe)
    return {TextStatus::kConverted, std::move(buffer)};
}

} // namespace tbx::novra
