// Opening protocol libraries through the dynamic loader, keeping their
// records, and closing each when nothing of it can run any more. The search
// and the append are separate critical sections: the library is opened and
// resolved with libDatabaseLock free. A thread that holds libDatabaseLock
// (while CLEAN runs) may come back into the table without waiting for it.
#include "library_table.h"

#include "os/semaphores.h"
#include "registry_state.h"
#include "util/debug_log.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace tbx::registry {

// A record with what the table keeps beside it. The record comes first, so
// a record's address is its entry's.
struct TableEntry {
    LibraryRecord record;
    const link_map *object; // the loader's object of the library
    // Guarded by g_pins_mutex (unloaded is also written under the table's
    // lock, so either lock lets it be read).
    uint32_t pins;
    bool unloaded; // taken out of the table
    TableEntry *next_resident;
    TableEntry *previous_resident;
    // Guarded by libDatabaseLock.
    uint32_t running;   // INIT or REFRESH entry points running now
    bool clean_pending; // an unload left CLEAN to the last of them
    bool cleaning;      // CLEAN runs now
};

namespace {

// Guards every entry's pins and the list of open libraries; taken last and
// never held across a call out of the registry.
std::mutex g_pins_mutex;
TableEntry *g_residents = nullptr; // every open library, in the table or not
// The entry points running now; guarded by libDatabaseLock.
EntryPointRun *g_runs = nullptr;
// How deep this thread holds libDatabaseLock: above 0 inside CLEAN (and
// inside dlopen or dlclose made with the lock held).
thread_local int t_table_depth = 0;
// Whether the fork handler took libDatabaseLock.
bool g_fork_took_table = false;

TableEntry *entry_of(LibraryRecord *record) noexcept {
    return reinterpret_cast<TableEntry *>(record);
}

// libDatabaseLock for a scope, taken only when this thread does not hold it
// already.
class TableLock {
  public:
    TableLock() noexcept
        : held_(t_table_depth > 0 || (registry_initialised() &&
                                      os::wait_semaphore(&libDatabaseLock) == os::Wait::kTaken)) {
        if (held_) {
            ++t_table_depth;
        }
    }
    ~TableLock() { release(); }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;

    [[nodiscard]] bool held() const noexcept { return held_; }

    void release() noexcept {
        if (held_ && --t_table_depth == 0) {
            (void)os::post_semaphore(&libDatabaseLock);
        }
        held_ = false;
    }

  private:
    bool held_;
};

// Closes the library of an entry that is in no list and frees the entry.
void close_entry(TableEntry *entry) noexcept {
    if (entry->record.dlHandle != nullptr) {
        dlclose(entry->record.dlHandle);
    }
    std::free(entry->record.path);
    std::free(entry);
}

// Takes node out of the doubly linked list that head begins.
template <typename Node, Node *Node::*kNext, Node *Node::*kPrevious>
void unlink_node(Node *&head, Node &node) noexcept {
    if (node.*kPrevious == nullptr) {
        head = node.*kNext;
    } else {
        (node.*kPrevious)->*kNext = node.*kNext;
    }
    if (node.*kNext != nullptr) {
        (node.*kNext)->*kPrevious = node.*kPrevious;
    }
}

// The caller holds g_pins_mutex.
void add_resident(TableEntry *entry) noexcept {
    entry->next_resident = g_residents;
    entry->previous_resident = nullptr;
    if (g_residents != nullptr) {
        g_residents->previous_resident = entry;
    }
    g_residents = entry;
}

// The caller holds g_pins_mutex.
void remove_resident(TableEntry *entry) noexcept {
    unlink_node<TableEntry, &TableEntry::next_resident, &TableEntry::previous_resident>(g_residents,
                                                                                        *entry);
}

// Gives one pin back; the last pin of a library out of the table closes it,
// saying so unless the unload itself let go of it.
void unpin(TableEntry *entry, bool by_unload = false) noexcept {
    bool last = false;
    {
        std::lock_guard lock(g_pins_mutex);
        last = --entry->pins == 0 && entry->unloaded;
        if (last) {
            remove_resident(entry);
        }
    }
    if (last) {
        if (!by_unload) {
            TBX_LOG(log::kError, "unloadLibrary",
                    "closing %s, unloaded while it was still in use\n", entry->record.path);
        }
        close_entry(entry);
    }
}

// Undoes a record that was never linked: closes its library, frees it.
struct UnlinkedRecordDeleter {
    void operator()(TableEntry *entry) const noexcept { close_entry(entry); }
};
using UnlinkedRecord = std::unique_ptr<TableEntry, UnlinkedRecordDeleter>;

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
    UnlinkedRecord entry(static_cast<TableEntry *>(std::calloc(1, sizeof(TableEntry))));
    LibraryRecord *record = entry != nullptr ? &entry->record : nullptr;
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
    link_map *object = nullptr;
    if (dlinfo(record->dlHandle, RTLD_DI_LINKMAP, &object) == 0) {
        entry->object = object;
    }
    return entry;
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
    unlink_node<LibraryRecord, &LibraryRecord::next, &LibraryRecord::prev>(libDatabase, *record);
}

