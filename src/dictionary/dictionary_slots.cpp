// The slot arrays of a dictionary. A lookup visits every slot but compares
// hashes before texts; the arrays themselves are never reordered.
#include "dictionary_slots.h"

#include <cstdlib>
#include <cstring>

namespace tbx::dict {

HashedKey hash_with_length(const char *key) noexcept {
    uint32_t h = 0;
    const char *p = key;
    for (; *p != '\0'; ++p) {
        h += static_cast<unsigned char>(*p);
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return {h, static_cast<std::size_t>(p - key)};
}

namespace {

// Where key is (match) and the lowest free slot (first_free, when asked
// for and key is absent); -1 for none.
struct Probe {
    int32_t match = -1;
    int32_t first_free = -1;
};

// Slots are screened a block at a time through the hashes alone; only a
// block holding a candidate is looked at slot by slot.
constexpr int32_t kBlock = 32;

// Whether hashes[0, slots) holds first or second. The fixed trip count of
// a full block is what lets the compiler vectorise the compares.
bool block_holds(const uint32_t *hashes, int32_t slots, uint32_t first, uint32_t second) noexcept {
    const auto screen = [&](int32_t count) {
        uint32_t hits = 0;
        for (int32_t i = 0; i < count; ++i) {
            hits |= static_cast<uint32_t>(hashes[i] == first) | (hashes[i] == second);
        }
        return hits != 0;
    };
    return slots == kBlock ? screen(kBlock) : screen(slots);
}

Probe probe(const dictionary &d, const char *key, uint32_t hash, bool find_free) noexcept {
    Probe result;
    for (int32_t begin = 0; begin < d.capacity; begin += kBlock) {
        const int32_t slots = d.capacity - begin < kBlock ? d.capacity - begin : kBlock;
        // A free slot's hash is 0, so until one is found zero hashes are
        // candidates too.
        const uint32_t also = find_free && result.first_free < 0 ? 0 : hash;
        if (!block_holds(d.hashes + begin, slots, hash, also)) {
            continue;
        }
        for (int32_t slot = begin; slot < begin + slots; ++slot) {
            const char *stored = d.keys[slot];
            if (stored == nullptr) {
                if (find_free && result.first_free < 0) {
                    result.first_free = slot;
                }
            } else if (d.hashes[slot] == hash && std::strcmp(stored, key) == 0) {
                result.match = slot;
                return result;
            }
        }
    }
    return result;
}

void release_arrays(const dictionary &d) noexcept {
    std::free(d.values);
    std::free(d.keys);
    std::free(d.hashes);
}

// Points the three arrays of out at fresh zero-filled ones of `slots`
// slots: all three or, when memory runs out, none (out is then untouched).
bool allocate_arrays(dictionary &out, std::size_t slots) noexcept {
    const dictionary fresh = {
        0,
        0,
        static_cast<char **>(std::calloc(slots, sizeof(char *))),
        static_cast<char **>(std::calloc(slots, sizeof(char *))),
        static_cast<uint32_t *>(std::calloc(slots, sizeof(uint32_t))),
    };
    if (fresh.values == nullptr || fresh.keys == nullptr || fresh.hashes == nullptr) {
        release_arrays(fresh);
        return false;
    }
    out.values = fresh.values;
    out.keys = fresh.keys;
    out.hashes = fresh.hashes;
    return true;
}

// Replaces the three arrays by ones of twice the size holding the old
// contents; nothing changes unless all three are obtained.
bool double_capacity(dictionary &d) noexcept {
    if (d.capacity > INT32_MAX / 2) {
        return false;
    }
    const auto old_capacity = static_cast<std::size_t>(d.capacity);
    dictionary grown = d;
    if (!allocate_arrays(grown, old_capacity * 2)) {
        return false;
    }
    std::memcpy(grown.values, d.values, old_capacity * sizeof(char *));
    std::memcpy(grown.keys, d.keys, old_capacity * sizeof(char *));
    std::memcpy(grown.hashes, d.hashes, old_capacity * sizeof(uint32_t));
    release_arrays(d);
    grown.capacity = d.capacity * 2;
    d = grown;
    return true;
}

} // namespace

char *copy_text(const char *text, std::size_t length) noexcept {
    auto *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

uint32_t hash_key(const char *key) noexcept {
    return hash_with_length(key).hash;
}

dictionary *create(int32_t capacity) noexcept {
    if (capacity < kMinimumCapacity) {
        capacity = kMinimumCapacity;
    }
    auto *d = static_cast<dictionary *>(std::malloc(sizeof(dictionary)));
    if (d == nullptr || !allocate_arrays(*d, static_cast<std::size_t>(capacity))) {
        std::free(d);
        return nullptr;
    }
    d->count = 0;
    d->capacity = capacity;
    return d;
}

void destroy(dictionary *d) noexcept {
    if (d == nullptr) {
        return;
    }
    for_each_entry(*d, [d](int32_t slot) {
        std::free(d->keys[slot]);
        std::free(d->values[slot]);
        return true;
    });
    release_arrays(*d);
    std::free(d);
}

int32_t find_slot(const dictionary &d, const char *key) noexcept {
    return probe(d, key, hash_key(key), false).match;
}

bool store(dictionary &d, const char *key, const char *value) noexcept {
    const HashedKey hashed = hash_with_length(key);
    const Probe place = probe(d, key, hashed.hash, true);
    return store_placed(d, key, hashed, value, place.match, place.first_free) >= 0;
}

int32_t store_placed(dictionary &d, const char *key, HashedKey hashed, const char *value,
                     int32_t match, int32_t first_free) noexcept {
    // The new value is copied before the old one is released: value may be
    // the very text it replaces.
    char *value_copy = nullptr;
    if (value != nullptr) {
        value_copy = copy_text(value, std::strlen(value));
        if (value_copy == nullptr) {
            return -1;
        }
    }
    if (match >= 0) {
        std::free(d.values[match]);
        d.values[match] = value_copy;
        return match;
    }
    char *key_copy = copy_text(key, hashed.length);
    int32_t slot = first_free;
    if (key_copy == nullptr || (slot < 0 && !double_capacity(d))) {
        std::free(key_copy);
        std::free(value_copy);
        return -1;
    }
    if (slot < 0) {
        slot = d.capacity / 2; // the first slot of the new half
    }
    d.keys[slot] = key_copy;
    d.values[slot] = value_copy;
    d.hashes[slot] = hashed.hash;
    ++d.count;
    return slot;
}

void remove(dictionary &d, const char *key) noexcept {
    const int32_t slot = find_slot(d, key);
    if (slot < 0) {
        return;
    }
    std::free(d.keys[slot]);
    std::free(d.values[slot]);
    d.keys[slot] = nullptr;
    d.values[slot] = nullptr;
    d.hashes[slot] = 0;
    --d.count;
}

} // namespace tbx::dict
