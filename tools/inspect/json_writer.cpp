// JSON output. Strings are escaped by the JSON rules; a byte that is not
// part of a UTF-8 sequence is read as the Latin-1 character of its value, so
// the document stays valid whatever the shared table or a file holds.
#include "json_writer.h"

#include "printable_text.h"

#include <cinttypes>

namespace tbx::inspect {

// Only the final newline is written here: open containers are not closed and out_ is not either,
// so each begin must have met its end before.
JsonWriter::~JsonWriter() {
    std::fputc('\n', out_);
}

// Runs ahead of every key and value to place separators. has_members_ holds one flag per open
// container, telling whether a comma is due. A value right after its key stays on the key's line,
// and a top-level value gets no separator; anything else starts a new line indented two spaces per
// level, so four at depth two.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_members_.empty()) {
        return;
    }
    if (has_members_.back()) {
        std::fputc(',', out_);
    }
    has_members_.back() = true;
    std::fprintf(out_, "\n%*s", static_cast<int>(2 * has_members_.size()), "");
}

void JsonWriter::open(char bracket) {
    // This comes before the push because the comma and indent belong to the enclosing container.
    before_value();
    std::fputc(bracket, out_);
    has_members_.push_back(false);
}

void JsonWriter::close(char bracket) {
    const bool had_members = has_members_.back();
    // Popping first lines the bracket up with the line that opened it; an empty container closes
    // on the same line, as {}. Calling this with nothing open is undefined behaviour.
    has_members_.pop_back();
    if (had_members) {
        std::fprintf(out_, "\n%*s", static_cast<int>(2 * has_members_.size()), "");
    }
    std::fputc(bracket, out_);
}

void JsonWriter::begin_object() {
    open('{');
}
void JsonWriter::end_object() {
    close('}');
}
void JsonWriter::begin_array() {
    open('[');
}
void JsonWriter::end_array() {
    close(']');
}

void JsonWriter::key(std::string_view name) {
    before_value();
    write_string(name);
    std::fputs(": ", out_);
    // Makes the next before_value return early, so the value follows the colon directly.
    after_key_ = true;
}

void JsonWriter::value(std::string_view text) {
    before_value();
    write_string(text);
}

void JsonWriter::value(bool flag) {
    before_value();
    std::fputs(flag ? "true" : "false", out_);
}

void JsonWriter::null() {
    before_value();
    std::fputs("null", out_);
}

void JsonWriter::write_number(int64_t number) {
    before_value();
    std::fprintf(out_, "%" PRId64, number);
}

void JsonWriter::write_unsigned(uint64_t number) {
    before_value();
    std::fprintf(out_, "%" PRIu64, number);
}

void JsonWriter::write_string(std::string_view text) {
    std::fputc('"', out_);
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        const std::size_t length = utf8_sequence_length(text, at);
        if (byte == '"' || byte == '\\') {
            std::fputc('\\', out_);
            std::fputc(byte, out_);
        } else if (byte == '\n') {
            std::fputs("\\n", out_);
        } else if (byte == '\t') {
            std::fputs("\\t", out_);
        } else if (length == 0 || byte < 0x20 || byte == 0x7F) {
            std::fprintf(out_, "\\u%04x", byte);
        } else {
            // A whole sequence is copied unchanged, and the continue avoids the single-byte step
            // below.
            std::fwrite(text.data() + at, 1, length, out_);
            at += length;
            continue;
        }
        ++at;
    }
    std::fputc('"', out_);
}

} // namespace tbx::inspect