// Runs the entry's CLEAN; the caller holds libDatabaseLock and a pin.
void run_clean(TableEntry &entry) noexcept {
    if (entry.record.clean != nullptr) {
        entry.cleaning = true;
        entry.record.clean();
        entry.cleaning = false;
    }
}

} // namespace

LibraryPin pin_entry(TableEntry *entry) noexcept {
    std::lock_guard lock(g_pins_mutex);
    ++entry->pins;
    return LibraryPin(entry);
}

LibraryPin &LibraryPin::operator=(LibraryPin &&other) noexcept {
    if (this != &other) {
        reset();
        entry_ = std::exchange(other.entry_, nullptr);
    }
    return *this;
}

LibraryRecord *LibraryPin::get() const noexcept {
    return entry_ != nullptr ? &entry_->record : nullptr;
}

LibraryPin LibraryPin::share() const noexcept {
    return entry_ != nullptr ? pin_entry(entry_) : LibraryPin();
}

void LibraryPin::reset() noexcept {
    if (TableEntry *entry = std::exchange(entry_, nullptr)) {
        unpin(entry);
    }
}

int32_t load_library(const char *path, const EntryPointNames &names, LibraryPin &pin) noexcept {
    if (path == nullptr || names.init == nullptr) {
        return -1;
    }
    // The first pass looks for the path; when it is not loaded, the library
    // is opened with the lock free and the second pass appends it, unless
    // another thread loaded the same path meanwhile: then that record stands
    // and ours is closed again, after the lock is given back.
    UnlinkedRecord opened;
    for (;;) {
        TableLock lock;
        if (!lock.held()) {
            return -1;
        }
        if (LibraryRecord *existing = find_by_path(path)) {
            pin = pin_entry(entry_of(existing));
            return 0;
        }
        if (opened != nullptr) {
            {
                std::lock_guard pins(g_pins_mutex);
                add_resident(opened.get());
            }
            pin = pin_entry(opened.get());
            append(&opened.release()->record);
            return 0;
        }
        lock.release();
        opened = open_library(path, names);
        if (opened == nullptr) {
            return -1;
        }
    }
}

LibraryPin pin_library_at(const void *address) noexcept {
    Dl_info info{};
    link_map *object = nullptr;
    if (address == nullptr ||
        dladdr1(address, &info, reinterpret_cast<void **>(&object), RTLD_DL_LINKMAP) == 0 ||
        object == nullptr) {
        return {};
    }
    std::lock_guard lock(g_pins_mutex);
    for (TableEntry *entry = g_residents; entry != nullptr; entry = entry->next_resident) {
        if (entry->object == object) {
            ++entry->pins;
            return LibraryPin(entry);
        }
    }
    return {};
}

