// Group and user look-ups through the reentrant C library calls, with a
// buffer that grows until the record fits.
#include "util/system_accounts.h"

#include "os/accounts.h"
#include "os/process.h"
#include "util/malloc_ptr.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tbx::accounts {

namespace {

// The errors with which the reentrant look-ups may report a missing record.
bool means_missing(int error) noexcept {
    return error == ENOENT || error == ESRCH || error == EBADF || error == EPERM;
}

// glibc reports "no record" also when it could not read the database (for
// lack of memory or descriptors), leaving the cause only in errno.
bool database_unreadable(int error) noexcept {
    return error == ENOMEM || error == EMFILE || error == ENFILE || error == EIO;
}

// Runs lookup(buffer, size, &found) with larger buffers while it reports
// ERANGE. On kFailed errno tells why; on kMissing it is 0.
template <typename Record, typename Lookup>
AccountLookup find_record(Lookup lookup, Record &record, util::MallocPtr<char> &buffer) noexcept {
    for (std::size_t size = 1024; size <= (std::size_t{1} << 20); size *= 2) {
        buffer.reset(static_cast<char *>(std::malloc(size)));
        if (!buffer) {
            errno = ENOMEM;
            return AccountLookup::kFailed;
        }
        Record *found = nullptr;
        errno = 0;
        const int error = lookup(&record, buffer.get(), size, &found);
        if (error == ERANGE) {
            continue;
        }
        if (error == 0 && found != nullptr) {
            return AccountLookup::kFound;
        }
        const int cause = error != 0 ? error : errno;
        if (error != 0 ? !means_missing(error) : database_unreadable(cause)) {
            errno = cause;
            return AccountLookup::kFailed;
        }
        errno = 0;
        return AccountLookup::kMissing;
    }
    errno = ERANGE;
    return AccountLookup::kFailed;
}

} // namespace

AccountLookup find_novra_group(gid_t &id) noexcept {
    group entry{};
    util::MallocPtr<char> buffer;
    const auto lookup = [](group *record, char *text, std::size_t size, group **found) {
        return os::getgrnam_r(kNovraGroup, record, text, size, found);
    };
    AccountLookup result = find_record(lookup, entry, buffer);
    if (result != AccountLookup::kFound) {
        // glibc also reports a database it could not read for lack of
        // memory as a missing record, with nothing in errno. A passing
        // shortage does not repeat at once; a missing group does.
        result = find_record(lookup, entry, buffer);
    }
    if (result == AccountLookup::kFound) {
        id = entry.gr_gid;
    }
    return result;
}

std::optional<gid_t> novra_group_id() noexcept {
    gid_t id = 0;
    if (find_novra_group(id) != AccountLookup::kFound) {
        return std::nullopt;
    }
    return id;
}

AccountLookup is_root_or_member(uid_t user, gid_t group_id) noexcept {
    if (user == 0) {
        return AccountLookup::kFound;
    }
    passwd account{};
    util::MallocPtr<char> account_text;
    const auto by_uid = [user](passwd *record, char *text, std::size_t length, passwd **found) {
        return os::getpwuid_r(user, record, text, length, found);
    };
    const AccountLookup known = find_record(by_uid, account, account_text);
    if (known != AccountLookup::kFound) {
        return known; // a user without an account is nobody's member
    }
    if (account.pw_gid == group_id) {
        return AccountLookup::kFound;
    }
    group entry{};
    util::MallocPtr<char> group_text;
    const auto by_gid = [group_id](group *record, char *text, std::size_t length, group **found) {
        return os::getgrgid_r(group_id, record, text, length, found);
    };
    const AccountLookup listed = find_record(by_gid, entry, group_text);
    if (listed != AccountLookup::kFound) {
        return listed;
    }
    for (char **member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (std::strcmp(*member, account.pw_name) == 0) {
            return AccountLookup::kFound;
        }
    }
    return AccountLookup::kMissing;
}

bool effective_user_name(char *out, std::size_t size) noexcept {
    passwd entry{};
    util::MallocPtr<char> buffer;
    const uid_t user = os::geteuid();
    const auto lookup = [user](passwd *record, char *text, std::size_t length, passwd **found) {
        return os::getpwuid_r(user, record, text, length, found);
    };
    if (find_record(lookup, entry, buffer) != AccountLookup::kFound || size == 0) {
        return false;
    }
    const std::size_t length = strnlen(entry.pw_name, size - 1);
    std::memcpy(out, entry.pw_name, length);
    out[length] = '\0';
    return true;
}

} // namespace tbx::accounts
