// Slot locks are open-file-description locks (F_OFD_SETLK): unlike a
// process's record locks, closing another descriptor of the file does not
// drop them, and a child made by fork, which shares the description, closes
// its copy at once so that it does not keep its parent's slot alive.
#include "liveness_slots.h"

#include "os/files.h"
#include "os/locks.h"

#include <cerrno>

namespace tbx::access_control {

namespace {

struct flock slot_range(std::uint32_t slot, short type) noexcept {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(slot) * kSlotBytes;
    range.l_len = kSlotBytes;
    return range;
}

bool read_generation(int fd, std::uint32_t slot, std::uint32_t &generation) noexcept {
    std::uint32_t stored = 0;
    const off_t at = static_cast<off_t>(slot) * kSlotBytes;
    ssize_t got = 0;
    do {
        got = os::pread(fd, &stored, sizeof stored, at);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return false;
    }
    generation = got == sizeof stored ? stored & kGenerationMask : 0; // never written: 0
    return true;
}

} // namespace

SlotState ask_slot(int fd, std::uint32_t key) noexcept {
    if (key == 0 || fd < 0) {
        return SlotState::kUnknown;
    }
    const std::uint32_t slot = slot_of(key);
    struct flock probe = slot_range(slot, F_WRLCK);
    if (os::record_lock(fd, F_OFD_GETLK, &probe) != 0) {
        return SlotState::kUnknown;
    }
    if (probe.l_type == F_UNLCK) {
        return SlotState::kEnded;
    }
    // Held: by the process the key names, unless the slot was taken again
    // since. A taker locks first and counts after, so a count not yet
    // raised only makes the answer come one question later.
    std::uint32_t generation = 0;
    if (!read_generation(fd, slot, generation)) {
        return SlotState::kUnknown;
    }
    return generation == generation_of(key) ? SlotState::kLive : SlotState::kEnded;
}

std::uint32_t take_slot(int fd, std::uint32_t hint, std::uint32_t pid) noexcept {
    for (std::uint32_t i = 0; i < kSlotCount; ++i) {
        const std::uint32_t slot = (hint + i) % kSlotCount;
        struct flock range = slot_range(slot, F_WRLCK);
        if (os::record_lock(fd, F_OFD_SETLK, &range) != 0) {
            if (errno == EAGAIN || errno == EACCES) {
                continue;
            }
            return 0;
        }
        std::uint32_t generation = 0;
        if (!read_generation(fd, slot, generation)) {
            generation = 0;
        }
        generation = (generation + 1) & kGenerationMask;
        if (generation == 0) {
            generation = 1;
        }
        const std::uint32_t stored[2] = {generation, pid};
        if (os::pwrite(fd, stored, sizeof stored, static_cast<off_t>(slot) * kSlotBytes) !=
            static_cast<ssize_t>(sizeof stored)) {
            range.l_type = F_UNLCK;
            (void)os::record_lock(fd, F_OFD_SETLK, &range);
            return 0;
        }
        return make_key(slot, generation);
    }
    return 0;
}

} // namespace tbx::access_control
