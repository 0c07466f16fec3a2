// Arbitrary partition lists and service failures through the catalogue:
// the storage service stand-in is given the partitions and the failure the
// input describes, and getAllNOVRAPartitions, getNOVRAPartitionByIndex and
// getNOVRAPartitionByName must copy exactly what the service answered (or
// report the failure it gave), in bitmap order, within their records.
//
// Input: a failure (1 byte: 0 none, 1 the bitmap query, 2 a partition query;
// 1 byte: which partition query, from 1; 4 bytes: the result, little-endian),
// a lookup index (1 byte), a lookup label (8 bytes, zero-padded), then
// partitions of 10 bytes each: place (bit 4 the bitmap, bits 0-3 the bit),
// 6 label bytes, size (2 bytes, little-endian), attribute.
//
// The stand-in's control calls are found at run time: the target is linked
// with the library only, which brings the stand-in along.
#include "../../platform/qwil/qwil_sim.h"
#include "tamblirox.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <dlfcn.h>
#include <vector>

namespace {

constexpr size_t kHeaderSize = 15;
constexpr size_t kPartitionSize = 10;
constexpr uint32_t kNotFound = static_cast<uint32_t>(-2);

template <typename Function> Function stand_in(const char *name) {
    auto *function = reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
    if (function == nullptr) {
        std::abort();
    }
    return function;
}

struct StandIn {
    decltype(&qwil_sim_clear_partitions) clear_partitions =
        stand_in<decltype(&qwil_sim_clear_partitions)>("qwil_sim_clear_partitions");
    decltype(&qwil_sim_add_partition) add_partition =
        stand_in<decltype(&qwil_sim_add_partition)>("qwil_sim_add_partition");
    decltype(&qwil_sim_fail_calls) fail_calls =
        stand_in<decltype(&qwil_sim_fail_calls)>("qwil_sim_fail_calls");
    decltype(&qwil_sim_session_is_open) session_is_open =
        stand_in<decltype(&qwil_sim_session_is_open)>("qwil_sim_session_is_open");
};

// What the catalogue must report for one partition.
struct Expected {
    wchar_t label[7];
    uint8_t bitmap;
    uint8_t bit;
    uint64_t size;
    uint8_t attribute;
};

uint32_t little_endian(const uint8_t *bytes, size_t count) {
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    }
    return value;
}

// An open session for the catalogue's handle; the stand-in ends a session
// whose watchdog is not reset, so it is opened again when needed.
const StandIn &service() {
    static const StandIn calls;
    static bool started = false;
    if (!started) {
        initLinuxEfiLib();
    }
    if (sessionUseCount == 0 || calls.session_is_open(handle) == 0) {
        while (sessionUseCount > 0) {
            endNOVRASession();
        }
        if (startNOVRASession(nullptr) != 0) {
            std::abort();
        }
    }
    if (!started) {
        // Registered once the stand-in's objects exist, so that the session
        // ends before they go at exit and its keep-alive thread never calls
        // into them then.
        std::atexit([] {
            while (sessionUseCount > 0) {
                endNOVRASession();
            }
        });
        started = true;
    }
    return calls;
}

bool same_record(const PartitionRecord &record, const Expected &expected) {
    return std::wcscmp(record.label, expected.label) == 0 && record.index == expected.bit &&
           record.size == expected.size && record.attribute == expected.attribute;
}

