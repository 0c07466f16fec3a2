// Filling a new dictionary that only its filler changes and nothing empties:
// its entries then lie in slots 0 to count - 1, so a new key's lowest free
// slot is slot count, and an index from key hashes to slots finds an
// existing key without visiting every slot. The slots end up exactly as
// store would leave them.
#pragma once

#include "dictionary_slots.h"

#include <cstdint>

namespace tbx::dict {

class FillIndex {
  public:
    // d must be empty; from now on only store below changes it.
    explicit FillIndex(dictionary &d) noexcept : d_(d) {}
    ~FillIndex();
    FillIndex(const FillIndex &) = delete;
    FillIndex &operator=(const FillIndex &) = delete;

    // As dict::store; false when memory runs out, d then unchanged.
    bool store(const char *key, const char *value) noexcept;

  private:
    // The bucket of key's slot, or the empty bucket where it would go.
    [[nodiscard]] uint32_t bucket_of(const char *key, uint32_t hash) const noexcept;
    bool grow() noexcept;

    dictionary &d_;
    int32_t *buckets_ = nullptr; // slot + 1 per bucket; 0: empty
    uint32_t bucket_count_ = 0;  // a power of two, at least twice count
};

} // namespace tbx::dict
