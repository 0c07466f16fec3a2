// Look-ups in the system's account databases: the group "novra" that owns
// the access table's semaphore and segment and the transfer files, and the
// name of the effective user.
#pragma once

#include <cstddef>
#include <optional>
#include <sys/types.h>

namespace tbx::accounts {

inline constexpr const char *kNovraGroup = "novra";

enum class AccountLookup {
    kFound,
    kMissing, // the database has no such record
    kFailed,  // the database could not be read (errno tells why)
};

// Sets id to the id of the group "novra" when it is kFound. A caller that
// creates something for the group must not take kFailed for kMissing.
AccountLookup find_novra_group(gid_t &id) noexcept;

// The id of the group "novra"; empty when there is none or the look-up
// failed (errno then tells why, 0 for a missing group).
std::optional<gid_t> novra_group_id() noexcept;

// Whether user is root or a member of group (its primary group, or named
// among the group's members): kFound when so, kMissing when not, kFailed
// when a database could not be read.
AccountLookup is_root_or_member(uid_t user, gid_t group) noexcept;

// Copies the effective user's account name into out (terminated, cut to
// fit); false when the account cannot be found.
bool effective_user_name(char *out, std::size_t size) noexcept;

} // namespace tbx::accounts
