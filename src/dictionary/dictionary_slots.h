// The storage of a dictionary: three parallel slot arrays (values, keys and
// key hashes). Every change either completes or leaves the dictionary
// exactly as it was, so a failed call never needs repair.
#pragma once

#include "tamblirox.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tbx::dict {

inline constexpr int32_t kMinimumCapacity = 128;

// A new malloc'd copy of text[0, length) with a terminator, or null.
char *copy_text(const char *text, std::size_t length) noexcept;

struct HashedKey {
    uint32_t hash;
    std::size_t length;
};
// The hash of key (as hash_key) with the key's length.
HashedKey hash_with_length(const char *key) noexcept;

// Jenkins' one-at-a-time hash of the key's bytes; the empty key gives 0.
uint32_t hash_key(const char *key) noexcept;

// An empty dictionary of at least kMinimumCapacity slots, or null when
// memory runs out (nothing left allocated).
dictionary *create(int32_t capacity) noexcept;
// Releases every text, the arrays and the record. d may be null.
void destroy(dictionary *d) noexcept;

// The slot holding key, or -1.
int32_t find_slot(const dictionary &d, const char *key) noexcept;
// Stores copies of key and value (value may be null): an existing key keeps
// its slot, a new one takes the lowest free slot, doubling the arrays when
// none is free. False when memory runs out; d is then unchanged.
bool store(dictionary &d, const char *key, const char *value) noexcept;

// The second half of store, for a caller that has found key's place itself:
// match is the slot holding key or -1, first_free the lowest free slot or -1
// (the arrays then double). Returns the slot of key, or -1 when memory runs
// out; d is then unchanged.
int32_t store_placed(dictionary &d, const char *key, HashedKey hashed, const char *value,
                     int32_t match, int32_t first_free) noexcept;
// Frees key's slot; nothing when key is absent.
void remove(dictionary &d, const char *key) noexcept;

// Calls visit(slot) for each occupied slot in slot order while it returns
// true.
template <typename Visit> void for_each_entry(const dictionary &d, Visit &&visit) {
    int32_t seen = 0;
    for (int32_t slot = 0; slot < d.capacity && seen < d.count; ++slot) {
        if (d.keys[slot] == nullptr) {
            continue;
        }
        ++seen;
        if (!visit(slot)) {
            return;
        }
    }
}

struct Destroy {
    void operator()(dictionary *d) const noexcept { destroy(d); }
};
// Owns a dictionary until it is handed over with release().
using DictionaryPtr = std::unique_ptr<dictionary, Destroy>;

} // namespace tbx::dict
