// A table that breaks the rules grants rely on (written so by other code,
// or damaged) is put right under the semaphore on the next grant, with one
// line of the debug log: partCount cut to the 10 entries there are, entries
// that count no grant dropped, read-write counts set to 1, everything after
// the last entry in use cleared. A read-only count never wraps.
#include "attached_table.h"
#include "captured_log.h"
#include "grant_calls.h"
#include "shared_table_view.h"
#include "tamblirox.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace tbx::test {
namespace {

void put(AccessControlSharedMem &table, int i, const char *label, uint32_t type, uint32_t count) {
    std::snprintf(table.entries[i].partitionLabel, 8, "%s", label);
    std::snprintf(table.entries[i].mountPoint, 64, "/mmc1/%s", label);
    table.entries[i].accessType = type;
    table.entries[i].refCount = count;
}

struct Damage {
    const char *name;
    std::function<void(AccessControlSharedMem &)> write;
    std::string repair_line;  // after "GetCompAccess: repaired the access table: "
    std::vector<Grant> after; // once a read-only grant of nvx0n has gone through
};

class DamagedTable : public testing::TestWithParam<Damage> {};

TEST_P(DamagedTable, is_repaired_on_the_next_grant) {
    EXPECT_TRUE(mounted().empty());
    {
        HeldSemaphore held; // as a process of other code writes it
        GetParam().write(*gAccessControlSharedMem);
    }
    clear_log();
    EXPECT_TRUE(granted("nvx0n", kRO));
    EXPECT_EQ(count_logged("GetCompAccess", std::string("GetCompAccess: repaired the access "
                                                        "table: ") +
                                                GetParam().repair_line),
              1u)
        << log_text();
    EXPECT_EQ(mounted(), GetParam().after);
    const std::vector<unsigned char> bytes = segment_bytes();
    const std::size_t end = 4 + 288 * GetParam().after.size();
    EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<long>(end), bytes.begin() + 2884,
                            [](unsigned char b) { return b == 0; }));
    // Once repaired, the next grant finds nothing to put right.
    clear_log();
    EXPECT_TRUE(granted("nvx0n", kRO));
    EXPECT_EQ(count_in_log("repaired"), 0u);
}

const Grant kA{"nvx0a", "/mmc1/nvx0a", kRO, 2};
const Grant kN{"nvx0n", "/mmc1/nvx0n", kRO, 1};

// One entry in use, and a partCount that claims count.
Damage claimed_count(const char *name, uint32_t count, const char *shown) {
    return Damage{name,
                  [count](AccessControlSharedMem &t) {
                      put(t, 0, "nvx0a", kRO, 2);
                      t.partCount = count;
                  },
                  (std::string("partCount was ") + shown +
                   ", 9 entries counting no grant dropped, 0 read-write counts set to 1\n"),
                  {kA, kN}};
}

INSTANTIATE_TEST_SUITE_P(
    AccessRecovery, DamagedTable,
    testing::Values(
        claimed_count("part_count_50", 50, "32"),
        claimed_count("part_count_all_ones", 0xFFFFFFFF, "ffffffff"),
        Damage{"entries_counting_no_grant_and_read_write_counting_three",
               [](AccessControlSharedMem &t) {
                   put(t, 0, "nvx0z", kRO, 0);
                   put(t, 1, "nvx0a", kRO, 2);
                   put(t, 2, "nvx0w", kRW, 3);
                   put(t, 3, "nvx0y", kRW, 0);
                   put(t, 6, "nvx0g", kRO, 1); // beyond the entries in use
                   t.partCount = 4;
               },
               "partCount was 4, 2 entries counting no grant dropped, 1 read-write counts set to "
               "1\n",
               {kA, {"nvx0w", "/mmc1/nvx0w", kRW, 1}, kN}}),
    [](const testing::TestParamInfo<Damage> &info) { return info.param.name; });

TEST(AccessRecovery, a_read_only_count_at_its_largest_never_wraps) {
    EXPECT_TRUE(mounted().empty());
    constexpr uint32_t kLargest = std::numeric_limits<uint32_t>::max();
    {
        HeldSemaphore held;
        put(*gAccessControlSharedMem, 0, "nvx0a", kRO, kLargest);
        gAccessControlSharedMem->partCount = 1;
    }
    EXPECT_FALSE(granted("nvx0a", kRO));
    EXPECT_EQ(count_logged("GetCompAccess",
                           "GetCompAccess: refCount of nvx0a is at its largest, not granted\n"),
              1u);
    EXPECT_FALSE(granted("nvx0a", kRW));
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0a", "/mmc1/nvx0a", kRO, kLargest}}));
    EXPECT_EQ(ReleaseCompAccess("nvx0a", nullptr), 0);
    EXPECT_TRUE(granted("nvx0a", kRO));
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0a", "/mmc1/nvx0a", kRO, kLargest}}));
}

} // namespace
} // namespace tbx::test
