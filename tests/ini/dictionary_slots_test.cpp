// The dictionary's slots: hashing, capacity, where entries go, how values
// are replaced and removed, and its dump.
#include "ini_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tbx::test::Dictionary;
using tbx::test::printed;

// Passing 0 asks for the default capacity of 128 slots. The returned owner frees the dictionary
// when the test ends, and it holds null if the allocation failed.
Dictionary fresh(int32_t capacity = 0) {
    return Dictionary(quor_dictionary_new(capacity));
}

TEST(DictionarySlots, hash_is_jenkins_one_at_a_time_over_unsigned_bytes) {
    // The empty key hashes to 0, the same number that a free slot holds, so a zero hash alone does
    // not show that a slot is free. The "\xff" row guards the unsigned reading of bytes: a signed
    // char would be sign-extended to 0xffffffff before being added and give another hash.
    const struct {
        const char *key;
        uint32_t hash;
    } cases[] = {
        {"", 0u},
        {"a", 0xca2e9442u},
        {"The quick brown fox jumps over the lazy dog", 0x519e91f5u},
        {"\xff", 0xc7b20f1du},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(quor_dictionary_hash(c.key), c.hash) << c.key;
    }
}

TEST(DictionarySlots, new_raises_capacity_to_at_least_128) {
    const struct {
        int32_t requested;
        int32_t capacity;
    } cases[] = {{-1, 128}, {0, 128}, {127, 128}, {128, 128}, {300, 300}};
    for (const auto &c : cases) {
        const Dictionary d = fresh(c.requested);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->capacity, c.capacity) << c.requested;
        EXPECT_EQ(d->count, 0);
        // All three arrays must start cleared over the whole capacity, because a null key is what
        // marks a slot as free.
        for (int32_t slot = 0; slot < d->capacity; ++slot) {
            ASSERT_EQ(d->keys[slot], nullptr);
            ASSERT_EQ(d->values[slot], nullptr);
            ASSERT_EQ(d->hashes[slot], 0u);
        }
    }
}

// Keys are compared with case, so "a" and "A" take slots 0 and 1. The third call finds "a" again
// and swaps only its value, which leaves the count at 2 and slot 0 holding "3".
TEST(DictionarySlots, set_replaces_value_in_the_same_slot) {
    const Dictionary d = fresh();
    ASSERT_EQ(quor_dictionary_set(d.get(), "a", "1"), 0);
    ASSERT_EQ(quor_dictionary_set(d.get(), "A", "2"), 0);
    ASSERT_EQ(quor_dictionary_set(d.get(), "a", "3"), 0);
    EXPECT_EQ(d->count, 2);
    EXPECT_STREQ(d->keys[0], "a");
    EXPECT_STREQ(d->values[0], "3");
    EXPECT_EQ(d->hashes[0], quor_dictionary_hash("a"));
    EXPECT_STREQ(d->keys[1], "A");
    EXPECT_STREQ(quor_dictionary_get(d.get(), "A", "none"), "2");
}

// A key stored with a null value is still present, so a lookup gives that null back. The caller's
// default is returned just for keys that are absent, as "t" is here.
TEST(DictionarySlots, entry_without_value_is_found_as_null_not_default) {
    const Dictionary d = fresh();
    ASSERT_EQ(quor_dictionary_set(d.get(), "s", nullptr), 0);
    EXPECT_EQ(quor_dictionary_get(d.get(), "s", "none"), nullptr);
    EXPECT_STREQ(quor_dictionary_get(d.get(), "t", "none"), "none");
}

TEST(DictionarySlots, set_copies_key_and_value) {
    const Dictionary d = fresh();
    std::string key = "k";
    std::string value = "v";
    ASSERT_EQ(quor_dictionary_set(d.get(), key.c_str(), value.c_str()), 0);
    // Overwriting the caller's buffers after the call shows whether the dictionary kept pointers
    // into them. If it had, the stored key would now read "x" and the lookup of "k" would fail.
    key[0] = 'x';
    value[0] = 'x';
    EXPECT_STREQ(quor_dictionary_get(d.get(), "k", nullptr), "v");
}

