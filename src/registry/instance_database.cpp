// Registration, hand-out, reference counting, release and destruction of
// protocol instance records. Each record lives in an entry that also links
// it among the records of its GUID, of its instance and of its owner group,
// each found through an index, so that no operation walks the whole list.
// Cleanup callbacks run with handleDatabaseLock held; a release function is
// the one call made without it. Removed entries are freed, and the
// libraries they pinned let go, only once the lock is given back.
#include "instance_database.h"

#include "hash_index.h"
#include "library_table.h"
#include "load_gate.h"
#include "os/semaphore_guard.h"
#include "registry_state.h"
#include "util/malloc_ptr.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace tbx::registry {
namespace {

struct Entry;

// An entry's place among the entries of one key, in list order.
struct Links {
    Entry *next;
    Entry *previous;
};
struct Ends {
    Entry *first;
    Entry *last;
};

// The record comes first, so a record's address is its entry's.
struct Entry {
    ProtocolInstanceRecord record;
    Entry *previous; // in handleDatabase
    Links of_guid;
    Links of_instance;
    Links of_group;
    LibraryPin code; // the library of the release function
    LibraryPin data; // the library of the instance, when another one
};

Entry &entry_of(ProtocolInstanceRecord &record) noexcept {
    return *reinterpret_cast<Entry *>(&record);
}

// Guarded by handleDatabaseLock.
GuidIndex<Ends> g_by_guid;
HashIndex<const void *, Ends> g_by_instance;
HashIndex<ProtocolReleaseFunction, Ends> g_by_group;
// The last record of handleDatabase, where registration appends.
ProtocolInstanceRecord *g_last_record = nullptr;

// Whether this thread holds handleDatabaseLock, and whether the fork
// handler took it.
thread_local bool t_database_held = false;
bool g_fork_took_database = false;

// handleDatabaseLock for a scope.
class DatabaseLock : public os::MarkedSemaphoreGuard {
  public:
    DatabaseLock() noexcept : os::MarkedSemaphoreGuard(&handleDatabaseLock, t_database_held) {}
};

// Entries taken out of every list, freed when this goes, after the lock.
class Removed {
  public:
    Removed() noexcept = default;
    ~Removed() {
        while (first_ != nullptr) {
            Entry *entry = first_;
            first_ = reinterpret_cast<Entry *>(entry->record.next);
            entry->~Entry(); // may close a library that was unloaded
            std::free(entry);
        }
    }
    Removed(const Removed &) = delete;
    Removed &operator=(const Removed &) = delete;

    void add(Entry &entry) noexcept {
        entry.record.next = reinterpret_cast<ProtocolInstanceRecord *>(first_);
        first_ = &entry;
    }

