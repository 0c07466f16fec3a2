// Entries and their per-process grant counts, changed together.
#include "grant_table.h"

#include "partition_label.h"
#include "util/debug_log.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tbx::access_control {

namespace {

// Sum of the slot counts, which reconcile() holds against the entry's refCount: slots of 2 and 1
// account for a refCount of 3, but under a refCount of 4 one grant has no known holder.
uint32_t counted(const EntryGrants &grants) noexcept {
    uint32_t total = 0;
    for (const GrantSlot &slot : grants.slots) {
        total += slot.count;
    }
    return total;
}

// Compares the whole label field, the bytes behind the text included, which works because
// fill_field() zeroes them. An empty label belongs to nothing, so a cleared record never pairs
// with a cleared entry.
bool belongs_to(const EntryGrants &grants, const AccessControlEntry &entry) noexcept {
    return grants.partitionLabel[0] != '\0' &&
           std::memcmp(grants.partitionLabel, entry.partitionLabel, kLabelSize) == 0 &&
           grants.accessType == entry.accessType;
}

// A slot with count 0 is free whatever else it holds. The start time is compared along with the
// pid, so a new process that got an old pid does not inherit the old one's grants.
GrantSlot *slot_of(EntryGrants &grants, ProcessIdentity process) noexcept {
    for (GrantSlot &slot : grants.slots) {
        if (slot.count != 0 && make_identity(slot.pid, slot.startTime) == process) {
            return &slot;
        }
    }
    return nullptr;
}

// A fixed text field of an entry: at most size - 1 characters, then zeros.
template <std::size_t size> void fill_field(char (&field)[size], const char *text) noexcept {
    // Leaves the terminator in place and no old bytes behind a shorter text. With a field of 8, a
    // text of 10 characters keeps its first 7.
    std::memset(field, 0, size);
    std::memcpy(field, text, strnlen(text, size - 1));
}

} // namespace

uint32_t GrantTable::in_use() const noexcept {
    // The bound for every loop over entries here: a stored partCount of 12 must not lead past the
    // array.
    return std::min<uint32_t>(table_.partCount, kEntryCount);
}