TEST(DictionarySlots, key_beyond_capacity_doubles_arrays_keeping_slots) {
    const Dictionary d = fresh();
    // Keys "0" to "127" fill the 128 slots without growth. The 129th key, "128", finds no free
    // slot and doubles the arrays to 256.
    for (int i = 0; i <= 128; ++i) {
        ASSERT_EQ(quor_dictionary_set(d.get(), std::to_string(i).c_str(), "v"), 0);
        ASSERT_EQ(d->capacity, i < 128 ? 128 : 256);
    }
    EXPECT_EQ(d->count, 129);
    // Growth must move keys and hashes together and keep their positions, since slot order is also
    // the order in which dumps and section queries list entries.
    for (int i = 0; i <= 128; ++i) {
        ASSERT_STREQ(d->keys[i], std::to_string(i).c_str());
        ASSERT_EQ(d->hashes[i], quor_dictionary_hash(d->keys[i]));
    }
    // The added half has to be cleared as well. Slot 129 is the first one after the new key and
    // 255 is the last of the grown arrays.
    EXPECT_EQ(d->keys[129], nullptr);
    EXPECT_EQ(d->hashes[255], 0u);
}

TEST(DictionarySlots, unset_frees_a_slot_that_the_next_key_takes) {
    const Dictionary d = fresh();
    for (const char *key : {"a", "b", "c"}) {
        ASSERT_EQ(quor_dictionary_set(d.get(), key, "v"), 0);
    }
    // Removing "b" empties slot 1 and leaves "c" in slot 2, so entries are not shifted down to
    // close the gap.
    quor_dictionary_unset(d.get(), "b");
    EXPECT_EQ(d->count, 2);
    EXPECT_EQ(d->keys[1], nullptr);
    EXPECT_EQ(d->values[1], nullptr);
    EXPECT_EQ(d->hashes[1], 0u);
    quor_dictionary_unset(d.get(), "missing");
    EXPECT_EQ(d->count, 2);

    // The new key goes into the first free slot, not after the last entry. The dump therefore
    // lists "d" between "a" and "c", although it was stored last.
    ASSERT_EQ(quor_dictionary_set(d.get(), "d", "v"), 0);
    EXPECT_STREQ(d->keys[1], "d");
    EXPECT_EQ(printed(quor_iniparser_dump, d.get()), "[a]=[v]\n[d]=[v]\n[c]=[v]\n");
}

TEST(DictionarySlots, stored_texts_may_be_passed_back_in) {
    const Dictionary d = fresh();
    ASSERT_EQ(quor_dictionary_set(d.get(), "k", "value"), 0);
    // The argument is the very text that this call replaces, so it has to be copied before the old
    // value is freed.
    ASSERT_EQ(quor_dictionary_set(d.get(), "k", d->values[0]), 0);
    EXPECT_STREQ(d->values[0], "value");
    ASSERT_EQ(quor_dictionary_set(d.get(), d->keys[0], "other"), 0);
    EXPECT_STREQ(d->values[0], "other");
    // Here the key argument belongs to the entry being removed, so unset must be done with reading
    // it before it frees that key.
    quor_dictionary_unset(d.get(), d->keys[0]);
    EXPECT_EQ(d->count, 0);
}

// The setter reports a null dictionary or key with -1, while the calls that return nothing simply
// do nothing. The closing count shows that none of them stored an entry.
TEST(DictionarySlots, null_arguments_change_nothing) {
    const Dictionary d = fresh();
    EXPECT_EQ(quor_dictionary_set(nullptr, "k", "v"), -1);
    EXPECT_EQ(quor_dictionary_set(d.get(), nullptr, "v"), -1);
    quor_dictionary_unset(d.get(), nullptr);
    quor_dictionary_dump(d.get(), nullptr);
    quor_dictionary_dump(nullptr, stdout);
    quor_dictionary_del(nullptr);
    EXPECT_EQ(d->count, 0);
}

// Keys are right-aligned to 20 columns: "s" gets 19 spaces in front and "s:key" gets 15. A key of
// 24 characters is printed whole and pushes its value to the right. A null value shows as [UNDEF],
// an empty one as [].
TEST(DictionarySlots, dump_pads_keys_and_marks_missing_values) {
    const Dictionary d = fresh();
    EXPECT_EQ(printed(quor_dictionary_dump, d.get()), "empty dictionary\n");
    ASSERT_EQ(quor_dictionary_set(d.get(), "s", nullptr), 0);
    ASSERT_EQ(quor_dictionary_set(d.get(), "s:key", "value"), 0);
    ASSERT_EQ(quor_dictionary_set(d.get(), "a-key-longer-than-twenty", ""), 0);
    EXPECT_EQ(printed(quor_dictionary_dump, d.get()), "                   s\t[UNDEF]\n"
                                                      "               s:key\t[value]\n"
                                                      "a-key-longer-than-twenty\t[]\n");
}

} // namespace