  private:
    Entry *first_ = nullptr;
};

template <Links Entry::*kLinks> void chain_append(Ends &ends, Entry &entry) noexcept {
    entry.*kLinks = Links{nullptr, ends.last};
    if (ends.last == nullptr) {
        ends.first = &entry;
    } else {
        (ends.last->*kLinks).next = &entry;
    }
    ends.last = &entry;
}

// Takes entry out of its chain and the chain out of index when it is empty.
template <Links Entry::*kLinks, typename Index, typename Key>
void chain_leave(Index &index, const Key &key, Entry &entry) noexcept {
    Ends &ends = *index.find(key);
    const Links links = entry.*kLinks;
    if (links.previous == nullptr) {
        ends.first = links.next;
    } else {
        (links.previous->*kLinks).next = links.next;
    }
    if (links.next == nullptr) {
        ends.last = links.previous;
    } else {
        (links.next->*kLinks).previous = links.previous;
    }
    if (ends.first == nullptr) {
        index.erase(key);
    }
}

// Appends a new entry to the list and the indexes. Throws std::bad_alloc
// with nothing changed. The caller holds the lock.
void append(Entry &entry) {
    const ProtocolInstanceRecord &record = entry.record;
    Ends *of_guid = nullptr;
    Ends *of_instance = nullptr;
    try {
        of_guid = &g_by_guid.find_or_add(record.guid);
        of_instance = &g_by_instance.find_or_add(record.instance);
        Ends &of_group = g_by_group.find_or_add(record.releaseFunction);
        chain_append<&Entry::of_group>(of_group, entry);
    } catch (const std::bad_alloc &) {
        // A key added for this entry alone goes again.
        if (of_guid != nullptr && of_guid->first == nullptr) {
            g_by_guid.erase(record.guid);
        }
        if (of_instance != nullptr && of_instance->first == nullptr) {
            g_by_instance.erase(record.instance);
        }
        throw;
    }
    chain_append<&Entry::of_guid>(*of_guid, entry);
    chain_append<&Entry::of_instance>(*of_instance, entry);
    entry.previous = g_last_record == nullptr ? nullptr : &entry_of(*g_last_record);
    if (g_last_record == nullptr) {
        handleDatabase = &entry.record;
    } else {
        g_last_record->next = &entry.record;
    }
    g_last_record = &entry.record;
}

// Takes entry out of the list and the indexes into removed. The caller
// holds the lock.
void remove(Entry &entry, Removed &removed) noexcept {
    ProtocolInstanceRecord &record = entry.record;
    Entry *following = reinterpret_cast<Entry *>(record.next);
    if (entry.previous == nullptr) {
        handleDatabase = record.next;
    } else {
        entry.previous->record.next = record.next;
    }
    if (following == nullptr) {
        g_last_record = entry.previous == nullptr ? nullptr : &entry.previous->record;
    } else {
        following->previous = entry.previous;
    }
    chain_leave<&Entry::of_guid>(g_by_guid, record.guid, entry);
    chain_leave<&Entry::of_instance>(g_by_instance, record.instance, entry);
    chain_leave<&Entry::of_group>(g_by_group, record.releaseFunction, entry);
    removed.add(entry);
}

// The first entry of a key's chain, or null. The caller holds the lock.
template <typename Index, typename Key> Entry *first_of(Index &index, const Key &key) noexcept {
    const Ends *ends = index.find(key);
    return ends != nullptr ? ends->first : nullptr;
}

// The caller holds the lock.
bool group_referenced(ProtocolReleaseFunction group) noexcept {
    for (const Entry *entry = first_of(g_by_group, group); entry != nullptr;
         entry = entry->of_group.next) {
        if (entry->record.refCount != 0) {
            return true;
        }
    }
    return false;
}

// Calls visit(entry) for every entry of guid, in list order. The caller
// holds the lock.
template <typename Visit> void for_each_of_guid(const GUID &guid, Visit &&visit) noexcept {
    for (Entry *entry = first_of(g_by_guid, guid); entry != nullptr; entry = entry->of_guid.next) {
        visit(*entry);
    }
}

// The entries that an array for a hand-out first has room for, allocated
// with the lock free: a protocol has a few instances.
constexpr uint32_t kFewEntries = 4;

// Fills a malloc'd array with make_item(record) of every record of guid and
// raises each record's count after its entry is made. The array is
// allocated with the lock free, once more when the first has too little
// room.
template <typename Item, typename MakeItem>
DatabaseOutcome collect(const GUID &guid, uint32_t &count, Item *&items,
                        MakeItem &&make_item) noexcept {
    uint32_t room = kFewEntries;
    util::MallocPtr<Item> array(static_cast<Item *>(std::malloc(sizeof(Item) * room)));
    for (;;) {
        DatabaseLock lock;
        if (!lock.held()) {
            return DatabaseOutcome::kLockFailed;
        }
        if (handleDatabase == nullptr) {
            return DatabaseOutcome::kEmpty;
        }
        uint32_t matches = 0;
        for_each_of_guid(guid, [&matches](const Entry &) { ++matches; });
        if (matches == 0) {
            return DatabaseOutcome::kNoMatch;
        }
        if (array == nullptr) {
            return DatabaseOutcome::kOutOfMemory;
        }
        if (matches <= room) {
            uint32_t next = 0;
            for_each_of_guid(guid, [&](Entry &entry) {
                array.get()[next++] = make_item(entry.record);
                ++entry.record.refCount;
            });
            count = matches;
            items = array.release();
            return DatabaseOutcome::kDone;
        }
        lock.release();
        room = matches;
        array.reset(static_cast<Item *>(std::malloc(sizeof(Item) * room)));
    }
}

// Runs act(first entry of instance) under the lock.
template <typename Act> DatabaseOutcome with_first_entry(void *instance, Act &&act) noexcept {
    DatabaseLock lock;
    if (!lock.held()) {
        return DatabaseOutcome::kLockFailed;
    }
    if (handleDatabase == nullptr) {
        return DatabaseOutcome::kEmpty;
    }
    Entry *entry = first_of(g_by_instance, instance);
    if (entry == nullptr) {
        return DatabaseOutcome::kNoMatch;
    }
    act(*entry);
    return DatabaseOutcome::kDone;
}

} // namespace