bool EntryPointRun::begin(const LibraryPin &pin) noexcept {
    TableLock lock;
    TableEntry *entry = entry_of(pin.get());
    if (!lock.held() || entry->unloaded) {
        return false;
    }
    ++entry->running;
    entry_ = entry;
    owner_ = pthread_self();
    next_ = g_runs;
    previous_ = nullptr;
    if (g_runs != nullptr) {
        g_runs->previous_ = this;
    }
    g_runs = this;
    return true;
}

TableEntry *EntryPointRun::leave_runs() noexcept {
    unlink_node<EntryPointRun, &EntryPointRun::next_, &EntryPointRun::previous_>(g_runs, *this);
    return std::exchange(entry_, nullptr);
}

EntryPointRun::~EntryPointRun() {
    end();
}

void EntryPointRun::end() noexcept {
    if (entry_ == nullptr) {
        return;
    }
    // Without the lock (the registry was torn down meanwhile, so no other
    // thread uses the table) the run still leaves the list, and no CLEAN
    // runs.
    TableLock lock;
    TableEntry *entry = leave_runs();
    if (--entry->running == 0 && entry->clean_pending && lock.held()) {
        entry->clean_pending = false;
        run_clean(*entry);
    }
}

// The unload's own pin of the library it takes out, given back after the
// lock: when it is the last, the library closes at the end of the unload.
struct UnloadPin {
    TableEntry *entry = nullptr;
    ~UnloadPin() {
        if (entry != nullptr) {
            unpin(entry, true);
        }
    }
};

uint32_t unload_library(const char *path, const LibraryRecord *record) noexcept {
    UnloadPin kept;
    TableLock lock;
    if (!lock.held()) {
        return 0;
    }
    LibraryRecord *match = libDatabase;
    while (match != nullptr && match != record &&
           (path == nullptr || std::strcmp(match->path, path) != 0)) {
        match = match->next;
    }
    // A CLEAN that unloads its own library has it unloaded already.
    if (match == nullptr || entry_of(match)->cleaning) {
        return 0;
    }
    TableEntry *entry = entry_of(match);
    {
        std::lock_guard pins(g_pins_mutex);
        ++entry->pins;
    }
    kept.entry = entry;
    if (entry->running == 0) {
        run_clean(*entry);
    } else {
        entry->clean_pending = true;
    }
    unlink(match);
    std::lock_guard pins(g_pins_mutex);
    entry->unloaded = true;
    return 1;
}

void clean_every_library() noexcept {
    for (const LibraryRecord *record = libDatabase; record != nullptr; record = record->next) {
        if (record->clean != nullptr) {
            record->clean();
        }
    }
}

bool cleaning_in_this_thread() noexcept {
    return t_table_depth > 0;
}

void prepare_table_for_fork() noexcept {
    g_fork_took_table = t_table_depth == 0 && registry_initialised() &&
                        os::wait_semaphore(&libDatabaseLock) == os::Wait::kTaken;
}

void prepare_pins_for_fork() noexcept {
    g_pins_mutex.lock();
}

void resume_table_in_parent() noexcept {
    g_pins_mutex.unlock();
    if (std::exchange(g_fork_took_table, false)) {
        (void)os::post_semaphore(&libDatabaseLock);
    }
}

int resume_table_in_child() noexcept {
    g_pins_mutex.unlock();
    int dropped = 0;
    for (EntryPointRun *run = g_runs; run != nullptr;) {
        EntryPointRun *next = run->next_;
        if (!pthread_equal(run->owner_, pthread_self())) {
            TableEntry *entry = run->leave_runs();
            if (--entry->running == 0) {
                entry->clean_pending = false;
            }
            ++dropped;
        }
        run = next;
    }
    if (std::exchange(g_fork_took_table, false)) {
        (void)os::post_semaphore(&libDatabaseLock);
    }
    return dropped;
}

} // namespace tbx::registry
