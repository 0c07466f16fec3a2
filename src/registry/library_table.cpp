// Opening protocol libraries through the dynamic loader and keeping their
// records. The search and the append are separate critical sections: the
// library is opened and resolved with libDatabaseLock free. Each record
// counts its holders, so that an unload never closes a library while one of
// its entry points runs: the last holder closes it instead.
#include "library_table.h"

#include "registry_state.h"

#include "util/semaphore_guard.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tbx::registry {
namespace {

// A record with what the table keeps beside it. The record comes first, so
// a record's address is its entry's.
struct TableEntry {
    LibraryRecord record;
    // Holders of the record (LibraryUse), and kUnloaded once it has left
    // the table: changed by holders without the lock.
    uint32_t uses;
};
constexpr uint32_t kUnloaded = 1u << 31;

std::atomic_ref<uint32_t> uses_of(LibraryRecord *record) noexcept {
    return std::atomic_ref(reinterpret_cast<TableEntry *>(record)->uses);
}

// Undoes a record that is not (or no longer) linked: closes its library and
// frees its path and itself.
struct UnlinkedRecordDeleter {
    void operator()(LibraryRecord *record) const noexcept {
        if (record->dlHandle != nullptr) {
            dlclose(record->dlHandle);
        }
        std::free(record->path);
        std::free(record);
    }
};
using UnlinkedRecord = std::unique_ptr<LibraryRecord, UnlinkedRecordDeleter>;

// The caller holds libDatabaseLock.
LibraryRecord *find_by_path(const char *path) noexcept {
    for (LibraryRecord *record = libDatabase; record != nullptr; record = record->next) {
        if (std::strcmp(record->path, path) == 0) {
            return record;
        }
    }
    return nullptr;
}

// Resolves name (when given) into entry; false, with the message, when the
// library does not export it.
template <typename Entry>
bool resolve(const LibraryRecord &record, const char *name, Entry &entry) noexcept {
    if (name == nullptr) {
        return true;
    }
    void *symbol = dlsym(record.dlHandle, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "Couldn't locate entry point %s in shared lib %s\n", name,
                     record.path);
        return false;
    }
    entry = reinterpret_cast<Entry>(symbol);
    return true;
}

UnlinkedRecord open_library(const char *path, const EntryPointNames &names) noexcept {
    UnlinkedRecord record(static_cast<LibraryRecord *>(std::calloc(1, sizeof(TableEntry))));
    // Copied through malloc rather than strdup, whose copy sanitizer
    // runtimes make outside the allocator that tests make fail.
    if (record != nullptr) {
        const std::size_t size = std::strlen(path) + 1;
        record->path = static_cast<char *>(std::malloc(size));
        if (record->path != nullptr) {
            std::memcpy(record->path, path, size);
        }
    }
    if (record == nullptr || record->path == nullptr) {
        std::fprintf(stderr, "Couldn't allocate memory for entry structure!\n");
        return nullptr;
    }
    record->dlHandle = dlopen(path, RTLD_LAZY);
    if (record->dlHandle == nullptr) {
        std::fprintf(stderr, "Couldn't open shared lib %s\n", path);
        return nullptr;
    }
    if (!resolve(*record, names.init, record->init) ||
        !resolve(*record, names.clean, record->clean) ||
        !resolve(*record, names.refresh, record->refresh) ||
        !resolve(*record, names.cmd, record->cmd)) {
        return nullptr;
    }
    return record;
}

// The caller holds libDatabaseLock.
void append(LibraryRecord *record) noexcept {
    LibraryRecord *last = libDatabase;
    while (last != nullptr && last->next != nullptr) {
        last = last->next;
    }
    record->prev = last;
    record->next = nullptr;
    if (last == nullptr) {
        libDatabase = record;
    } else {
        last->next = record;
    }
}

// The caller holds libDatabaseLock.
void unlink(LibraryRecord *record) noexcept {
    if (record->prev == nullptr) {
        libDatabase = record->next;
    } else {
        record->prev->next = record->next;
    }
    if (record->next != nullptr) {
        record->next->prev = record->prev;
    }
}

} // namespace

LibraryUse &LibraryUse::operator=(LibraryUse &&other) noexcept {
    if (this != &other) {
        reset();
        record_ = std::exchange(other.record_, nullptr);
    }
    return *this;
}

void LibraryUse::reset() noexcept {
    if (record_ == nullptr) {
        return;
    }
    // The unload's changes happen before the close of its last holder.
    if (uses_of(record_).fetch_sub(1, std::memory_order_acq_rel) == (kUnloaded | 1)) {
        UnlinkedRecordDeleter{}(record_);
    }
    record_ = nullptr;
}

int32_t load_library(const char *path, const EntryPointNames &names, LibraryUse &use) noexcept {
    if (path == nullptr || names.init == nullptr) {
        return -1;
    }
    // The first pass looks for the path; when it is not loaded, the library
    // is opened with the lock free and the second pass appends it, unless
    // another thread loaded the same path meanwhile: then that record stands
    // and ours is closed again, after the lock is given back.
    UnlinkedRecord opened;
    for (;;) {
        SemaphoreGuard lock(&libDatabaseLock);
        if (!lock.held()) {
            return -1;
        }
        // A use counted under the lock, while the record is in the table.
        if (LibraryRecord *existing = find_by_path(path)) {
            uses_of(existing).fetch_add(1, std::memory_order_relaxed);
            use = LibraryUse(existing);
            return 0;
        }
        if (opened != nullptr) {
            uses_of(opened.get()).store(1, std::memory_order_relaxed);
            use = LibraryUse(opened.get());
            append(opened.release());
            return 0;
        }
        lock.release();
        opened = open_library(path, names);
        if (opened == nullptr) {
            return -1;
        }
    }
}

uint32_t unload_library(const char *path, const LibraryRecord *record) noexcept {
    SemaphoreGuard lock(&libDatabaseLock);
    if (!lock.held()) {
        return 0;
    }
    LibraryRecord *match = libDatabase;
    while (match != nullptr && match != record &&
           (path == nullptr || std::strcmp(match->path, path) != 0)) {
        match = match->next;
    }
    if (match == nullptr) {
        return 0;
    }
    if (match->clean != nullptr) {
        match->clean();
    }
    unlink(match);
    if (uses_of(match).fetch_or(kUnloaded, std::memory_order_acq_rel) == 0) {
        UnlinkedRecordDeleter{}(match);
    }
    return 1;
}

void clean_every_library() noexcept {
    for (const LibraryRecord *record = libDatabase; record != nullptr; record = record->next) {
        if (record->clean != nullptr) {
            record->clean();
        }
    }
}

} // namespace tbx::registry
