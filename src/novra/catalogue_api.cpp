// The exported catalogue calls: the whole list, and one partition found by
// its bit number or its label.
#include "novra/catalogue.h"
#include "tamblirox.h"
#include "util/cancellation_block.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// Copies the first listed partition that matches into *record; the list is
// released either way.
template <typename Matches> uint32_t find_partition(PartitionRecord *record, Matches matches) {
    uint8_t count = 0;
    PartitionRecord *list = nullptr;
    if (const uint32_t failed = tbx::novra::list_partitions(&count, &list); failed != 0) {
        return failed;
    }
    uint32_t result = tbx::novra::kPartitionNotFound;
    for (uint8_t i = 0; i < count; ++i) {
        if (matches(list[i])) {
            std::memcpy(record, &list[i], sizeof *record);
            result = 0;
            break;
        }
    }
    std::free(list);
    return result;
}

} // namespace

extern "C" uint32_t getAllNOVRAPartitions(uint8_t *countOut, PartitionRecord **listOut) {
    const tbx::util::CancellationBlock no_cancel;
    return tbx::novra::list_partitions(countOut, listOut);
}

extern "C" uint32_t getNOVRAPartitionByIndex(uint32_t index, PartitionRecord *record) {
    const tbx::util::CancellationBlock no_cancel;
    return find_partition(record, [index](const PartitionRecord &p) { return p.index == index; });
}

extern "C" uint32_t getNOVRAPartitionByName(const wchar_t *label, PartitionRecord *record) {
    const tbx::util::CancellationBlock no_cancel;
    return find_partition(
        record, [label](const PartitionRecord &p) { return std::wcscmp(p.label, label) == 0; });
}

extern "C" uint32_t findMSB(uint32_t value) {
    const tbx::util::CancellationBlock no_cancel;
    return tbx::novra::highest_bit(value);
}
