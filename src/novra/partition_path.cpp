// Converting a partition's relative paths to narrow text. The conversion is
// the process's wide-to-multibyte one, the same that "%ls" formatting uses.
#include "novra/partition_path.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace tbx::novra {
namespace {

// A new buffer holding prefix, then a slash when asked, then text converted.
// The conversions keep their state in the call, so threads do not share it.
FullPath convert_after(const char *prefix, bool slash, const wchar_t *text) noexcept {
    std::mbstate_t state{};
    const wchar_t *source = text;
    const size_t length =
        std::wcsrtombs(nullptr, &source, 0, &state); // NOLINT(concurrency-mt-unsafe)
    if (length == static_cast<size_t>(-1)) {
        return {PathStatus::kUnformable, nullptr};
    }
    const size_t prefix_length = std::strlen(prefix) + (slash ? 1 : 0);
    MallocPtr<char> buffer(static_cast<char *>(std::malloc(prefix_length + length + 1)));
    if (buffer == nullptr) {
        return {PathStatus::kNoMemory, nullptr};
    }
    std::memcpy(buffer.get(), prefix, prefix_length - (slash ? 1 : 0));
    if (slash) {
        buffer.get()[prefix_length - 1] = '/';
    }
    state = {};
    source = text;
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    std::wcsrtombs(buffer.get() + prefix_length, &source, length + 1, &state);
    return {PathStatus::kFormed, std::move(buffer)};
}

// Follows narrow text byte by byte and notes a component that is "..".
class ComponentScanner {
  public:
    void feed(char byte) noexcept {
        if (byte == '/') {
            end_component();
        } else {
            ++length_;
            only_dots_ = only_dots_ && byte == '.';
        }
    }
    void end_component() noexcept {
        found_ = found_ || (length_ == 2 && only_dots_);
        length_ = 0;
        only_dots_ = true;
    }
    [[nodiscard]] bool found() const noexcept { return found_; }

  private:
    size_t length_ = 0;
    bool only_dots_ = true;
    bool found_ = false;
};

} // namespace

bool has_parent_component(const wchar_t *path) noexcept {
    std::mbstate_t state{};
    ComponentScanner scanner;
    for (const wchar_t *unit = path; *unit != L'\0'; ++unit) {
        char bytes[MB_LEN_MAX];
        const size_t count = std::wcrtomb(bytes, *unit, &state); // NOLINT(concurrency-mt-unsafe)
        if (count == static_cast<size_t>(-1)) {
            return false;
        }
        for (size_t i = 0; i < count; ++i) {
            scanner.feed(bytes[i]);
        }
    }
    scanner.end_component();
    return scanner.found();
}

FullPath join_partition_path(const char *root, const wchar_t *relative) noexcept {
    return convert_after(root, true, relative);
}

FullPath copy_root_path(const char *root) noexcept {
    if (root[0] == '\0') {
        return {PathStatus::kUnformable, nullptr};
    }
    return convert_after(root, false, L"");
}

FullPath narrow_text(const wchar_t *text) noexcept {
    return convert_after("", false, text);
}

} // namespace tbx::novra
