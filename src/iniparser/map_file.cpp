// Loading the GUID map file, and reusing the last load. The file's bytes
// are read whole once per call, and the load is parsed from those very
// bytes, never from a second read. A load depends only on the bytes and on
// which bytes the locale takes for white space: while both are as they were
// for the last load, and that load wrote no message, loading again would
// build an equal dictionary and write nothing, so the last one is handed
// out instead. No stat field ever stands in for the bytes, so a file
// rewritten in place within one timestamp tick is never mistaken for the
// file it was. Reading costs a small part of a load.
#include "map_file.h"

#include "ini_loader.h"
#include "lines/text_trim.h"
#include "os/files.h"
#include "util/unique_fd.h"

#include <bitset>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace tbx::iniparser {
namespace {

// A larger file is loaded every time rather than kept twice in memory.
constexpr off_t kLargestReusedFile = 1 << 20;

// What a load of the file depends on.
struct Source {
    std::string bytes;
    std::bitset<256> white_space; // the bytes the C library's isspace accepts now

    bool operator==(const Source &) const = default;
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
        bytes[c] = lines::is_space(static_cast<char>(c));
    }
    return bytes;
}

// The file's bytes now, or nullopt when they cannot be had (the file is
// then loaded by path as always: the reader tells what is wrong with it).
// Only a regular file is read here: a FIFO or a device is opened without
// waiting and left unread, since reading it takes what another reader would
// get. Throws std::bad_alloc.
std::optional<Source> read_source() {
    const util::UniqueFd file(os::open(kGuidMapPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat status {};
    if (!file || os::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size >= kLargestReusedFile) {
        return std::nullopt;
    }
    Source source{std::string(), white_space_bytes()};
    // Room for one byte more than the file holds: a read of a regular file
    // that fills less than asked has met its end.
    std::string &bytes = source.bytes;
    bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
    std::size_t length = 0;
    for (;;) {
        const ssize_t got = os::read(file.get(), bytes.data() + length, bytes.size() - length);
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
        if (bytes.size() >= kLargestReusedFile) {
            return std::nullopt; // it grew past what is kept
        }
        bytes.resize(bytes.size() * 2); // it grew since fstat
    }
    bytes.resize(length);
    return source;
}

std::optional<Source> source_or_none() noexcept {
    try {
        return read_source();
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
}

// The load of source's bytes, or of the file by path without them.
Load load_file(const Source *source) noexcept {
    LoadNotes notes;
    dictionary *loaded = source != nullptr ? load_ini_text(kGuidMapPath, source->bytes, &notes)
                                           : load_ini(kGuidMapPath, &notes);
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

// Keeps a quiet load of source for reuse; otherwise forgets the last load,
// which no longer matches the file.
void remember(Source *source, const Load &load) noexcept {
    std::shared_ptr<const Reusable> next;
    if (source != nullptr && load.entries != nullptr && load.quiet) {
        try {
            next = std::make_shared<const Reusable>(Reusable{std::move(*source), load.entries});
        } catch (const std::bad_alloc &) {
            // Not kept: the next call loads the file again.
        }
    }
    std::lock_guard lock(g_last_mutex);
    g_last.swap(next); // the forgotten load is released after the lock
}

} // namespace

std::shared_ptr<const dictionary> load_map_file() noexcept {
    std::optional<Source> source = source_or_none();
    if (source) {
        if (std::shared_ptr<const dictionary> reused = reuse(*source)) {
            return reused;
        }
    }
    Source *read = source ? &*source : nullptr;
    Load load = load_file(read);
    remember(read, load);
    return std::move(load.entries);
}

} // namespace tbx::iniparser
