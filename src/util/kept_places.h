// A few places that keep something (an open descriptor) from one call to the
// next, in static memory, each key's place chosen by a hash of its text. A
// call uses a place only while it holds the place's flag, which it never
// waits for: a place another thread uses is passed by, and so is one whose
// flag a fork took along from a thread that held it, so that no lock is
// ever held in a child.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tbx::util {

template <typename Kept, std::size_t Count> class KeptPlaces {
    struct Place {
        std::atomic<bool> in_use{false};
        Kept kept;
    };

  public:
    // A place held for one call; empty when another call holds it.
    class Claim {
      public:
        explicit Claim(Place *place) noexcept : place_(place) {}
        ~Claim() {
            if (place_ != nullptr) {
                place_->in_use.store(false, std::memory_order_release);
            }
        }
        Claim(const Claim &) = delete;
        Claim &operator=(const Claim &) = delete;

        explicit operator bool() const noexcept { return place_ != nullptr; }
        Kept &operator*() const noexcept { return place_->kept; }
        Kept *operator->() const noexcept { return &place_->kept; }

      private:
        Place *place_;
    };

    [[nodiscard]] Claim claim(const char *key) noexcept { return Claim(try_claim(place_of(key))); }

    // Runs forget(kept) on every place that no other call holds.
    template <typename Forget> void forget_all(Forget forget) noexcept {
        for (Place &place : places_) {
            if (const Claim held(try_claim(place)); held) {
                forget(*held);
            }
        }
    }

    // For a child made by fork, whose one thread runs this: runs
    // forget(kept) on every place, whatever its flag says (a thread that
    // held it in the parent does not run here), and frees every flag.
    template <typename Forget> void forget_all_in_child(Forget forget) noexcept {
        for (Place &place : places_) {
            forget(place.kept);
            place.in_use.store(false, std::memory_order_relaxed);
        }
    }

  private:
    static Place *try_claim(Place &place) noexcept {
        return place.in_use.exchange(true, std::memory_order_acquire) ? nullptr : &place;
    }

    Place &place_of(const char *key) noexcept {
        std::uint32_t hash = 2166136261U; // FNV-1a
        for (const char *byte = key; *byte != '\0'; ++byte) {
            hash = (hash ^ static_cast<unsigned char>(*byte)) * 16777619U;
        }
        return places_[hash % Count];
    }

    Place places_[Count];
};

} // namespace tbx::util
