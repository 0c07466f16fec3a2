// Group and user look-ups through the reentrant C library calls, with a
// buffer that grows until the record fits.
#include "system_accounts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace tbx::access_control {

namespace {

struct FreeDeleter {
    void operator()(char *p) const noexcept { std::free(p); }
};

// Runs lookup(buffer, size, &found) with larger buffers while it reports
// ERANGE. True with *found set when the record exists.
template <typename Record, typename Lookup>
bool find_record(Lookup lookup, Record &record,
                 std::unique_ptr<char, FreeDeleter> &buffer) noexcept {
    for (std::size_t size = 1024; size <= (std::size_t{1} << 20); size *= 2) {
        buffer.reset(static_cast<char *>(std::malloc(size)));
        if (!buffer) {
            return false;
        }
        Record *found = nullptr;
        const int error = lookup(&record, buffer.get(), size, &found);
        if (error == ERANGE) {
            continue;
        }
        errno = error;
        return error == 0 && found != nullptr;
    }
    errno = ERANGE;
    return false;
}

} // namespace

std::optional<gid_t> novra_group_id() noexcept {
    group entry{};
    std::unique_ptr<char, FreeDeleter> buffer;
    const auto lookup = [](group *record, char *text, std::size_t size, group **found) {
        return getgrnam_r(kNovraGroup, record, text, size, found);
    };
    if (!find_record(lookup, entry, buffer)) {
        return std::nullopt;
    }
    return entry.gr_gid;
}

bool effective_user_name(char *out, std::size_t size) noexcept {
    passwd entry{};
    std::unique_ptr<char, FreeDeleter> buffer;
    const uid_t user = geteuid();
    const auto lookup = [user](passwd *record, char *text, std::size_t length, passwd **found) {
        return getpwuid_r(user, record, text, length, found);
    };
    if (!find_record(lookup, entry, buffer) || size == 0) {
        return false;
    }
    const std::size_t length = strnlen(entry.pw_name, size - 1);
    std::memcpy(out, entry.pw_name, length);
    out[length] = '\0';
    return true;
}

} // namespace tbx::access_control
