// Loading the GUID map file, and reusing the last load. A load depends only
// on the file's bytes and on which bytes the locale takes for white space:
// while both are as they were for the last load, and that load wrote no
// message, loading again would build an equal dictionary and write
// nothing, so the last one is handed out instead. The bytes are read whole
// on every call, which costs a small part of a load.
#include "guid_map_file.h"

#include "guid_map.h"

#include "iniparser/text_trim.h"
#include "util/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace tbx::registry {
namespace {

// A larger file is loaded every time rather than kept twice in memory.
constexpr off_t kLargestReusedFile = 1 << 20;

// What a load of the file depends on.
struct Source {
    std::string bytes;
    std::bitset<256> white_space; // the bytes the C library's isspace accepts now

    bool operator==(const Source &) const = default;
};

// Which file the bytes came from, and whether it was written meanwhile.
struct FileVersion {
    dev_t device;
    ino_t inode;
    off_t size;
    long modified_s, modified_ns, changed_s, changed_ns;

    bool operator==(const FileVersion &) const = default;
};

struct Snapshot {
    Source source;
    FileVersion version;
};

// The last load that may be reused, and what it was loaded from.
struct Reusable {
    Source source;
    std::shared_ptr<const GuidMap> map;
};

std::mutex g_last_mutex;
std::shared_ptr<const Reusable> g_last; // guarded by g_last_mutex

std::bitset<256> white_space_bytes() noexcept {
    std::bitset<256> bytes;
    for (std::size_t c = 0; c < bytes.size(); ++c) {
        bytes[c] = config::is_space(static_cast<char>(c));
    }
    return bytes;
}

// The file's bytes now, or nullopt when they cannot be had (the file is
// then loaded as always). Throws std::bad_alloc.
std::optional<Snapshot> take_snapshot() {
    const UniqueFd file(::open(kGuidMapPath, O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size >= kLargestReusedFile) {
        return std::nullopt;
    }
    Snapshot snapshot{{std::string(), white_space_bytes()},
                      {status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec,
                       status.st_mtim.tv_nsec, status.st_ctim.tv_sec, status.st_ctim.tv_nsec}};
    // Room for one byte more than the file holds: a read of a regular file
    // that fills less than asked has met its end.
    std::string &bytes = snapshot.source.bytes;
    bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
    std::size_t length = 0;
    for (;;) {
        const ssize_t got = ::read(file.get(), bytes.data() + length, bytes.size() - length);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        length += static_cast<std::size_t>(got);
        if (length < bytes.size()) {
            break;
        }
        bytes.resize(bytes.size() * 2); // it grew since fstat
    }
    bytes.resize(length);
    return snapshot;
}

std::optional<Snapshot> snapshot_or_none() noexcept {
    try {
        return take_snapshot();
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
}

// Whether a successful load of these bytes wrote nothing. Such a load
// writes only for a line of no key line form (a syntax error that a later
// stored line forgave). Here every line is blank, a comment, a section
// header or holds "=" after its first character, and the first part of a
// continued line then gives the whole line that form too. A NUL byte, which
// cuts a line short, is not looked into.
bool loads_quietly(std::string_view bytes) noexcept {
    if (bytes.find('\0') != std::string_view::npos) {
        return false;
    }
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        while (!line.empty() && config::is_space(line.front())) {
            line.remove_prefix(1);
        }
        while (!line.empty() && config::is_space(line.back())) {
            line.remove_suffix(1);
        }
        const std::size_t equals = line.find('=');
        if (!line.empty() && line.front() != '#' && (line.front() != '[' || line.back() != ']') &&
            (equals == std::string_view::npos || equals == 0)) {
            return false;
        }
    }
    return true;
}

std::shared_ptr<const GuidMap> load_file() noexcept {
    dictionary *loaded = quor_iniparser_load(kGuidMapPath);
    // Without memory for the map the load fails like any other.
    std::shared_ptr<const GuidMap> map = loaded != nullptr ? GuidMap::adopt(loaded) : nullptr;
    if (map == nullptr) {
        std::fprintf(stderr, "Couldn't open or parse config file %s!\n", kGuidMapPath);
    }
    return map;
}

std::shared_ptr<const GuidMap> reuse(const Source &source) noexcept {
    std::shared_ptr<const Reusable> last;
    {
        std::lock_guard lock(g_last_mutex);
        last = g_last;
    }
    return last != nullptr && last->source == source ? last->map : nullptr;
}

// Keeps map for reuse when it was loaded from the bytes of before: loaded
// quietly, and the file still the same after the load. Otherwise forgets
// the last load, which no longer matches the file.
void remember(Snapshot &before, const std::shared_ptr<const GuidMap> &map) noexcept {
    std::shared_ptr<const Reusable> next;
    if (map != nullptr && loads_quietly(before.source.bytes)) {
        const std::optional<Snapshot> after = snapshot_or_none();
        if (after && after->source == before.source && after->version == before.version) {
            try {
                next = std::make_shared<const Reusable>(Reusable{std::move(before.source), map});
            } catch (const std::bad_alloc &) {
                // Not kept: the next call loads the file again.
            }
        }
    }
    std::lock_guard lock(g_last_mutex);
    g_last.swap(next); // the forgotten load is released after the lock
}

} // namespace

std::shared_ptr<const GuidMap> load_guid_map() noexcept {
    std::optional<Snapshot> before = snapshot_or_none();
    if (before) {
        if (std::shared_ptr<const GuidMap> reused = reuse(before->source)) {
            return reused;
        }
    }
    std::shared_ptr<const GuidMap> map = load_file();
    if (before) {
        remember(*before, map);
    }
    return map;
}

} // namespace tbx::registry
