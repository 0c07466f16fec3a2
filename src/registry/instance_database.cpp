// Registration, hand-out, reference counting, release and destruction of
// protocol instance records. Each record lives in an entry that also links
// it among the records of its GUID, found through an index by GUID, so a
// hand-out visits only those. Cleanup callbacks run with handleDatabaseLock
// held; a release function is the one call made without it.
#include "instance_database.h"

#include "guid_index.h"
#include "util/malloc_ptr.h"
#include "util/semaphore_guard.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace tbx::registry {
namespace {

// The record comes first, so a record's address is its entry's.
struct Entry {
    ProtocolInstanceRecord record;
    Entry *next_of_guid;     // the following entry of the same GUID, in list order
    Entry *previous_of_guid; // the preceding one
    const LoadScope *load;   // the load in progress that registered it, or null
};

Entry &entry_of(ProtocolInstanceRecord &record) noexcept {
    return *reinterpret_cast<Entry *>(&record);
}

struct GuidEntries {
    Entry *first;
    Entry *last;
};

// The entries of each GUID that has any; guarded by handleDatabaseLock.
GuidIndex<GuidEntries> g_by_guid;
// The last record of handleDatabase, where registration appends.
ProtocolInstanceRecord *g_last_record = nullptr;

// The innermost load in progress in this thread.
thread_local LoadScope *t_load = nullptr;

// Appends a new entry to the list and the index. Throws std::bad_alloc with
// nothing changed. The caller holds the lock.
void append(Entry &entry) {
    GuidEntries &entries = g_by_guid.find_or_add(entry.record.guid);
    if (entries.first == nullptr) {
        entries.first = &entry;
    } else {
        entry.previous_of_guid = entries.last;
        entries.last->next_of_guid = &entry;
    }
    entries.last = &entry;
    if (g_last_record == nullptr) {
        handleDatabase = &entry.record;
    } else {
        g_last_record->next = &entry.record;
    }
    g_last_record = &entry.record;
}

// Unlinks entry from the index; the caller unlinks it from the list and
// holds the lock.
void leave_index(Entry &entry) noexcept {
    GuidEntries &entries = *g_by_guid.find(entry.record.guid);
    if (entry.previous_of_guid == nullptr) {
        entries.first = entry.next_of_guid;
    } else {
        entry.previous_of_guid->next_of_guid = entry.next_of_guid;
    }
    if (entry.next_of_guid == nullptr) {
        entries.last = entry.previous_of_guid;
    } else {
        entry.next_of_guid->previous_of_guid = entry.previous_of_guid;
    }
    if (entries.first == nullptr) {
        g_by_guid.erase(entry.record.guid);
    }
}

// Unlinks and frees, in list order, every record for which remove(record)
// holds; remove may act on the record before it goes. The caller holds the
// lock.
template <typename Remove> void remove_records(Remove &&remove) noexcept {
    ProtocolInstanceRecord *previous = nullptr;
    ProtocolInstanceRecord **link = &handleDatabase;
    while (*link != nullptr) {
        ProtocolInstanceRecord *record = *link;
        if (remove(*record)) {
            *link = record->next;
            if (record == g_last_record) {
                g_last_record = previous;
            }
            leave_index(entry_of(*record));
            std::free(record);
        } else {
            previous = record;
            link = &record->next;
        }
    }
}

// The caller holds the lock.
ProtocolInstanceRecord *first_record_of(const void *instance) noexcept {
    for (ProtocolInstanceRecord *record = handleDatabase; record != nullptr;
         record = record->next) {
        if (record->instance == instance) {
            return record;
        }
    }
    return nullptr;
}

// The caller holds the lock.
bool group_referenced(ProtocolReleaseFunction group) noexcept {
    for (const ProtocolInstanceRecord *record = handleDatabase; record != nullptr;
         record = record->next) {
        if (record->releaseFunction == group && record->refCount != 0) {
            return true;
        }
    }
    return false;
}

// Whether a hand-out in this thread may give the entry out: unless it
// belongs to a load in progress in another thread.
bool handed_out_here(const Entry &entry) noexcept {
    return entry.load == nullptr || LoadScope::in_this_thread(entry.load);
}

// Calls visit(entry) for every entry of guid that this thread may be
// handed, in list order. The caller holds the lock.
template <typename Visit> void for_each_handed_out(const GUID &guid, Visit &&visit) noexcept {
    const GuidEntries *entries = g_by_guid.find(guid);
    if (entries == nullptr) {
        return;
    }
    for (Entry *entry = entries->first; entry != nullptr; entry = entry->next_of_guid) {
        if (handed_out_here(*entry)) {
            visit(*entry);
        }
    }
}

// The entries that an array for a hand-out first has room for, allocated
// with the lock free: a protocol has a few instances.
constexpr uint32_t kFewEntries = 4;

// Fills a malloc'd array with make_item(record) of every record of guid that
// this thread may be handed and raises each record's count after its entry
// is made. The array is allocated with the lock free, once more when the
// first has too little room.
template <typename Item, typename MakeItem>
DatabaseOutcome collect(const GUID &guid, uint32_t &count, Item *&items,
                        MakeItem &&make_item) noexcept {
    uint32_t room = kFewEntries;
    MallocPtr<Item> array(static_cast<Item *>(std::malloc(sizeof(Item) * room)));
    for (;;) {
        SemaphoreGuard lock(&handleDatabaseLock);
        if (!lock.held()) {
            return DatabaseOutcome::kLockFailed;
        }
        if (handleDatabase == nullptr) {
            return DatabaseOutcome::kEmpty;
        }
        uint32_t matches = 0;
        for_each_handed_out(guid, [&matches](const Entry &) { ++matches; });
        if (matches == 0) {
            return DatabaseOutcome::kNoMatch;
        }
        if (array == nullptr) {
            return DatabaseOutcome::kOutOfMemory;
        }
        if (matches <= room) {
            uint32_t next = 0;
            for_each_handed_out(guid, [&](Entry &entry) {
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

// Runs act(first record of instance) under the lock.
template <typename Act> DatabaseOutcome with_first_record(void *instance, Act &&act) noexcept {
    SemaphoreGuard lock(&handleDatabaseLock);
    if (!lock.held()) {
        return DatabaseOutcome::kLockFailed;
    }
    if (handleDatabase == nullptr) {
        return DatabaseOutcome::kEmpty;
    }
    ProtocolInstanceRecord *record = first_record_of(instance);
    if (record == nullptr) {
        return DatabaseOutcome::kNoMatch;
    }
    act(*record);
    return DatabaseOutcome::kDone;
}

} // namespace

LoadScope::LoadScope() noexcept : outer_(t_load) {
    t_load = this;
}

LoadScope::~LoadScope() {
    t_load = outer_;
    InstanceDatabase::publish(*this);
}

bool LoadScope::in_this_thread(const LoadScope *load) noexcept {
    for (const LoadScope *open = t_load; open != nullptr; open = open->outer_) {
        if (open == load) {
            return true;
        }
    }
    return false;
}

void InstanceDatabase::publish(const LoadScope &load) noexcept {
    SemaphoreGuard lock(&handleDatabaseLock);
    // Without the lock (the registry is being torn down) the instances stay
    // held back, as the database must be empty by then.
    if (!lock.held() || !load.holds_) {
        return;
    }
    for (ProtocolInstanceRecord *record = handleDatabase; record != nullptr;
         record = record->next) {
        Entry &entry = entry_of(*record);
        if (entry.load == &load) {
            entry.load = nullptr;
        }
    }
}

DatabaseOutcome InstanceDatabase::add(const GUID &guid, void *instance,
                                      ProtocolReleaseFunction releaseFunction,
                                      ProtocolInstanceRecord **record) noexcept {
    SemaphoreGuard lock(&handleDatabaseLock);
    if (!lock.held()) {
        return DatabaseOutcome::kLockFailed;
    }
    MallocPtr<Entry> added(static_cast<Entry *>(std::malloc(sizeof(Entry))));
    if (added == nullptr) {
        return DatabaseOutcome::kOutOfMemory;
    }
    *added =
        Entry{{guid, instance, 0, releaseFunction, nullptr, nullptr}, nullptr, nullptr, t_load};
    try {
        append(*added);
    } catch (const std::bad_alloc &) {
        return DatabaseOutcome::kOutOfMemory;
    }
    Entry *linked = added.release();
    if (t_load != nullptr) {
        t_load->holds_ = true;
    }
    if (record != nullptr) {
        *record = &linked->record;
    }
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
    return with_first_record(instance, [](ProtocolInstanceRecord &record) { ++record.refCount; });
}

DatabaseOutcome InstanceDatabase::ref_count(void *instance, uint32_t &count) noexcept {
    return with_first_record(
        instance, [&count](const ProtocolInstanceRecord &record) { count = record.refCount; });
}

DatabaseOutcome InstanceDatabase::release(void *instance) noexcept {
    ProtocolReleaseFunction group = nullptr;
    bool group_released = false;
    const DatabaseOutcome found = with_first_record(instance, [&](ProtocolInstanceRecord &record) {
        // No floor: releasing an unreferenced instance wraps its count.
        if (--record.refCount == 0) {
            group = record.releaseFunction;
            group_released = !group_referenced(group);
        }
    });
    if (found != DatabaseOutcome::kDone || !group_released) {
        return found;
    }
    if (group != nullptr) {
        group();
    }
    SemaphoreGuard lock(&handleDatabaseLock);
    if (!lock.held()) {
        return DatabaseOutcome::kLockFailed;
    }
    // A record of the group that gained a reference meanwhile stays.
    remove_records([group](const ProtocolInstanceRecord &record) {
        return record.releaseFunction == group && record.refCount == 0;
    });
    return DatabaseOutcome::kDone;
}

DatabaseOutcome InstanceDatabase::destroy(void *instance) noexcept {
    return with_first_record(instance, [](ProtocolInstanceRecord &record) {
        if (record.cleanupCallback != nullptr) {
            record.cleanupCallback(record.instance);
        }
        const ProtocolReleaseFunction group = record.releaseFunction;
        remove_records(
            [&record](const ProtocolInstanceRecord &candidate) { return &candidate == &record; });
        if (group_referenced(group)) {
            return;
        }
        remove_records([group](const ProtocolInstanceRecord &candidate) {
            if (candidate.releaseFunction != group) {
                return false;
            }
            if (candidate.cleanupCallback != nullptr) {
                candidate.cleanupCallback(candidate.instance);
            }
            return true;
        });
    });
}

DatabaseOutcome InstanceDatabase::set_cleanup_callback(void *instance,
                                                       ProtocolCleanupCallback callback) noexcept {
    return with_first_record(instance, [callback](ProtocolInstanceRecord &record) {
        record.cleanupCallback = callback;
    });
}

DatabaseOutcome InstanceDatabase::check_empty() noexcept {
    SemaphoreGuard lock(&handleDatabaseLock);
    if (!lock.held()) {
        return DatabaseOutcome::kLockFailed;
    }
    return handleDatabase == nullptr ? DatabaseOutcome::kEmpty : DatabaseOutcome::kDone;
}

} // namespace tbx::registry
