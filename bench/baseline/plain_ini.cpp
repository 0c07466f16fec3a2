// Line splitting by hand: comments start with '#' or ';', a section is
// "[name]", a key line "key = value" whose value ends before ';' or '#'.
#include "plain_ini.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tbx::bench {

namespace {

// Trims in place: the returned pointer lies inside the caller's buffer, so it must not be freed,
// and it dies with that buffer. Text of blanks only comes back as an empty string.
char *trim(char *text) {
    while (std::isspace(static_cast<unsigned char>(*text))) {
        ++text;
    }
    char *end = text + std::strlen(text);
    // The bound end > text stops the backward scan at the start of an empty string.
    while (end > text && std::isspace(static_cast<unsigned char>(end[-1]))) {
        --end;
    }
    *end = '\0';
    return text;
}

} // namespace

PlainIni::~PlainIni() {
    // Entries below count_ are complete pairs; a section's value is null, which free accepts.
    for (size_t i = 0; i < count_; ++i) {
        std::free(keys_[i]);
        std::free(values_[i]);
    }
    std::free(keys_);
    std::free(values_);
}

bool PlainIni::add(const char *key, const char *value) {
    if (count_ == capacity_) {
        const size_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
        auto **keys = static_cast<char **>(std::realloc(keys_, capacity * sizeof(char *)));
        if (keys == nullptr) {
            return false;
        }
        // Stored at once because realloc may have moved the block: if the second realloc fails,
        // the destructor still frees the right pointer. capacity_ changes only after both arrays
        // have grown, so a later add grows them again.
        keys_ = keys;
        auto **values = static_cast<char **>(std::realloc(values_, capacity * sizeof(char *)));
        if (values == nullptr) {
            return false;
        }
        values_ = values;
        capacity_ = capacity;
    }
    char *key_copy = strdup(key);
    char *value_copy = value != nullptr ? strdup(value) : nullptr;
    // A null value is legitimate and marks a section, so only a failed copy of a real value counts
    // as an error. Nothing is stored then, and count_ stays the same.
    if (key_copy == nullptr || (value != nullptr && value_copy == nullptr)) {
        std::free(key_copy);
        std::free(value_copy);
        return false;
    }
    keys_[count_] = key_copy;
    values_[count_] = value_copy;
    ++count_;
    return true;
}

bool PlainIni::load(const char *path) {
    FILE *file = std::fopen(path, "r");
    if (file == nullptr) {
        return false;
    }
    char line[1024];
    char section[1024] = "";
    char full_key[2048];
    bool ok = true;
    while (ok && std::fgets(line, sizeof line, file) != nullptr) {
        char *text = trim(line);
        if (*text == '\0' || *text == '#' || *text == ';') {
            continue;
        }
        if (*text == '[') {
            // The last ']' closes the name, so a name may itself contain ']'. A line without one
            // leaves the current section unchanged.
            char *close = std::strrchr(text, ']');
            if (close != nullptr) {
                *close = '\0';
                std::snprintf(section, sizeof section, "%s", trim(text + 1));
                ok = add(section, nullptr);
            }
            continue;
        }
        char *equals = std::strchr(text, '=');
        if (equals == nullptr) {
            continue;
        }
        *equals = '\0';
        // Only the first '=' splits the line. Under section "lib", "INIT = Start ; note" is cut to
        // " Start " and stored as "lib:INIT" with value "Start". Keys ahead of any section get an
        // empty prefix, as in ":INIT".
        char *value = equals + 1;
        value[std::strcspn(value, ";#")] = '\0';
        std::snprintf(full_key, sizeof full_key, "%s:%s", section, trim(text));
        ok = add(full_key, trim(value));
    }
    std::fclose(file);
    return ok;
}

const char *PlainIni::get(const char *key, const char *def) const {
    for (size_t i = 0; i < count_; ++i) {
        if (std::strcmp(keys_[i], key) == 0) {
            // The first of duplicate keys wins. A section name yields null here, not def. The
            // string belongs to this object and lives as long as it does.
            return values_[i];
        }
    }
    return def;
}

} // namespace tbx::bench
