// The partition catalogue: what the service reports, in which order, found
// by bit number or label, and every failure of the listing.
#include "fault_injection.h"
#include "storage_fixture.h"
#include "test_files.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace tbx::test {
namespace {

// Fills the simulated service with chosen partitions and checks the full listing and the two
// lookups that rest on it. The fixture clears the service's partitions and opens a session,
// without which the listing is refused; each test then adds what it needs. A successful listing
// hands the caller an array to free, while a lookup fills a record the caller owns. Lookups pass
// on the listing's failures and return -2 when nothing matches.
class PartitionCatalogueTest : public StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        qwil_sim_clear_partitions();
        ASSERT_EQ(startNOVRASession(nullptr), 0u);
    }
};

// Bit 15 and bit 0 of bitmap 0 and bit 1 of bitmap 1, added out of order.
void add_three_partitions() {
    // X is no hexadecimal digit, so the escape ends at E9 and the label is exactly six bytes long.
    ASSERT_EQ(qwil_sim_add_partition(1, 1, "LOGS\xE9X", 3, 0x07), 0);
    ASSERT_EQ(qwil_sim_add_partition(0, 0, "AB", 0xFFFF, 0x00), 0);
    ASSERT_EQ(qwil_sim_add_partition(0, 15, "CFG001", 2, 0x81), 0);
}

TEST_F(PartitionCatalogueTest, lists_bitmap_0_high_bits_first_then_bitmap_1) {
    add_three_partitions();
    uint8_t count = 0;
    PartitionRecord *list = nullptr;
    ASSERT_EQ(getAllNOVRAPartitions(&count, &list), 0u);
    ASSERT_EQ(count, 3);
    ASSERT_NE(list, nullptr);

    EXPECT_STREQ(list[0].label, L"CFG001");
    EXPECT_EQ(list[0].index, 15);
    // The service counts in units of 32768, so 2 becomes 65536.
    EXPECT_EQ(list[0].size, 2u * 32768);
    EXPECT_EQ(list[0].attribute, 0x81);

    EXPECT_STREQ(list[1].label, L"AB") << "a zero byte ends the label early";
    EXPECT_EQ(list[1].index, 0);
    // The largest 16-bit count gives 2147450880, which must come through without being cut.
    EXPECT_EQ(list[1].size, 0xFFFFull * 32768);

    EXPECT_STREQ(list[2].label, L"LOGS\u00E9X") << "six bytes, each one wide character";
    // A full six-byte label still needs a seventh element for its terminator.
    EXPECT_EQ(list[2].label[6], L'\0');
    EXPECT_EQ(list[2].index, 1);
    EXPECT_EQ(list[2].attribute, 0x07);
    std::free(list);

    qwil_sim_record last{};
    qwil_sim_last_call(QWIL_SIM_GET_PARTITION_INFO, &last);
    // One query is made per partition, and the last is for the entry listed last.
    EXPECT_EQ(last.count, 3u);
    QWIL_PartitionInfoRequest request{};
    // Copied out of the recorded bytes, as reading them through a cast pointer could break
    // alignment and aliasing rules.
    std::memcpy(&request, last.request, sizeof request);
    EXPECT_EQ(request.handle, handle);
    EXPECT_EQ(request.bitmapNumber, 1);
    EXPECT_EQ(request.bitNumber, 1);
}

TEST_F(PartitionCatalogueTest, no_partitions_give_empty_list_and_lookups_find_nothing) {
    // Starts at 99 to show that an empty listing writes 0.
    uint8_t count = 99;
    PartitionRecord *list = nullptr;
    EXPECT_EQ(getAllNOVRAPartitions(&count, &list), 0u);
    EXPECT_EQ(count, 0);
    // Whether the empty list is null or a block of its own, free accepts it.
    std::free(list);

    PartitionRecord record{};
    EXPECT_EQ(getNOVRAPartitionByIndex(0, &record), static_cast<uint32_t>(-2));
    EXPECT_EQ(getNOVRAPartitionByName(L"", &record), static_cast<uint32_t>(-2));
}

