// Greedy filling: each word goes on the current line when it fits.
#include "text_wrap.h"

#include "printable_text.h"

#include <string>

namespace tbx::inspect {
namespace {

// Gathers words in a line buffer and flushes it when the next word would pass this limit, which
// includes the indent. Each flush also switches the padding to the later lines' indent.
constexpr std::size_t kWidth = 79;

} // namespace

void write_wrapped(std::FILE *out, std::string_view text, int first_indent, int indent) {
    std::string pad(static_cast<std::size_t>(first_indent), ' ');
    std::string line;
    std::size_t width = 0;
    auto flush = [&] {
        if (!line.empty()) {
            std::fprintf(out, "%s%s\n", pad.c_str(), line.c_str());
        }
        line.clear();
        width = 0;
        pad.assign(static_cast<std::size_t>(indent), ' ');
    };
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        if (word.empty()) {
            // Runs of spaces collapse, and blank text prints nothing.
            continue;
        }
        const std::size_t word_width = display_width(word);
        // With indent 4 and width 70, a 4-character word just fits: 4 + 70 + 1 + 4 = 79.
        if (width > 0 && pad.size() + width + 1 + word_width > kWidth) {
            flush();
        }
        if (width > 0) {
            line += ' ';
            ++width;
        }
        line += word;
        width += word_width;
    }
    flush();
}

} // namespace tbx::inspect