DatabaseOutcome InstanceDatabase::add(const GUID &guid, void *instance,
                                      ProtocolReleaseFunction releaseFunction,
                                      ProtocolInstanceRecord **record) noexcept {
    // The pins are taken before the lock: the table's lock comes first.
    LibraryPin code = pin_library_at(reinterpret_cast<const void *>(releaseFunction));
    LibraryPin data = pin_library_at(instance);
    if (data && code && data.get() == code.get()) {
        data.reset();
    }
    Removed unused; // frees the entry when it cannot be linked, after the lock
    {
        DatabaseLock lock;
        if (!lock.held()) {
            return DatabaseOutcome::kLockFailed;
        }
        void *memory = std::malloc(sizeof(Entry));
        if (memory == nullptr) {
            return DatabaseOutcome::kOutOfMemory;
        }
        auto *added = new (memory) Entry{{guid, instance, 0, releaseFunction, nullptr, nullptr},
                                         nullptr,
                                         {},
                                         {},
                                         {},
                                         std::move(code),
                                         std::move(data)};
        try {
            append(*added);
        } catch (const std::bad_alloc &) {
            added->record.next = nullptr;
            unused.add(*added);
            return DatabaseOutcome::kOutOfMemory;
        }
        if (record != nullptr) {
            *record = &added->record;
        }
    }
    LoadGate::registered(guid);
    return DatabaseOutcome::kDone;
}

DatabaseOutcome InstanceDatabase::copy_records(const GUID &guid, uint32_t &count,
                                               ProtocolInstanceRecord *&copies) noexcept {
    return collect(guid, count, copies, [](const ProtocolInstanceRecord &record) {
        ProtocolInstanceRecord copy = record;
        copy.next = nullptr;
        return copy;
    });
}

DatabaseOutcome InstanceDatabase::hand_out(const GUID &guid, uint32_t &count,
                                           void **&instances) noexcept {
    return collect(guid, count, instances,
                   [](const ProtocolInstanceRecord &record) { return record.instance; });
}

DatabaseOutcome InstanceDatabase::increment_ref_count(void *instance) noexcept {
    return with_first_entry(instance, [](Entry &entry) { ++entry.record.refCount; });
}

DatabaseOutcome InstanceDatabase::ref_count(void *instance, uint32_t &count) noexcept {
    return with_first_entry(instance,
                            [&count](const Entry &entry) { count = entry.record.refCount; });
}

DatabaseOutcome InstanceDatabase::release(void *instance) noexcept {
    ProtocolReleaseFunction group = nullptr;
    bool group_released = false;
    // Keeps the release function's library mapped while it runs, whatever
    // destroys the group's records meanwhile.
    LibraryPin running;
    const DatabaseOutcome found = with_first_entry(instance, [&](Entry &entry) {
        // No floor: releasing an unreferenced instance wraps its count.
        if (--entry.record.refCount == 0) {
            group = entry.record.releaseFunction;
            group_released = !group_referenced(group);
            if (group_released) {
                running = entry.code.share();
            }
        }
    });
    if (found != DatabaseOutcome::kDone || !group_released) {
        return found;
    }
    if (group != nullptr) {
        group();
    }
    Removed removed;
    DatabaseLock lock;
    if (!lock.held()) {
        return DatabaseOutcome::kLockFailed;
    }
    // A record of the group that gained a reference meanwhile stays.
    for (Entry *entry = first_of(g_by_group, group); entry != nullptr;) {
        Entry *next = entry->of_group.next;
        if (entry->record.refCount == 0) {
            remove(*entry, removed);
        }
        entry = next;
    }
    return DatabaseOutcome::kDone;
}

DatabaseOutcome InstanceDatabase::destroy(void *instance) noexcept {
    Removed removed;
    return with_first_entry(instance, [&removed](Entry &destroyed) {
        if (destroyed.record.cleanupCallback != nullptr) {
            destroyed.record.cleanupCallback(destroyed.record.instance);
        }
        const ProtocolReleaseFunction group = destroyed.record.releaseFunction;
        remove(destroyed, removed);
        if (group_referenced(group)) {
            return;
        }
        for (Entry *entry = first_of(g_by_group, group); entry != nullptr;) {
            Entry *next = entry->of_group.next;
            if (entry->record.cleanupCallback != nullptr) {
                entry->record.cleanupCallback(entry->record.instance);
            }
            remove(*entry, removed);
            entry = next;
        }
    });
}

DatabaseOutcome InstanceDatabase::set_cleanup_callback(void *instance,
                                                       ProtocolCleanupCallback callback) noexcept {
    return with_first_entry(instance,
                            [callback](Entry &entry) { entry.record.cleanupCallback = callback; });
}

DatabaseOutcome InstanceDatabase::check_empty() noexcept {
    DatabaseLock lock;
    if (!lock.held()) {
        return DatabaseOutcome::kLockFailed;
    }
    return handleDatabase == nullptr ? DatabaseOutcome::kEmpty : DatabaseOutcome::kDone;
}

void InstanceDatabase::prepare_for_fork() noexcept {
    g_fork_took_database = !t_database_held && registry_initialised() &&
                           os::wait_semaphore(&handleDatabaseLock) == os::Wait::kTaken;
}

void InstanceDatabase::resume_after_fork() noexcept {
    if (g_fork_took_database) {
        g_fork_took_database = false;
        (void)os::post_semaphore(&handleDatabaseLock);
    }
}

} // namespace tbx::registry