// Calling again with the last result plus 1 walks through further entries of the same label.
int GrantTable::find(const char *label, uint32_t from) const noexcept {
    for (uint32_t i = from; i < in_use(); ++i) {
        if (label_matches(table_.entries[i].partitionLabel, label)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Prepares the entry just behind the last one in use. find() does not see it until commit_new()
// raises partCount, and refCount is left to that call too. The table must not be full, or the
// index lies outside the array.
AccessControlEntry &GrantTable::fill_new(const char *label, const char *mountPoint,
                                         uint32_t accessType) noexcept {
    AccessControlEntry &entry = table_.entries[in_use()];
    entry.accessType = accessType;
    fill_field(entry.partitionLabel, label);
    fill_field(entry.mountPoint, mountPoint);
    return entry;
}

// Completes the entry that fill_new() prepared. Both locate it through in_use(), so partCount must
// not change between the two calls.
void GrantTable::commit_new(ProcessIdentity grantee) noexcept {
    const uint32_t index = in_use();
    AccessControlEntry &entry = table_.entries[index];
    entry.refCount = 1;
    // From here on in_use() counts the new entry, which is why index was read beforehand.
    store_part_count(table_, index + 1);
    if (grants_ == nullptr) {
        return;
    }
    EntryGrants &grants = grants_[index];
    grants = EntryGrants{};
    std::memcpy(grants.partitionLabel, entry.partitionLabel, kLabelSize);
    grants.accessType = entry.accessType;
    // Identity 0 names no process, so the grant cannot be attributed and the record is not relied
    // on.
    grants.untracked = grantee == 0 ? 1 : 0;
    grants.slots[0] = GrantSlot{pid_of(grantee), start_time_of(grantee), 1};
}

// refCount goes up in every case; the slots only tell whose grants these are.
void GrantTable::add_grant(uint32_t index, ProcessIdentity grantee) noexcept {
    ++table_.entries[index].refCount;
    if (!tracked(index)) {
        return;
    }
    EntryGrants &grants = grants_[index];
    if (GrantSlot *slot = slot_of(grants, grantee)) {
        ++slot->count;
        return;
    }
    const auto free_slot = std::find_if(std::begin(grants.slots), std::end(grants.slots),
                                        [](const GrantSlot &slot) { return slot.count == 0; });
    // With no known grantee or no free slot, the grant exists in refCount alone. The slots are
    // then incomplete, and tracked() answers false for this entry from now on.
    if (grantee == 0 || free_slot == std::end(grants.slots)) {
        grants.untracked = 1;
        return;
    }
    *free_slot = GrantSlot{pid_of(grantee), start_time_of(grantee), 1};
}

void GrantTable::take_grant(uint32_t index, ProcessIdentity releaser) noexcept {
    // Must not be 0 before, as the unsigned count would wrap. An entry that reaches 0 stays in the
    // table until remove() is called.
    --table_.entries[index].refCount;
    if (!tracked(index)) {
        return;
    }
    EntryGrants &grants = grants_[index];
    // A release needs no proof of a grant; one by a process that holds none
    // leaves counts that no longer say whose grants remain.
    GrantSlot *slot = slot_of(grants, releaser);
    if (slot == nullptr) {
        grants.untracked = 1;
        return;
    }
    if (--slot->count == 0) {
        *slot = GrantSlot{};
    }
}

// Removing index 1 of 3 moves entry 2 to index 1, zeroes index 2 and stores a partCount of 2.
// Indexes above the removed one are stale afterwards.
bool GrantTable::remove(uint32_t index) noexcept {
    const uint32_t count = in_use();
    table_.entries[index] = AccessControlEntry{};
    if (grants_ != nullptr) {
        grants_[index] = EntryGrants{};
    }
    if (index + 1 >= count) {
        store_part_count(table_, index);
        return true;
    }
    for (uint32_t i = index; i + 1 < count; ++i) {
        table_.entries[i] = table_.entries[i + 1];
        table_.entries[i + 1] = AccessControlEntry{};
        // Records are found by the entry's index, so they have to move in step with the entries.
        if (grants_ != nullptr) {
            grants_[i] = grants_[i + 1];
            grants_[i + 1] = EntryGrants{};
        }
    }
    store_part_count(table_, count - 1);
    return false;
}

// The label and access type are checked as well, since the entry at this index may have been
// replaced without its record. When false, callers change at most refCount.
bool GrantTable::tracked(uint32_t index) const noexcept {
    return grants_ != nullptr && grants_[index].untracked == 0 &&
           belongs_to(grants_[index], table_.entries[index]);
}

uint32_t GrantTable::take_ended_grants(uint32_t index, const char *function,
                                       ProcessIdentity self) noexcept {
    if (!tracked(index)) {
        return 0;
    }
    AccessControlEntry &entry = table_.entries[index];
    uint32_t taken = 0;
    for (GrantSlot &slot : grants_[index].slots) {
        const ProcessIdentity holder = make_identity(slot.pid, slot.startTime);
        if (slot.count == 0 || holder == self || !has_ended(holder)) {
            continue;
        }
        // Keeps refCount from wrapping: a slot of 3 under a refCount of 2 takes only 2. The entry
        // may end at 0 and is not removed here.
        const uint32_t count = std::min(slot.count, entry.refCount);
        entry.refCount -= count;
        taken += count;
        TBX_LOG(log::kError, function, "%s: took %u grants of ended process %u off %.8s\n",
                function, count, slot.pid, entry.partitionLabel);
        // Cleared last, because the log line still needs the pid.
        slot = GrantSlot{};
    }
    return taken;
}

// Pairs records with entries again by label and access type, for a table whose entries have moved
// or changed without their records.
void GrantTable::reconcile() noexcept {
    if (grants_ == nullptr) {
        return;
    }
    EntryGrants paired[kEntryCount] = {};
    // A record serves one entry at most, so two entries with the same label and type cannot both
    // claim its grants.
    bool taken[kEntryCount] = {};
    for (uint32_t i = 0; i < in_use(); ++i) {
        const AccessControlEntry &entry = table_.entries[i];
        // Usually the counts are already in place; look elsewhere otherwise.
        int match = !taken[i] && belongs_to(grants_[i], entry) ? static_cast<int>(i) : -1;
        for (uint32_t j = 0; match < 0 && j < kEntryCount; ++j) {
            if (!taken[j] && belongs_to(grants_[j], entry)) {
                match = static_cast<int>(j);
            }
        }
        EntryGrants &grants = paired[i];
        if (match >= 0) {
            taken[match] = true;
            grants = grants_[match];
        } else {
            std::memcpy(grants.partitionLabel, entry.partitionLabel, kLabelSize);
            grants.accessType = entry.accessType;
            grants.untracked = 1;
        }
        if (counted(grants) != entry.refCount) {
            grants.untracked = 1;
        }
    }
    // Copied back only now, as the search above reads the old order. Records that matched no entry
    // are gone, their places zero.
    std::memcpy(grants_, paired, sizeof paired);
}

void GrantTable::repair() noexcept {
    store_part_count(table_, in_use());
    // No step forward after a removal: the next entry has moved down to i. The loop still ends,
    // since remove() lowers in_use().
    for (uint32_t i = 0; i < in_use();) {
        AccessControlEntry &entry = table_.entries[i];
        if (entry.partitionLabel[0] == '\0' || entry.refCount == 0) {
            remove(i);
            continue;
        }
        if (entry.accessType == kReadWrite && entry.refCount > 1) {
            entry.refCount = 1;
        }
        ++i;
    }
    for (uint32_t i = in_use(); i < kEntryCount; ++i) {
        table_.entries[i] = AccessControlEntry{};
        if (grants_ != nullptr) {
            grants_[i] = EntryGrants{};
        }
    }
}

} // namespace tbx::access_control