TEST_F(PartitionCatalogueTest, lookups_take_the_first_exact_match) {
    add_three_partitions();
    // Shares bit number 15 with CFG001 but sits in bitmap 1, so a lookup of 15 has two candidates
    // and must take the one listed first.
    ASSERT_EQ(qwil_sim_add_partition(1, 15, "OTHER", 1, 0), 0);
    struct Case {
        const char *name;
        uint32_t index;
        const wchar_t *label; // null: look up by index
        uint32_t expected;
        const wchar_t *found;
    };
    // Index 256 would become 0 if cut to a byte and would then wrongly find AB, so the comparison
    // has to use the whole number.
    const Case cases[] = {
        {"bit 15 of bitmap 0 before bitmap 1", 15, nullptr, 0, L"CFG001"},
        {"bit 1 of bitmap 1", 1, nullptr, 0, L"LOGS\u00E9X"},
        {"256 is not bit 0", 256, nullptr, static_cast<uint32_t>(-2), nullptr},
        {"unused bit", 7, nullptr, static_cast<uint32_t>(-2), nullptr},
        {"short label", 0, L"AB", 0, L"AB"},
        {"letter case counts", 0, L"cfg001", static_cast<uint32_t>(-2), nullptr},
        {"prefix is no match", 0, L"CFG", static_cast<uint32_t>(-2), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PartitionRecord record{};
        const uint32_t result = c.label == nullptr ? getNOVRAPartitionByIndex(c.index, &record)
                                                   : getNOVRAPartitionByName(c.label, &record);
        EXPECT_EQ(result, c.expected);
        if (c.found != nullptr) {
            EXPECT_STREQ(record.label, c.found);
        }
    }
}

TEST_F(PartitionCatalogueTest, service_failures_return_their_low_byte) {
    add_three_partitions();
    struct Case {
        const char *name;
        qwil_sim_call call;
        uint32_t nth;
        int32_t result;
        uint32_t expected;
        uint8_t count_after;
    };
    // Only the low byte of the service's result survives: 0x1234 gives 0x34 and 0x0542 gives 0x42.
    // The count tells how far the listing got: it keeps the caller's 77 when the first query
    // fails, but is 0 when a later one does.
    const Case cases[] = {
        {"bitmaps query", QWIL_SIM_GET_PARTITION_INDEX_INFO, 1, 0x1234, 0x34, 77},
        {"second of three partition queries", QWIL_SIM_GET_PARTITION_INFO, 2, 0x0542, 0x42, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qwil_sim_fail_calls(c.call, c.nth, 1, c.result);
        uint8_t count = 77;
        PartitionRecord *list = nullptr;
        EXPECT_EQ(getAllNOVRAPartitions(&count, &list), c.expected);
        EXPECT_EQ(count, c.count_after);
        EXPECT_EQ(list, nullptr);

        // The failure armed above was for a single call and is used up, so the lookup needs its
        // own.
        qwil_sim_fail_calls(c.call, c.nth, 1, c.result);
        PartitionRecord record{};
        // Bit 15 is listed first, yet a failure of the second partition query still fails this
        // lookup: the whole listing is made before anything is compared.
        EXPECT_EQ(getNOVRAPartitionByIndex(15, &record), c.expected);
        EXPECT_EQ(getNOVRAPartitionByName(L"AB", &record), 0u) << "the next listing works";
    }
}

TEST_F(PartitionCatalogueTest, listing_needs_the_open_session) {
    add_three_partitions();
    // The library still holds its handle, but the service no longer knows it.
    qwil_sim_expire_sessions();
    uint8_t count = 0;
    PartitionRecord *list = nullptr;
    EXPECT_EQ(getAllNOVRAPartitions(&count, &list), static_cast<uint32_t>(QWIL_SIM_E_SESSION));
}

TEST_F(PartitionCatalogueTest, no_memory_for_the_list_returns_minus_one) {
    add_three_partitions();
    uint8_t count = 0;
    PartitionRecord stale{};
    PartitionRecord *list = nullptr;
    uint32_t listed = 0;
    sweep_allocation_failures(
        [&] {
            // Set anew for each run to a non-null pointer, so the null found after a failure must
            // have been written by the call.
            list = &stale;
            listed = getAllNOVRAPartitions(&count, &list);
        },
        [&](std::size_t) {
            EXPECT_EQ(listed, static_cast<uint32_t>(-1));
            // The count is set before the array is allocated, so a caller has to go by the result
            // and not by the count.
            EXPECT_EQ(count, 3) << "the count stays as written";
            EXPECT_EQ(list, nullptr);
        });
    // The final run had no failing allocation, so its list is real and has to be freed.
    EXPECT_EQ(listed, 0u);
    std::free(list);

    PartitionRecord record{};
    uint32_t found = 0;
    {
        // The block ends the forced failure before the check below, which may allocate memory
        // itself.
        AllocationFailure failure(1);
        found = getNOVRAPartitionByName(L"AB", &record);
    }
    EXPECT_EQ(found, static_cast<uint32_t>(-1));
}

TEST_F(PartitionCatalogueTest, service_starts_from_the_partition_file_it_is_given) {
    write_file("/tmp/partitions.txt", "# bitmap bit label size attribute\n"
                                      "0 2 CFG001 64 1\n"
                                      "1 4 LOG001 8 0  # trailing comment\n"
                                      "2 0 BAD 1 1\n");
    // Set before the reset, which is when the service reads the file. The fixture's session is
    // closed first and a new one opened afterwards.
    ASSERT_EQ(setenv("QWIL_SIM_PARTITIONS", "/tmp/partitions.txt", 1), 0);
    endNOVRASession();
    // The line for bitmap 2 is reported on the error stream and skipped, while the two others
    // still load.
    EXPECT_THAT(capture_stderr([] { qwil_sim_reset(); }), testing::HasSubstr("2 0 BAD 1 1"));
    ASSERT_EQ(startNOVRASession(nullptr), 0u);

    uint8_t count = 0;
    PartitionRecord *list = nullptr;
    ASSERT_EQ(getAllNOVRAPartitions(&count, &list), 0u);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(list[0].label, L"CFG001");
    EXPECT_EQ(list[0].size, 64u * 32768);
    EXPECT_STREQ(list[1].label, L"LOG001");
    EXPECT_EQ(list[1].index, 4);
    std::free(list);
    // Later resets must not pick this file up again.
    unsetenv("QWIL_SIM_PARTITIONS");
}

TEST_F(PartitionCatalogueTest, find_msb_keeps_only_the_highest_bit) {
    // Zero has no highest bit and stays 0; 5 is 4 + 1 and gives 4; 96 is 64 + 32 and gives 64. The
    // last two rows cover the top bit of the word.
    const uint32_t cases[][2] = {{0, 0},
                                 {1, 1},
                                 {5, 4},
                                 {96, 64},
                                 {0x8000, 0x8000},
                                 {0xFFFFFFFF, 0x80000000},
                                 {0x80000001, 0x80000000}};
    for (const auto &c : cases) {
        EXPECT_EQ(findMSB(c[0]), c[1]) << c[0];
    }
}

} // namespace
} // namespace tbx::test