// The partitions in the order the catalogue lists them: bitmap 0 then 1,
// each from its highest bit down.
std::vector<Expected> in_listing_order(std::vector<Expected> partitions) {
    std::vector<Expected> ordered;
    for (uint8_t bitmap = 0; bitmap < 2; ++bitmap) {
        for (int bit = 15; bit >= 0; --bit) {
            for (const Expected &p : partitions) {
                if (p.bitmap == bitmap && p.bit == bit) {
                    ordered.push_back(p);
                }
            }
        }
    }
    return ordered;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kHeaderSize) {
        return 0;
    }
    const StandIn &calls = service();
    const uint8_t failing = data[0] % 3;
    const uint32_t failing_query = data[1] % 33 + 1;
    const auto result = static_cast<int32_t>(little_endian(data + 2, 4));
    const uint32_t lookup_index = data[6];
    wchar_t lookup_label[9] = {};
    for (size_t i = 0; i < 8; ++i) {
        lookup_label[i] = data[7 + i];
    }

    calls.clear_partitions();
    std::vector<Expected> partitions;
    for (size_t at = kHeaderSize; at + kPartitionSize <= size; at += kPartitionSize) {
        const uint8_t bitmap = (data[at] >> 4) & 1;
        const uint8_t bit = data[at] & 0x0F;
        char label[7] = {};
        std::memcpy(label, data + at + 1, 6);
        const auto partition_size = static_cast<uint16_t>(little_endian(data + at + 7, 2));
        const uint8_t attribute = data[at + 9];
        if (calls.add_partition(bitmap, bit, label, partition_size, attribute) != 0) {
            continue; // the place is taken
        }
        Expected expected{{}, bitmap, bit, uint64_t{partition_size} * 32768, attribute};
        for (size_t i = 0; i < 6 && label[i] != '\0'; ++i) {
            expected.label[i] = static_cast<unsigned char>(label[i]);
        }
        partitions.push_back(expected);
    }
    std::vector<Expected> listed = in_listing_order(partitions);

    // A failure whose low byte is 0 counts as an answer, an empty one.
    const bool failure_counts = (result & 0xFF) != 0;
    if (failing == 1) {
        calls.fail_calls(QWIL_SIM_GET_PARTITION_INDEX_INFO, 1, 1, result);
        if (!failure_counts) {
            listed.clear();
        }
    } else if (failing == 2) {
        calls.fail_calls(QWIL_SIM_GET_PARTITION_INFO, failing_query, 1, result);
        if (!failure_counts && failing_query <= listed.size()) {
            Expected &blank = listed[failing_query - 1];
            blank = Expected{{}, blank.bitmap, blank.bit, 0, 0};
        }
    }
    const bool fails =
        failure_counts && (failing == 1 || (failing == 2 && failing_query <= listed.size()));

    uint8_t count = 0xEE;
    PartitionRecord *list = nullptr;
    const uint32_t code = getAllNOVRAPartitions(&count, &list);
    calls.fail_calls(QWIL_SIM_GET_PARTITION_INDEX_INFO, 0, 0, 0);
    calls.fail_calls(QWIL_SIM_GET_PARTITION_INFO, 0, 0, 0);
    if (fails) {
        const bool count_as_expected = failing == 1 ? count == 0xEE : count == 0;
        if (code != static_cast<uint32_t>(result & 0xFF) || !count_as_expected) {
            std::abort();
        }
        return 0;
    }
    if (code != 0 || count != listed.size()) {
        std::abort();
    }
    for (size_t i = 0; i < listed.size(); ++i) {
        if (!same_record(list[i], listed[i])) {
            std::abort();
        }
    }
    std::free(list);

    // The lookups find the first listed record of the index or label.
    const std::vector<Expected> present = in_listing_order(partitions);
    const Expected *by_index = nullptr;
    const Expected *by_label = nullptr;
    for (const Expected &p : present) {
        by_index = by_index == nullptr && p.bit == lookup_index ? &p : by_index;
        by_label = by_label == nullptr && std::wcscmp(p.label, lookup_label) == 0 ? &p : by_label;
    }
    PartitionRecord record{};
    const uint32_t index_code = getNOVRAPartitionByIndex(lookup_index, &record);
    if (by_index != nullptr ? index_code != 0 || !same_record(record, *by_index)
                            : index_code != kNotFound) {
        std::abort();
    }
    const uint32_t label_code = getNOVRAPartitionByName(lookup_label, &record);
    if (by_label != nullptr ? label_code != 0 || !same_record(record, *by_label)
                            : label_code != kNotFound) {
        std::abort();
    }
    return 0;
}
