// Who may use the access table's semaphore and segment: their owner and the
// group "novra", nobody else. An object found with settings that let others
// in is not used as it stands: the process gives it the settings it should
// have (a root process also makes root its owner) or, when it may not,
// refuses it. Each such finding is one line of the debug log.
#pragma once

#include <optional>
#include <sys/types.h>

namespace tbx::access_control {

struct ObjectSettings {
    uid_t owner;
    gid_t group;
    mode_t mode; // permission bits only
};

// Whether the settings let anyone in beyond the owner and the group
// "novra": a permission for others, or another group where "novra" exists.
bool open_beyond_novra(const ObjectSettings &found, std::optional<gid_t> novra) noexcept;

// The settings an object should have, found as it is: group "novra" where
// that exists, permissions mode, and root as owner when this process runs
// as root (else the owner stays).
ObjectSettings settings_for_novra(const ObjectSettings &found, std::optional<gid_t> novra,
                                  mode_t mode) noexcept;

// The log lines: what (the object's name in the line) was repaired from
// found to set, or was refused as found.
void log_object_repaired(const char *function, const char *what, const ObjectSettings &found,
                         const ObjectSettings &set) noexcept;
void log_object_refused(const char *function, const char *what,
                        const ObjectSettings &found) noexcept;

enum class ObjectUse {
    kUse,    // as it is, or as this process set it
    kRefuse, // not by this process
    kRemake, // made by an outsider: its contents are not to be trusted; root removes it
};

// Who made the object: root or a member of "novra" may be trusted with its
// contents; anyone else's object is removed and made afresh by root (one
// line) and refused by everyone else (one line). kUse when the maker is
// trusted or nobody can tell (no group "novra").
ObjectUse judge_maker(const char *function, const char *what, const ObjectSettings &found,
                      std::optional<gid_t> novra) noexcept;

// One line: an object root made with a mode wider than ours, used as it is.
void log_object_wider(const char *function, const char *what, const ObjectSettings &found,
                      mode_t mode) noexcept;

// Gives an object found without the group "novra" or the permissions mode
// those settings, through write(const ObjectSettings &) (true when it could).
// The object may be used when its maker is trusted and it was as it should
// be, it was repaired, it lets nobody else in though it could not be
// repaired, or root made it (the peers use it anyway, whatever its mode).
template <typename Write>
ObjectUse settle_object(const char *function, const char *what, const ObjectSettings &found,
                        std::optional<gid_t> novra, mode_t mode, Write write) noexcept {
    if (const ObjectUse maker = judge_maker(function, what, found, novra);
        maker != ObjectUse::kUse) {
        return maker;
    }
    const ObjectSettings wanted = settings_for_novra(found, novra, mode);
    if (found.group == wanted.group && found.mode == wanted.mode) {
        return ObjectUse::kUse;
    }
    if (write(wanted)) {
        log_object_repaired(function, what, found, wanted);
        return ObjectUse::kUse;
    }
    if (!open_beyond_novra(found, novra)) {
        return ObjectUse::kUse;
    }
    if (found.owner == 0) {
        log_object_wider(function, what, found, mode);
        return ObjectUse::kUse;
    }
    log_object_refused(function, what, found);
    return ObjectUse::kRefuse;
}

} // namespace tbx::access_control
