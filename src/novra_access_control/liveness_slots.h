// Whether a process of the library has ended, as the kernel tells it: each
// process holds an open-file-description lock on a slot of its own in the
// file "/dev/shm/novraAccessSharedMemHolders", beside the access semaphore,
// which the kernel drops when the process dies, whatever pid namespace it or
// the one asking are in. Each slot also counts how often it was taken, so a
// slot taken again by a new process does not vouch for the old one. The
// records name a process by its slot and that count (its liveness key); its
// process id is kept only to be shown. The tool asks the same question here.
#pragma once

#include <cstdint>

namespace tbx::access_control {

inline constexpr const char *kLivenessFile = "/dev/shm/novraAccessSharedMemHolders";

// A liveness key: slot number + 1 in the top 12 bits, the slot's count of
// takings in the low 20 (never 0). 0 names no slot.
inline constexpr std::uint32_t kSlotCount = 4095;
inline constexpr unsigned kGenerationBits = 20;
inline constexpr std::uint32_t kGenerationMask = (1u << kGenerationBits) - 1;
inline constexpr std::uint32_t kSlotBytes = 8; // taken count, then the taker's process id

constexpr std::uint32_t make_key(std::uint32_t slot, std::uint32_t generation) noexcept {
    return ((slot + 1) << kGenerationBits) | (generation & kGenerationMask);
}
constexpr std::uint32_t slot_of(std::uint32_t key) noexcept {
    return (key >> kGenerationBits) - 1;
}
constexpr std::uint32_t generation_of(std::uint32_t key) noexcept {
    return key & kGenerationMask;
}

enum class SlotState {
    kLive,    // its lock is held and the slot was not taken since
    kEnded,   // nobody holds the slot's lock, or another process took it since
    kUnknown, // the key names no slot, or the kernel could not be asked
};

// What the kernel says of key, asked through fd, a descriptor of the
// liveness file of an open file description that holds no slot lock (else
// that slot reads as free).
SlotState ask_slot(int fd, std::uint32_t key) noexcept;

// The one answer whether the process that key names has ended, for the
// library and the tool alike: only when the kernel says so; a key it cannot
// be asked about names a process that runs.
inline bool slot_says_ended(int fd, std::uint32_t key) noexcept {
    return ask_slot(fd, key) == SlotState::kEnded;
}

// Takes a free slot's lock through fd (open for reading and writing),
// starting the search at hint, counts the taking and stores pid beside it.
// Its key, or 0 when every slot is taken or the kernel refused.
std::uint32_t take_slot(int fd, std::uint32_t hint, std::uint32_t pid) noexcept;

} // namespace tbx::access_control
