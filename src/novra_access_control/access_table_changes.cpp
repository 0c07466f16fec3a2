// Changing the held table: entries and their per-process grant counts,
// changed together, each change saved in the journal before it is made.
#include "access_table.h"

#include "partition_label.h"
#include "util/debug_log.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

namespace tbx::access_control {

namespace {

bool same_grants(const LabelGrants &grants, const AccessControlEntry &entry) noexcept {
    return grants.partitionLabel[0] != '\0' &&
           std::memcmp(grants.partitionLabel, entry.partitionLabel, kLabelSize) == 0 &&
           grants.accessType == entry.accessType;
}

GrantSlot *slot_of(LabelGrants &grants, ProcessIdentity process) noexcept {
    for (GrantSlot &slot : grants.slots) {
        if (slot.count != 0 && make_identity(slot.pid, slot.key) == process) {
            return &slot;
        }
    }
    return nullptr;
}

GrantSlot *free_slot(LabelGrants &grants) noexcept {
    for (GrantSlot &slot : grants.slots) {
        if (slot.count == 0) {
            return &slot;
        }
    }
    return nullptr;
}

// Whether size bytes (a multiple of 8) at bytes are all zero, read a word at
// a time.
bool all_zero(const void *bytes, std::size_t size) noexcept {
    std::uint64_t seen = 0;
    for (std::size_t at = 0; at < size; at += sizeof seen) {
        std::uint64_t word = 0;
        std::memcpy(&word, static_cast<const unsigned char *>(bytes) + at, sizeof word);
        seen |= word;
    }
    return seen == 0;
}

// A fixed text field of an entry: at most size - 1 characters, then zeros.
template <std::size_t size> void fill_field(char (&field)[size], const char *text) noexcept {
    std::memset(field, 0, size);
    std::memcpy(field, text, strnlen(text, size - 1));
}

} // namespace

uint32_t AccessTable::in_use() const noexcept {
    return std::min<uint32_t>(table_->partCount, kEntryCount);
}

int AccessTable::find(const char *label, uint32_t from) const noexcept {
    for (uint32_t i = from; i < in_use(); ++i) {
        if (label_matches(table_->entries[i].partitionLabel, label)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

LabelGrants *AccessTable::grants_of(uint32_t index) noexcept {
    LabelGrants *grants = tail_ != nullptr ? record_for(*tail_, *table_, index) : nullptr;
    return grants != nullptr && speaks_for(*grants, table_->entries[index]) ? grants : nullptr;
}

// The record of entry index for a change of its count by this process; one
// that no longer speaks for the entry (other code changed it since) starts
// afresh, its grants all unknown. Null when there is none.
LabelGrants *AccessTable::grants_to_change(uint32_t index) noexcept {
    LabelGrants *grants = tail_ != nullptr ? record_for(*tail_, *table_, index) : nullptr;
    if (grants == nullptr || speaks_for(*grants, table_->entries[index])) {
        return grants;
    }
    journal_.save(grants->slots);
    for (GrantSlot &slot : grants->slots) {
        slot.count = 0;
    }
    return grants;
}

void AccessTable::note_counted(LabelGrants &grants, const AccessControlEntry &entry) noexcept {
    journal_.save(grants.counted);
    grants.counted = entry.refCount;
}

// A record that counts no entry in use: free, or left by an entry that
// processes of other code removed.
LabelGrants *AccessTable::free_grants_record() noexcept {
    for (LabelGrants &grants : tail_->grants) {
        const bool counts_an_entry =
            grants.partitionLabel[0] != '\0' &&
            std::any_of(table_->entries, table_->entries + in_use(),
                        [&grants](const AccessControlEntry &e) { return same_grants(grants, e); });
        if (!counts_an_entry) {
            return &grants;
        }
    }
    return nullptr;
}

AccessControlEntry &AccessTable::add_entry(const char *label, const char *mountPoint,
                                           uint32_t accessType, ProcessIdentity grantee) noexcept {
    const uint32_t index = in_use();
    AccessControlEntry &entry = table_->entries[index];
    journal_.save_cleared(&entry, sizeof entry);
    journal_.save(table_->partCount);
    // Usually zero already, as every entry after the last one in use is.
    if (!all_zero(entry.reserved, sizeof entry.reserved)) {
        std::memset(entry.reserved, 0, sizeof entry.reserved);
    }
    entry.accessType = accessType;
    fill_field(entry.partitionLabel, label);
    fill_field(entry.mountPoint, mountPoint);
    entry.refCount = 1;
    if (tail_ != nullptr) {
        // A record of the same label is one that no entry uses any more: its
        // old counts go. The slots need no saving: an undone entry leaves the
        // record counting nothing again.
        LabelGrants *grants = nullptr;
        for (LabelGrants &candidate : tail_->grants) {
            if (same_grants(candidate, entry)) {
                grants = &candidate;
                break;
            }
        }
        if (grants == nullptr) {
            grants = free_grants_record();
        }
        if (grants != nullptr) {
            // Undone, the record is as before but for the counts of its
            // other slots, which go: counting less is never unsafe.
            journal_.save(grants, offsetof(LabelGrants, slots) + sizeof(GrantSlot));
            for (GrantSlot &slot : grants->slots) {
                slot.count = 0;
            }
            grants->slots[0] = GrantSlot{pid_of(grantee), key_of(grantee), 1};
            std::memcpy(grants->partitionLabel, entry.partitionLabel, kLabelSize);
            grants->accessType = accessType;
            grants->counted = 1;
        }
    }
    store_part_count(*table_, index + 1);
    return entry;
}

void AccessTable::add_grant(uint32_t index, ProcessIdentity grantee) noexcept {
    AccessControlEntry &entry = table_->entries[index];
    LabelGrants *grants = grants_to_change(index);
    journal_.save(entry.refCount);
    ++entry.refCount;
    if (grants == nullptr) {
        return;
    }
    note_counted(*grants, entry);
    // A process beyond the slots stays uncounted; the entry's grants are
    // then not all known until enough of them are given back.
    GrantSlot *slot = slot_of(*grants, grantee);
    if (slot != nullptr && slot->count < std::numeric_limits<uint32_t>::max()) {
        journal_.save(slot->count);
        ++slot->count;
    } else if (slot == nullptr && (slot = free_slot(*grants)) != nullptr) {
        journal_.save(*slot);
        *slot = GrantSlot{pid_of(grantee), key_of(grantee), 1};
    }
}

void AccessTable::take_grant(uint32_t index, ProcessIdentity releaser) noexcept {
    AccessControlEntry &entry = table_->entries[index];
    LabelGrants *grants = grants_to_change(index);
    journal_.save(entry.refCount);
    --entry.refCount;
    if (grants == nullptr) {
        return;
    }
    note_counted(*grants, entry);
    // A release needs no proof of a grant: one by a process that holds none
    // is counted off the grants nobody knows the holder of.
    if (GrantSlot *slot = slot_of(*grants, releaser)) {
        journal_.save(slot->count);
        --slot->count;
    }
}

void AccessTable::take_off(uint32_t index, LabelGrants &grants, GrantSlot &slot,
                           uint32_t count) noexcept {
    AccessControlEntry &entry = table_->entries[index];
    journal_.save(entry.refCount);
    journal_.save(slot);
    entry.refCount -= std::min(count, entry.refCount);
    slot = GrantSlot{};
    note_counted(grants, entry);
}

bool AccessTable::remove(uint32_t index) noexcept {
    const uint32_t count = in_use();
    if (LabelGrants *grants = tail_ != nullptr ? record_for(*tail_, *table_, index) : nullptr) {
        journal_.save(grants->partitionLabel);
        grants->partitionLabel[0] = '\0';
    }
    journal_.save(&table_->entries[index], (count - index) * sizeof(AccessControlEntry));
    journal_.save(table_->partCount);
    for (uint32_t i = index; i + 1 < count; ++i) {
        table_->entries[i] = table_->entries[i + 1];
    }
    table_->entries[count - 1] = AccessControlEntry{};
    store_part_count(*table_, count - 1);
    return index + 1 >= count;
}

bool AccessTable::damaged() const noexcept {
    if (table_->partCount > kEntryCount) {
        return true;
    }
    return std::any_of(table_->entries, table_->entries + in_use(),
                       [](const AccessControlEntry &e) {
                           return e.refCount == 0 || (e.accessType == kReadWrite && e.refCount > 1);
                       });
}

TableRepair AccessTable::repair() noexcept {
    // Step by step, each one complete before the next: the journal holds
    // one step, and every step leaves a table no worse than before.
    TableRepair repaired{table_->partCount, 0, 0};
    if (table_->partCount > kEntryCount) {
        journal_.save(table_->partCount);
        store_part_count(*table_, kEntryCount);
        commit();
    }
    for (uint32_t i = 0; i < in_use();) {
        AccessControlEntry &entry = table_->entries[i];
        if (entry.refCount == 0) {
            remove(i);
            commit();
            ++repaired.dropped;
            continue;
        }
        if (entry.accessType == kReadWrite && entry.refCount > 1) {
            journal_.save(entry.refCount);
            entry.refCount = 1;
            commit();
            ++repaired.clamped;
        }
        ++i;
    }
    for (uint32_t i = in_use(); i < kEntryCount; ++i) {
        AccessControlEntry &entry = table_->entries[i];
        if (!all_zero(&entry, sizeof entry)) {
            journal_.save(entry);
            entry = AccessControlEntry{};
            commit();
        }
    }
    return repaired;
}

void AccessTable::repair_if_damaged() noexcept {
    if (!damaged()) {
        return;
    }
    const TableRepair repaired = repair();
    TBX_LOG(log::kError, function_,
            "%s: repaired the access table: partCount was %x, %u entries counting no grant "
            "dropped, %u read-write counts set to 1\n",
            function_, repaired.partCount, repaired.dropped, repaired.clamped);
}

} // namespace tbx::access_control
