// Loading the GUID map file, and reusing the last load. A load depends only
// on the file's bytes and on which bytes the locale takes for white space:
// while both are as they were for the last load, and that load wrote no
// message, loading again would build an equal dictionary and write
// nothing, so the last one is handed out instead. The bytes are read whole
// on every call, which costs a small part of a load.
#include "map_file.h"

#include "ini_loader.h"
#include "lines/text_trim.h"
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

namespace tbx::config {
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

struct FreeDictionary {
    void operator()(const dictionary *entries) const noexcept {
        quor_iniparser_freedict(const_cast<dictionary *>(entries));
    }
};

// A load, and whether it wrote messages (syntax errors that a later line
// forgave): only a quiet load may stand for the next one.
struct Load {
    std::shared_ptr<const dictionary> entries;
    bool quiet = false;
};

// The last load that may be reused, and what it was loaded from.
struct Reusable {
    Source source;
    std::shared_ptr<const dictionary> entries;
};

std::mutex g_last_mutex;
std::shared_ptr<const Reusable> g_last; // guarded by g_last_mutex

std::bitset<256> white_space_bytes() noexcept {
    std::bitset<256> bytes;
    for (std::size_t c = 0; c < bytes.size(); ++c) {
        bytes[c] = is_space(static_cast<char>(c));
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

Load load_file() noexcept {
    LoadNotes notes;
    dictionary *loaded = load_ini(kGuidMapPath, &notes);
    Load load;
    if (loaded != nullptr) {
        try {
            load.entries.reset(loaded, FreeDictionary());
        } catch (const std::bad_alloc &) {
            // reset has released the dictionary: the load fails like any other
        }
    }
    if (load.entries == nullptr) {
        std::fprintf(stderr, "Couldn't open or parse config file %s!\n", kGuidMapPath);
    }
    load.quiet = notes.syntax_errors == 0;
    return load;
}

std::shared_ptr<const dictionary> reuse(const Source &source) noexcept {
    std::shared_ptr<const Reusable> last;
    {
        std::lock_guard lock(g_last_mutex);
        last = g_last;
    }
    return last != nullptr && last->source == source ? last->entries : nullptr;
}

// Keeps the load for reuse when it was made from the bytes of before:
// loaded quietly, and the file still the same after the load. Otherwise
// forgets the last load, which no longer matches the file.
void remember(Snapshot &before, const Load &load) noexcept {
    std::shared_ptr<const Reusable> next;
    if (load.entries != nullptr && load.quiet) {
        const std::optional<Snapshot> after = snapshot_or_none();
        if (after && after->source == before.source && after->version == before.version) {
            try {
                next = std::make_shared<const Reusable>(
                    Reusable{std::move(before.source), load.entries});
            } catch (const std::bad_alloc &) {
                // Not kept: the next call loads the file again.
            }
        }
    }
    std::lock_guard lock(g_last_mutex);
    g_last.swap(next); // the forgotten load is released after the lock
}

} // namespace

std::shared_ptr<const dictionary> load_map_file() noexcept {
    std::optional<Snapshot> before = snapshot_or_none();
    if (before) {
        if (std::shared_ptr<const dictionary> reused = reuse(before->source)) {
            return reused;
        }
    }
    Load load = load_file();
    if (before) {
        remember(*before, load);
    }
    return std::move(load.entries);
}

} // namespace tbx::config
