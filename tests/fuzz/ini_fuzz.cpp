// Feeds arbitrary bytes to the INI loader as a file, then runs every query,
// change and dump on what it loaded and checks the dictionary's invariants.
#include "tamblirox.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

char g_path[] = "/tmp/ini_fuzz.XXXXXX";
int g_file = -1;
FILE *g_sink = nullptr; // the dumps' output

void require(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

void write_input(const uint8_t *data, size_t size) {
    require(ftruncate(g_file, 0) == 0);
    size_t written = 0;
    while (written < size) {
        const ssize_t n = pwrite(g_file, data + written, size - written, written);
        require(n > 0);
        written += static_cast<size_t>(n);
    }
}

// Every query on every entry, with the layout's invariants checked on the
// way: counts, hashes, and that each key finds its own slot.
void query_entries(const dictionary *d) {
    const char *def = "default";
    int32_t occupied = 0;
    for (int32_t slot = 0; slot < d->capacity; ++slot) {
        const char *key = d->keys[slot];
        if (key == nullptr) {
            require(d->values[slot] == nullptr && d->hashes[slot] == 0);
            continue;
        }
        ++occupied;
        require(d->hashes[slot] == quor_dictionary_hash(key));
        require(quor_iniparser_getstring(d, key, def) == d->values[slot]);
        require(quor_iniparser_find_entry(d, key) == 1);
        (void)quor_iniparser_getint(d, key, -1);
        (void)quor_iniparser_getdouble(d, key, -1.0);
        (void)quor_iniparser_getboolean(d, key, -1);
    }
    require(occupied == d->count);

    const int32_t sections = quor_iniparser_getnsec(d);
    require(sections >= 0 && sections <= d->count);
    require(quor_iniparser_getsecname(d, -1) == nullptr);
    for (int32_t i = 0; i < sections; ++i) {
        const char *name = quor_iniparser_getsecname(d, i);
        require(name != nullptr && std::strchr(name, ':') == nullptr);
    }
    require(quor_iniparser_getsecname(d, sections) == nullptr);
}

void dump_all(const dictionary *d) {
    quor_dictionary_dump(d, g_sink);
    quor_iniparser_dump(d, g_sink);
    quor_iniparser_dump_ini(d, g_sink);
}

// Changes: every value set to its own text, every other entry removed, and
// the input itself set as a key and as a value.
void change_entries(dictionary *d, const std::string &text) {
    for (int32_t slot = 0; slot < d->capacity; ++slot) {
        if (d->keys[slot] != nullptr) {
            require(quor_iniparser_set(d, d->keys[slot], d->values[slot]) == 0);
        }
    }
    for (int32_t slot = 0; slot < d->capacity; slot += 2) {
        if (d->keys[slot] != nullptr) {
            quor_iniparser_unset(d, d->keys[slot]);
        }
    }
    require(quor_iniparser_set(d, text.c_str(), text.c_str()) == 0);
    require(quor_iniparser_set(d, ("s:" + text).c_str(), nullptr) == 0);
    require(quor_iniparser_getstring(d, text.c_str(), nullptr) != nullptr);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_file = mkstemp(g_path);
    g_sink = std::fopen("/dev/null", "w");
    require(g_file >= 0 && g_sink != nullptr);
    std::atexit([] { unlink(g_path); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    write_input(data, size);
    // The input as one text, up to its first NUL byte.
    const std::string text(reinterpret_cast<const char *>(data),
                           strnlen(reinterpret_cast<const char *>(data), size));
    std::free(strstrip(text.c_str()));

    dictionary *d = quor_iniparser_load(g_path);
    if (d == nullptr) {
        return 0;
    }
    query_entries(d);
    (void)quor_iniparser_getstring(d, text.c_str(), nullptr);
    (void)quor_iniparser_getint(d, text.c_str(), 0);
    dump_all(d);
    change_entries(d, text);
    query_entries(d);
    dump_all(d);
    quor_iniparser_freedict(d);
    return 0;
}
