// Prose for the terminal: words filled into lines of at most 79
// characters, each line indented.
#pragma once

#include <cstdio>
#include <string_view>

namespace tbx::inspect {

// Writes text as lines of at most 79 characters, breaking at spaces (a word
// longer than a line stands alone): the first line indented by
// first_indent, the others by indent.
void write_wrapped(std::FILE *out, std::string_view text, int first_indent, int indent);
inline void write_wrapped(std::FILE *out, std::string_view text, int indent) {
    write_wrapped(out, text, indent, indent);
}

} // namespace tbx::inspect
