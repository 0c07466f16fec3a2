// The dictionary when memory runs out: no call leaves anything allocated or
// half-changed behind.
#include "fault_injection.h"
#include "ini_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tbx::test::Dictionary;
using tbx::test::printed;
using tbx::test::sweep_allocation_failures;

TEST(DictionaryMemoryFailure, new_gives_null_at_every_failing_allocation) {
    Dictionary d;
    const std::size_t points =
        sweep_allocation_failures([&] { d.reset(quor_dictionary_new(0)); },
                                  [&](std::size_t n) { EXPECT_EQ(d, nullptr) << n; });
    EXPECT_EQ(points, 4u); // the record and its three arrays
    ASSERT_NE(d, nullptr);
}

// A dictionary with `entries` keys "0", "1", ... in the default capacity.
Dictionary filled(int entries) {
    Dictionary d(quor_dictionary_new(0));
    for (int i = 0; i < entries; ++i) {
        quor_dictionary_set(d.get(), std::to_string(i).c_str(), "v");
    }
    return d;
}

TEST(DictionaryMemoryFailure, failed_set_leaves_dictionary_unchanged) {
    const struct {
        const char *name;
        int entries; // 128 fills every slot, so a new key must grow the arrays
        const char *key;
        const char *value;
    } cases[] = {
        {"new key", 3, "new", "value"},
        {"new key into full arrays", 128, "new", "value"},
        {"replaced value", 3, "1", "other"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Dictionary d = filled(c.entries);
        const std::string before = printed(quor_iniparser_dump, d.get());
        const int32_t capacity = d->capacity;
        int32_t result = 0;
        sweep_allocation_failures([&] { result = quor_dictionary_set(d.get(), c.key, c.value); },
                                  [&](std::size_t n) {
                                      EXPECT_EQ(result, -1) << n;
                                      EXPECT_EQ(printed(quor_iniparser_dump, d.get()), before);
                                      EXPECT_EQ(d->capacity, capacity);
                                  });
        EXPECT_EQ(result, 0);
        EXPECT_STREQ(quor_dictionary_get(d.get(), c.key, nullptr), c.value);
    }
}

} // namespace
