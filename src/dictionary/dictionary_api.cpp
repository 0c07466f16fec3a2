// The exported string dictionary: argument checks in front of the slot
// arrays, and its plain dump.
#include "dictionary_slots.h"
#include "util/cancellation_block.h"

namespace dict = tbx::dict;

extern "C" dictionary *quor_dictionary_new(int32_t capacity) {
    const tbx::util::CancellationBlock no_cancel;
    return dict::create(capacity);
}

extern "C" void quor_dictionary_del(dictionary *d) {
    const tbx::util::CancellationBlock no_cancel;
    dict::destroy(d);
}

extern "C" uint32_t quor_dictionary_hash(const char *key) {
    const tbx::util::CancellationBlock no_cancel;
    return key == nullptr ? 0 : dict::hash_key(key);
}

extern "C" const char *quor_dictionary_get(const dictionary *d, const char *key, const char *def) {
    const tbx::util::CancellationBlock no_cancel;
    if (d == nullptr || key == nullptr) {
        return def;
    }
    const int32_t slot = dict::find_slot(*d, key);
    return slot < 0 ? def : d->values[slot];
}

extern "C" int32_t quor_dictionary_set(dictionary *d, const char *key, const char *value) {
    const tbx::util::CancellationBlock no_cancel;
    if (d == nullptr || key == nullptr) {
        return -1;
    }
    return dict::store(*d, key, value) ? 0 : -1;
}

extern "C" void quor_dictionary_unset(dictionary *d, const char *key) {
    const tbx::util::CancellationBlock no_cancel;
    if (d != nullptr && key != nullptr) {
        dict::remove(*d, key);
    }
}

extern "C" void quor_dictionary_dump(const dictionary *d, FILE *out) {
    const tbx::util::CancellationBlock no_cancel;
    if (d == nullptr || out == nullptr) {
        return;
    }
    if (d->count < 1) {
        std::fputs("empty dictionary\n", out);
        return;
    }
    dict::for_each_entry(*d, [&](int32_t slot) {
        const char *value = d->values[slot];
        std::fprintf(out, "%20s\t[%s]\n", d->keys[slot], value == nullptr ? "UNDEF" : value);
        return true;
    });
}
