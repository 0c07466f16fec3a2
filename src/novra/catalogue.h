// The partition catalogue: asks the storage service, with the open
// session's handle, which partitions exist and what each one is. It keeps
// nothing between calls.
#pragma once

#include "tamblirox.h"

#include <cstdint>

namespace tbx::novra {

inline constexpr uint32_t kListNoMemory = static_cast<uint32_t>(-1);
inline constexpr uint32_t kPartitionNotFound = static_cast<uint32_t>(-2);

// Lists every partition (bitmap 0 from its highest bit down, then bitmap
// 1) into a new malloc'd block at *list_out. 0, the low byte of a failed
// service result, or kListNoMemory; see getAllNOVRAPartitions.
uint32_t list_partitions(uint8_t *count_out, PartitionRecord **list_out) noexcept;

// The highest set bit of value as a one-bit value, 0 for 0.
constexpr uint32_t highest_bit(uint32_t value) noexcept {
    return value == 0 ? 0 : 0x80000000u >> __builtin_clz(value);
}

} // namespace tbx::novra
