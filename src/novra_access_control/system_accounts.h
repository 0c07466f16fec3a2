// Look-ups in the system's account databases: the group "novra" that owns
// the access semaphore and segment, and the name of the effective user.
#pragma once

#include <cstddef>
#include <optional>
#include <sys/types.h>

namespace tbx::access_control {

inline constexpr const char *kNovraGroup = "novra";

// The id of the group "novra"; empty when there is none or the look-up
// failed (errno then tells why, 0 for a missing group).
std::optional<gid_t> novra_group_id() noexcept;

// Copies the effective user's account name into out (terminated, cut to
// fit); false when the account cannot be found.
bool effective_user_name(char *out, std::size_t size) noexcept;

} // namespace tbx::access_control
