// Reading the table out of the segment copy. Its rules: entries 0 to
// partCount - 1 in use and everything after them zero, at most 10 entries,
// a read-write entry counting exactly one grant, one entry per label.
#include "access_table.h"

#include "printable_text.h"
#include "tamblirox.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace tbx::inspect {
namespace {

// Turns a raw byte copy of the shared segment into decoded entries plus sentences about what is
// inconsistent in them. The bytes go into a typed local table first; one pass over its slots then
// either demands zeros, beyond the count, or decodes the slot and checks it against the entries
// decoded before it. A problem does not end the pass, so a damaged table is still shown as far as
// it can be decoded.
constexpr uint32_t kMaxEntries =
    sizeof(AccessControlSharedMem::entries) / sizeof(AccessControlEntry);

// Looks at raw bytes, so leftovers behind a label's NUL count as non-zero too.
bool all_zero(const AccessControlEntry &entry) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&entry);
    return std::all_of(bytes, bytes + sizeof entry, [](unsigned char byte) { return byte == 0; });
}

std::string entry_problem(const TableEntry &entry, const char *what) {
    return "entry " + std::to_string(entry.index) + " (" + printable(entry.label) + ") " + what;
}

} // namespace

AccessTableView read_access_table(const std::vector<unsigned char> &segment) {
    AccessControlSharedMem table;
    std::memcpy(&table, segment.data(), sizeof table);
    AccessTableView view;
    view.part_count = table.partCount;
    if (table.partCount > kMaxEntries) {
        view.problems.push_back("partCount is " + std::to_string(table.partCount) +
                                ", beyond the table's " + std::to_string(kMaxEntries) + " entries");
    }
    // Clamped so that a corrupt count cannot index past the array: with 10 slots, a partCount of
    // 200 gives in_use 10, while view.part_count keeps the 200.
    const uint32_t in_use = std::min(table.partCount, kMaxEntries);
    for (uint32_t i = 0; i < kMaxEntries; ++i) {
        const AccessControlEntry &raw = table.entries[i];
        if (i >= in_use) {
            if (!all_zero(raw)) {
                view.problems.push_back("entry " + std::to_string(i) +
                                        " lies beyond partCount but is not all zero");
            }
            continue;
        }
        TableEntry entry{i,
                         std::string(bounded_text(raw.partitionLabel, sizeof raw.partitionLabel)),
                         std::string(bounded_text(raw.mountPoint, sizeof raw.mountPoint)),
                         raw.accessType, raw.refCount};
        // At most one of these three is reported per entry. A read-write entry with count 0 is
        // caught by the second test, so the third speaks of read-only entries.
        if (entry.access_type > 1) {
            view.problems.push_back(entry_problem(entry, "has an access type other than 0 and 1"));
        } else if (entry.access_type == 1 && entry.ref_count != 1) {
            view.problems.push_back(
                entry_problem(entry, "is read-write with a count other than 1"));
        } else if (entry.ref_count == 0) {
            view.problems.push_back(entry_problem(entry, "counts no grant"));
        }
        // The current entry is appended after this loop, so it cannot match itself. Stopping at
        // the first match means that three entries with one label give two problems, both naming
        // the lowest index.
        for (const TableEntry &earlier : view.entries) {
            if (strcasecmp(earlier.label.c_str(), entry.label.c_str()) == 0) {
                view.problems.push_back(entry_problem(
                    entry, ("has the label of entry " + std::to_string(earlier.index)).c_str()));
                break;
            }
        }
        view.entries.push_back(std::move(entry));
    }
    return view;
}

// Plain arithmetic on A to Z keeps the result independent of the locale and leaves other bytes
// alone: "Sys_A" becomes "sys_a".
std::string lowered_label(std::string_view label) {
    std::string lowered(label);
    for (char &c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

} // namespace tbx::inspect
