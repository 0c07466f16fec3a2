// The library's holder record in the tail of the table's segment, read from
// a copy: who holds the semaphore, and which processes hold each entry's
// grants. A tail without the record's header is not the library's and says
// nothing.
#pragma once

#include "processes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tbx::inspect {

struct RecordedGrant {
    ProcessInfo process;
    uint32_t count;
};

// Where the process on record is with the semaphore.
enum class RecordedPhase {
    kHolding, // it has taken the semaphore
    kWaiting, // it is taking it (or giving it back): it may not hold it
};

struct HolderRecordView {
    bool present = false;
    // The process on record as the semaphore's holder (the holder of the
    // library's lock, which its processes take before the semaphore); none:
    // no holder recorded.
    std::optional<ProcessInfo> semaphore_holder;
    RecordedPhase phase = RecordedPhase::kHolding;
    bool change_unfinished = false; // a holder's change of the table is not marked done
    // Per table entry: its grants per process, or none where the record
    // does not know them all.
    std::array<std::optional<std::vector<RecordedGrant>>, 10> grants;
};

HolderRecordView read_holder_record(const std::vector<unsigned char> &segment);

} // namespace tbx::inspect
