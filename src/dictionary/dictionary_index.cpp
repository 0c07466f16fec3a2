// The hash index of a dictionary being filled: open addressing with linear
// probing over the slots' stored hashes.
#include "dictionary_index.h"

#include <cstdlib>
#include <cstring>

namespace tbx::dict {

namespace {

// Finds a key's slot while a dictionary is being filled. store() makes room first, gets the key's
// bucket from bucket_of(), lets store_placed() write the slot, and then records that slot in the
// bucket.
constexpr uint32_t kFirstBucketCount = 256;

} // namespace

FillIndex::~FillIndex() {
    std::free(buckets_);
}

// Needs a table with an empty bucket, or the search for an absent key would not end; store() sees
// to that by growing first.
uint32_t FillIndex::bucket_of(const char *key, uint32_t hash) const noexcept {
    const uint32_t mask = bucket_count_ - 1;
    uint32_t bucket = hash & mask;
    for (;;) {
        const int32_t entry = buckets_[bucket];
        if (entry == 0) {
            return bucket;
        }
        const int32_t slot = entry - 1;
        if (d_.hashes[slot] == hash && std::strcmp(d_.keys[slot], key) == 0) {
            return bucket;
        }
        bucket = (bucket + 1) & mask;
    }
}

bool FillIndex::grow() noexcept {
    const uint32_t count = bucket_count_ == 0 ? kFirstBucketCount : bucket_count_ * 2;
    // Doubling 2^31 buckets wraps to 0.
    if (count == 0) {
        return false;
    }
    auto *buckets = static_cast<int32_t *>(std::calloc(count, sizeof(int32_t)));
    if (buckets == nullptr) {
        return false;
    }
    std::free(buckets_);
    buckets_ = buckets;
    bucket_count_ = count;
    // Each key is placed anew because the mask has widened: hash 300 moves from bucket 44 of 256
    // to bucket 300 of 512.
    for (int32_t slot = 0; slot < d_.count; ++slot) {
        buckets_[bucket_of(d_.keys[slot], d_.hashes[slot])] = slot + 1;
    }
    return true;
}

bool FillIndex::store(const char *key, const char *value) noexcept {
    // Room for one more key at most half full keeps the probe runs short.
    if (static_cast<uint32_t>(d_.count) + 1 > bucket_count_ / 2 && !grow()) {
        return false;
    }
    const HashedKey hashed = hash_with_length(key);
    const uint32_t bucket = bucket_of(key, hashed.hash);
    const int32_t match = buckets_[bucket] - 1;
    // With -1 store_placed() doubles the arrays and uses the first new slot, which is again slot
    // count.
    const int32_t first_free = d_.count < d_.capacity ? d_.count : -1;
    const int32_t slot = store_placed(d_, key, hashed, value, match, first_free);
    if (slot < 0) {
        return false;
    }
    buckets_[bucket] = slot + 1;
    return true;
}

} // namespace tbx::dict
