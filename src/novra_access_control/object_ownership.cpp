// The ownership rule of the access table's objects and its log lines.
#include "object_ownership.h"

#include "os/process.h"
#include "util/debug_log.h"
#include "util/system_accounts.h"

namespace tbx::access_control {

// Without the group novra only the permissions for others decide. With it, a foreign group counts
// as open even at mode 0600, because the group's own bits are not looked at.
bool open_beyond_novra(const ObjectSettings &found, std::optional<gid_t> novra) noexcept {
    return (found.mode & 0007) != 0 || (novra && found.group != *novra);
}

ObjectSettings settings_for_novra(const ObjectSettings &found, std::optional<gid_t> novra,
                                  mode_t mode) noexcept {
    // Only works out the target; settle_object passes it to its write callback. There a differing
    // owner alone starts no repair, as group and mode are all it compares, so root replaces the
    // owner only along with one of those.
    return ObjectSettings{os::geteuid() == 0 ? 0 : found.owner, novra.value_or(found.group), mode};
}

void log_object_repaired(const char *function, const char *what, const ObjectSettings &found,
                         const ObjectSettings &set) noexcept {
    // The casts make the arguments fit %u and %o whatever integer types the platform gives ids and
    // modes. settle_object calls this after its write succeeded, so set is what the object now
    // has.
    TBX_LOG(log::kError, function,
            "%s: %s was owner %u group %u mode %o, set to owner %u group %u mode %o\n", function,
            what, static_cast<unsigned>(found.owner), static_cast<unsigned>(found.group),
            static_cast<unsigned>(found.mode), static_cast<unsigned>(set.owner),
            static_cast<unsigned>(set.group), static_cast<unsigned>(set.mode));
}

ObjectUse judge_maker(const char *function, const char *what, const ObjectSettings &found,
                      std::optional<gid_t> novra) noexcept {
    // With no group there is no membership to check. This settles the maker alone: settle_object
    // still goes on to compare the mode.
    if (!novra) {
        return ObjectUse::kUse;
    }
    const accounts::AccountLookup trusted = accounts::is_root_or_member(found.owner, *novra);
    if (trusted == accounts::AccountLookup::kFound) {
        return ObjectUse::kUse;
    }
    // Removing a table that others use is for a maker known to be outside.
    if (trusted == accounts::AccountLookup::kMissing && os::geteuid() == 0) {
        TBX_LOG(log::kError, function,
                "%s: %s was made by owner %u, outside the group novra: removed and made "
                "afresh\n",
                function, what, static_cast<unsigned>(found.owner));
        // Only a verdict, nothing is removed here: for the segment, attach_table_once removes the
        // old one and creates another exclusively.
        return ObjectUse::kRemake;
    }
    // Reached by a non-root process for a maker outside the group, and by any process, root
    // included, when the account lookup failed. A failed lookup thus never leads to removal.
    TBX_LOG(log::kError, function,
            "%s: %s was made by owner %u, outside the group novra: not used\n", function, what,
            static_cast<unsigned>(found.owner));
    return ObjectUse::kRefuse;
}

void log_object_wider(const char *function, const char *what, const ObjectSettings &found,
                      mode_t mode) noexcept {
    // Reached once the repair has failed on an object of root's that is open beyond the group;
    // mode is the one wanted, so 0666 found is shown against 660.
    TBX_LOG(log::kError, function,
            "%s: %s is owner %u group %u mode %o, wider than ours (%o): used as root made it\n",
            function, what, static_cast<unsigned>(found.owner), static_cast<unsigned>(found.group),
            static_cast<unsigned>(found.mode), static_cast<unsigned>(mode));
}

void log_object_refused(const char *function, const char *what,
                        const ObjectSettings &found) noexcept {
    TBX_LOG(log::kError, function,
            "%s: %s is owner %u group %u mode %o, open beyond the group novra, and may not be "
            "changed here: not used\n",
            function, what, static_cast<unsigned>(found.owner), static_cast<unsigned>(found.group),
            static_cast<unsigned>(found.mode));
}

} // namespace tbx::access_control
