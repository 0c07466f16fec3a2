// The GUID index behind the instance database: after any mix of additions
// and removals, through its growth, it finds exactly the GUIDs it holds.
#include "registry/hash_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

namespace {

struct GuidLess {
    bool operator()(const GUID &a, const GUID &b) const {
        return std::memcmp(&a, &b, sizeof a) < 0;
    }
};

TEST(GuidIndex, finds_what_it_holds_through_any_additions_and_removals) {
    tbx::registry::GuidIndex<int> index;
    std::map<GUID, int, GuidLess> model;
    std::mt19937 random(7);
    // Few distinct GUIDs, so that additions meet present ones and removals
    // make holes inside runs of neighbours.
    const auto some_guid = [&] {
        GUID guid{};
        guid.Data1 = random() % 600;
        return guid;
    };
    for (int step = 0; step < 20000; ++step) {
        const GUID guid = some_guid();
        if (random() % 3 == 0) {
            index.erase(guid);
            model.erase(guid);
        } else {
            index.find_or_add(guid) = step;
            model[guid] = step;
        }
        if (step % 1000 == 999) {
            for (uint32_t data1 = 0; data1 < 600; ++data1) {
                GUID probe{};
                probe.Data1 = data1;
                const auto expected = model.find(probe);
                const int *found = index.find(probe);
                ASSERT_EQ(found != nullptr, expected != model.end()) << data1;
                if (found != nullptr) {
                    EXPECT_EQ(*found, expected->second);
                }
            }
        }
    }
}

} // namespace
