// Listing the storage service's partitions into PartitionRecords. Every
// answer is copied only into room the records have: the count of set bits
// bounds the records filled, labels are six bytes, sizes 16 bits.
#include "novra/catalogue.h"

#include "qwil_client.h"

#include <bit>
#include <cstdlib>

namespace tbx::novra {
namespace {

constexpr uint64_t kSizeUnit = 32768;
constexpr uint8_t kLowByte = 0xFF;

// Fills one record from the service's answer about one partition.
void fill_record(PartitionRecord &record, const QWIL_PartitionInfoResponse &info, uint8_t bit) {
    size_t length = 0;
    while (length < sizeof info.label && info.label[length] != 0) {
        record.label[length] = static_cast<wchar_t>(info.label[length]);
        ++length;
    }
    for (; length < sizeof record.label / sizeof record.label[0]; ++length) {
        record.label[length] = L'\0';
    }
    record.index = bit;
    record.size = static_cast<uint64_t>(info.size) * kSizeUnit;
    record.attribute = info.attribute;
}

} // namespace

uint32_t list_partitions(uint8_t *count_out, PartitionRecord **list_out) noexcept {
    QWIL_PartitionIndexRequest index_request{handle, 0};
    QWIL_PartitionIndexResponse index{};
    if (const uint8_t failed = QWIL_GetPartitionIndexInfo(&index_request, &index) & kLowByte;
        failed != 0) {
        return failed;
    }
    const unsigned count = std::popcount(index.bitmap[0]) + std::popcount(index.bitmap[1]);
    *count_out = static_cast<uint8_t>(count);
    auto *list = static_cast<PartitionRecord *>(std::malloc(count * sizeof(PartitionRecord)));
    *list_out = list;
    if (list == nullptr) {
        return kListNoMemory;
    }
    unsigned filled = 0;
    for (uint8_t bitmap = 0; bitmap < 2; ++bitmap) {
        uint32_t left = index.bitmap[bitmap];
        while (left != 0 && filled < count) {
            const uint32_t bit_value = highest_bit(left);
            left &= ~bit_value;
            const auto bit = static_cast<uint8_t>(std::countr_zero(bit_value));
            // handle is read again for every query, without the session lock.
            QWIL_PartitionInfoRequest info_request{handle, bitmap, bit};
            QWIL_PartitionInfoResponse info{};
            if (const uint8_t failed = QWIL_GetPartitionInfo(&info_request, &info) & kLowByte;
                failed != 0) {
                std::free(list);
                *list_out = nullptr;
                *count_out = 0;
                return failed;
            }
            fill_record(list[filled++], info, bit);
        }
    }
    return 0;
}

} // namespace tbx::novra
