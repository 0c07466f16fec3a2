// The open(2) flags that fopen uses for a mode text, so that a stream can be
// opened on a descriptor resolved beneath a partition's root.
#pragma once

#include <optional>

namespace tbx::novra {

// The flags fopen opens with for mode ("r", "w+", "ab", "rx", "re", ...),
// or none for a mode fopen refuses.
std::optional<int> stream_open_flags(const char *mode) noexcept;

} // namespace tbx::novra
