// A map from small keys compared byte for byte (GUIDs, pointers) to small
// values, for what a process registers: open addressing with linear probing in a power-of-two table
// at most half full. A removal moves the entries after it back, so a search never meets a deleted
// slot. The caller guards it.
#pragma once

#include "tamblirox.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tbx::registry {

template <typename Key, typename Value> class HashIndex {
  public:
    // The value of key, or null.
    Value *find(const Key &key) noexcept {
        if (slots_.empty()) {
            return nullptr;
        }
        for (std::size_t slot = home(key);; slot = next(slot)) {
            if (!slots_[slot].used) {
                return nullptr;
            }
            if (same(slots_[slot].key, key)) {
                return &slots_[slot].value;
            }
        }
    }

    // The value of key, added (value-initialised) when absent. Throws
    // std::bad_alloc with nothing changed.
    Value &find_or_add(const Key &key) {
        if (Value *found = find(key)) {
            return *found;
        }
        if ((used_ + 1) * 2 > slots_.size()) {
            grow();
        }
        Slot &slot = free_slot_of(key);
        slot = Slot{key, Value{}, true};
        ++used_;
        return slot.value;
    }

    // Forgets key, if present.
    void erase(const Key &key) noexcept {
        if (slots_.empty()) {
            return;
        }
        std::size_t hole = home(key);
        while (slots_[hole].used && !same(slots_[hole].key, key)) {
            hole = next(hole);
        }
        if (!slots_[hole].used) {
            return;
        }
        slots_[hole].used = false;
        --used_;
        // Every later entry of the run that may not stand after the hole
        // (its home lies at or before the hole, cyclically) fills it.
        for (std::size_t slot = next(hole); slots_[slot].used; slot = next(slot)) {
            const std::size_t wanted = home(slots_[slot].key);
            const bool stays = hole <= slot ? (hole < wanted && wanted <= slot)
                                            : (hole < wanted || wanted <= slot);
            if (!stays) {
                slots_[hole] = slots_[slot];
                slots_[slot].used = false;
                hole = slot;
            }
        }
    }

  private:
    struct Slot {
        Key key;
        Value value;
        bool used;
    };

    static bool same(const Key &a, const Key &b) noexcept {
        return std::memcmp(&a, &b, sizeof a) == 0;
    }

    std::size_t home(const Key &key) const noexcept {
        uint64_t words[(sizeof(Key) + 7) / 8] = {};
        std::memcpy(words, &key, sizeof key);
        uint64_t mixed = 0;
        for (const uint64_t word : words) {
            mixed = (mixed ^ word) * 0x9E3779B97F4A7C15u;
        }
        mixed = (mixed ^ (mixed >> 29)) * 0xBF58476D1CE4E5B9u;
        mixed ^= mixed >> 31;
        return static_cast<std::size_t>(mixed) & (slots_.size() - 1);
    }

    std::size_t next(std::size_t slot) const noexcept { return (slot + 1) & (slots_.size() - 1); }

    Slot &free_slot_of(const Key &key) noexcept {
        std::size_t slot = home(key);
        while (slots_[slot].used) {
            slot = next(slot);
        }
        return slots_[slot];
    }

    void grow() {
        std::vector<Slot> larger(slots_.empty() ? kFirstSize : slots_.size() * 2);
        larger.swap(slots_);
        for (const Slot &old : larger) {
            if (old.used) {
                free_slot_of(old.key) = old;
            }
        }
    }

    static constexpr std::size_t kFirstSize = 64;
    std::vector<Slot> slots_; // a power of two in size, or empty
    std::size_t used_ = 0;
};

template <typename Value> using GuidIndex = HashIndex<GUID, Value>;

} // namespace tbx::registry
