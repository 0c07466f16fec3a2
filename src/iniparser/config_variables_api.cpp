// The exported configuration variables: values of the "[Variables]"
// section of the GUID map file, which is read on every call so a change to
// the file is seen by the next one.
#include "dictionary/dictionary_slots.h"
#include "ini_numbers.h"
#include "map_file.h"
#include "util/cancellation_block.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kVariablesPrefix[] = "Variables:";
constexpr std::size_t kPrefixLength = sizeof kVariablesPrefix - 1;

} // namespace

extern "C" char *getIniString(const char *name, const char *def) {
    const tbx::util::CancellationBlock no_cancel;
    // The caller tells "not found" by getting its own pointer back.
    char *const fallback = const_cast<char *>(def);
    if (name == nullptr) {
        return fallback;
    }
    const std::shared_ptr<const dictionary> map = tbx::iniparser::load_map_file();
    if (map == nullptr) {
        return fallback;
    }
    const std::size_t name_length = std::strlen(name);
    auto *key = static_cast<char *>(std::calloc(name_length + kPrefixLength + 1, 1));
    if (key == nullptr) {
        return fallback;
    }
    std::memcpy(key, kVariablesPrefix, kPrefixLength);
    std::memcpy(key + kPrefixLength, name, name_length + 1);
    const char *value = quor_dictionary_get(map.get(), key, nullptr);
    std::free(key);
    if (value == nullptr) {
        return fallback;
    }
    return tbx::dict::copy_text(value, std::strlen(value));
}

extern "C" uint32_t getIniU32(const char *name, uint32_t def, int32_t base) {
    const tbx::util::CancellationBlock no_cancel;
    if (name == nullptr) {
        return def;
    }
    char *text = getIniString(name, nullptr);
    if (text == nullptr) {
        return def;
    }
    const uint32_t value = tbx::iniparser::to_uint32(text, base);
    std::free(text);
    return value;
}
