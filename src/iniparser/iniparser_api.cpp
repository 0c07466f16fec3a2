// The exported INI reader: loading, queries, changes and dumps over a
// dictionary, and the white-space trimmer.
#include "dictionary/dictionary_slots.h"
#include "ini_dump.h"
#include "ini_loader.h"
#include "ini_numbers.h"
#include "lines/text_trim.h"
#include "sections.h"
#include "util/cancellation_block.h"

#include <cstdlib>
#include <cstring>

namespace dict = tbx::dict;
namespace iniparser = tbx::iniparser;

namespace {

// The value stored under key, or null when key is absent or its entry has
// no value (a section's own entry): the numeric and boolean queries then
// give the caller's default.
const char *stored_value(const dictionary *d, const char *key) {
    return quor_dictionary_get(d, key, nullptr);
}

} // namespace

extern "C" dictionary *quor_iniparser_load(const char *path) {
    const tbx::util::CancellationBlock no_cancel;
    return path == nullptr ? nullptr : iniparser::load_ini(path);
}

extern "C" void quor_iniparser_freedict(dictionary *d) {
    const tbx::util::CancellationBlock no_cancel;
    dict::destroy(d);
}

extern "C" int32_t quor_iniparser_getnsec(const dictionary *d) {
    const tbx::util::CancellationBlock no_cancel;
    return d == nullptr ? -1 : iniparser::count_sections(*d);
}

extern "C" const char *quor_iniparser_getsecname(const dictionary *d, int32_t index) {
    const tbx::util::CancellationBlock no_cancel;
    if (d == nullptr || index < 0) {
        return nullptr;
    }
    return iniparser::section_name(*d, index);
}

extern "C" const char *quor_iniparser_getstring(const dictionary *d, const char *key,
                                                const char *def) {
    const tbx::util::CancellationBlock no_cancel;
    return quor_dictionary_get(d, key, def);
}

extern "C" int32_t quor_iniparser_getint(const dictionary *d, const char *key, int32_t notfound) {
    const tbx::util::CancellationBlock no_cancel;
    const char *value = stored_value(d, key);
    return value == nullptr ? notfound : iniparser::to_int32(value);
}

extern "C" double quor_iniparser_getdouble(const dictionary *d, const char *key, double notfound) {
    const tbx::util::CancellationBlock no_cancel;
    const char *value = stored_value(d, key);
    return value == nullptr ? notfound : std::strtod(value, nullptr);
}

extern "C" int32_t quor_iniparser_getboolean(const dictionary *d, const char *key,
                                             int32_t notfound) {
    const tbx::util::CancellationBlock no_cancel;
    const char *value = stored_value(d, key);
    if (value == nullptr) {
        return notfound;
    }
    switch (value[0]) {
    case '1':
    case 'y':
    case 'Y':
    case 't':
    case 'T':
        return 1;
    case '0':
    case 'n':
    case 'N':
    case 'f':
    case 'F':
        return 0;
    default:
        return notfound;
    }
}

extern "C" int32_t quor_iniparser_find_entry(const dictionary *d, const char *key) {
    const tbx::util::CancellationBlock no_cancel;
    return d != nullptr && key != nullptr && dict::find_slot(*d, key) >= 0 ? 1 : 0;
}

extern "C" int32_t quor_iniparser_set(dictionary *d, const char *key, const char *value) {
    const tbx::util::CancellationBlock no_cancel;
    return quor_dictionary_set(d, key, value);
}

extern "C" void quor_iniparser_unset(dictionary *d, const char *key) {
    const tbx::util::CancellationBlock no_cancel;
    quor_dictionary_unset(d, key);
}

extern "C" void quor_iniparser_dump(const dictionary *d, FILE *out) {
    const tbx::util::CancellationBlock no_cancel;
    if (d != nullptr && out != nullptr) {
        iniparser::write_entries(*d, out);
    }
}

extern "C" void quor_iniparser_dump_ini(const dictionary *d, FILE *out) {
    const tbx::util::CancellationBlock no_cancel;
    if (d != nullptr && out != nullptr) {
        iniparser::write_ini(*d, out);
    }
}

extern "C" char *strstrip(const char *text) {
    const tbx::util::CancellationBlock no_cancel;
    if (text == nullptr) {
        return nullptr;
    }
    const char *start = iniparser::lines::skip_leading_space(text);
    const std::size_t length =
        iniparser::lines::length_without_trailing_space(start, std::strlen(start));
    return dict::copy_text(start, length);
}
