// Queries on a loaded dictionary: sections, texts, numbers, booleans and
// presence, changes through the reader, and the white-space trimmer.
#include "ini_fixture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using tbx::test::Dictionary;
using tbx::test::load_text;

TEST(ReaderQueries, sections_are_entries_without_colon_in_slot_order) {
    // The slots hold "a", "a:k", "a:b" and "c", because the second [a] finds its entry already
    // there. "a:b" was written as a header, but its colon makes it look like a key, so the count
    // is 2.
    const Dictionary d = load_text("[a]\nk = 1\n[a:b]\n[c]\n[a]\n");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(quor_iniparser_getnsec(d.get()), 2);
    EXPECT_STREQ(quor_iniparser_getsecname(d.get(), 0), "a");
    EXPECT_STREQ(quor_iniparser_getsecname(d.get(), 1), "c");
    // Valid indexes run from 0 to the section count minus 1. Indexes outside that range on either
    // side give null.
    EXPECT_EQ(quor_iniparser_getsecname(d.get(), 2), nullptr);
    EXPECT_EQ(quor_iniparser_getsecname(d.get(), -1), nullptr);
    EXPECT_EQ(quor_iniparser_getnsec(nullptr), -1);
    EXPECT_EQ(quor_iniparser_getsecname(nullptr, 0), nullptr);

    // A file holding just a comment still loads, so its section count is 0 and not the -1 that
    // stands for a null dictionary.
    const Dictionary empty = load_text("# nothing\n");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(quor_iniparser_getnsec(empty.get()), 0);
}

TEST(ReaderQueries, getstring_finds_exact_keys_only) {
    const Dictionary d = load_text("[s]\nKey = v\n");
    ASSERT_NE(d, nullptr);
    const char *def = "default";
    // A found value is compared as text, while the default is compared as a pointer: the caller
    // must get back the same pointer it passed in, not a copy.
    EXPECT_STREQ(quor_iniparser_getstring(d.get(), "s:Key", def), "v");
    EXPECT_EQ(quor_iniparser_getstring(d.get(), "s:key", def), def);
    EXPECT_EQ(quor_iniparser_getstring(d.get(), "S:Key", def), def);
    EXPECT_EQ(quor_iniparser_getstring(d.get(), "s", def), nullptr); // the section's own entry
    EXPECT_EQ(quor_iniparser_getstring(d.get(), nullptr, def), def);
    EXPECT_EQ(quor_iniparser_getstring(nullptr, "s:Key", def), def);
}

// A dictionary holding "s:v" = value, and the section entry "s".
Dictionary holding(const char *value) {
    // The results of the two set calls are not checked here. A value of "" is stored as an empty
    // text, which differs from the null held by "s".
    Dictionary d(quor_dictionary_new(0));
    quor_iniparser_set(d.get(), "s", nullptr);
    quor_iniparser_set(d.get(), "s:v", value);
    return d;
}

// Base 0 lets the prefix choose the base, so "0x10" is 16 and "010" is 8. Conversion stops at the
// first character that does not fit: "12abc" gives 12, and "abc" gives 0, not the default of 42.
// Values beyond 32 bits stop at the nearest limit.
TEST(ReaderQueries, getint_converts_like_strtol_base_0) {
    const struct {
        const char *value;
        int32_t number;
    } cases[] = {
        {"16", 16},
        {"0x10", 16},
        {"010", 8},
        {" -5", -5},
        {"+7", 7},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"2147483647", INT32_MAX},
        {"99999999999", INT32_MAX}, // saturates as strtol does on the 32-bit controller
        {"-99999999999", INT32_MIN},
    };
    for (const auto &c : cases) {
        // The temporary dictionary lives until the end of the whole statement, so the pointer from
        // get() stays valid during the call.
        EXPECT_EQ(quor_iniparser_getint(holding(c.value).get(), "s:v", 42), c.number) << c.value;
    }
    const Dictionary d = holding("1");
    EXPECT_EQ(quor_iniparser_getint(d.get(), "s:missing", 42), 42);
    // The section entry exists but has no text to convert, so a number query answers with the
    // default, just as it does for a missing key.
    EXPECT_EQ(quor_iniparser_getint(d.get(), "s", 42), 42);
    EXPECT_EQ(quor_iniparser_getint(nullptr, "s:v", 42), 42);
}

// Text that is no number converts to 0.0. The default of 9.0 appears only when the key is missing
// or its value is null, which the last two checks cover.
TEST(ReaderQueries, getdouble_converts_like_strtod) {
    EXPECT_DOUBLE_EQ(quor_iniparser_getdouble(holding("2.5").get(), "s:v", 9.0), 2.5);
    EXPECT_DOUBLE_EQ(quor_iniparser_getdouble(holding("-1e3").get(), "s:v", 9.0), -1000.0);
    EXPECT_DOUBLE_EQ(quor_iniparser_getdouble(holding("x").get(), "s:v", 9.0), 0.0);
    EXPECT_DOUBLE_EQ(quor_iniparser_getdouble(holding("1").get(), "s:missing", 9.0), 9.0);
    EXPECT_DOUBLE_EQ(quor_iniparser_getdouble(holding("1").get(), "s", 9.0), 9.0);
}

// The first character alone decides: 1, y, Y, t and T mean true, while 0, n, N, f and F mean
// false. Other beginnings give the default, so "off" is not false, and the leading space in " yes"
// is not skipped. Passing -1 as the default keeps that outcome apart from 0.
TEST(ReaderQueries, getboolean_reads_the_first_character) {
    const struct {
        const char *value;
        int32_t result;
    } cases[] = {
        {"1", 1}, {"Yes", 1},   {"y", 1}, {"true", 1}, {"T", 1}, {"0", 0},     {"No", 0},
        {"n", 0}, {"false", 0}, {"F", 0}, {"off", -1}, {"", -1}, {" yes", -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(quor_iniparser_getboolean(holding(c.value).get(), "s:v", -1), c.result)
            << c.value;
    }
    EXPECT_EQ(quor_iniparser_getboolean(holding("1").get(), "s:missing", -1), -1);
    EXPECT_EQ(quor_iniparser_getboolean(holding("1").get(), "s", -1), -1);
}

// Presence does not depend on the value: "s:v" holds an empty text and "s" holds null, and both
// count as found. Null arguments give 0, as an absent key does.
TEST(ReaderQueries, find_entry_sees_entries_with_and_without_value) {
    const Dictionary d = holding("");
    EXPECT_EQ(quor_iniparser_find_entry(d.get(), "s:v"), 1);
    EXPECT_EQ(quor_iniparser_find_entry(d.get(), "s"), 1);
    EXPECT_EQ(quor_iniparser_find_entry(d.get(), "t"), 0);
    EXPECT_EQ(quor_iniparser_find_entry(d.get(), nullptr), 0);
    EXPECT_EQ(quor_iniparser_find_entry(nullptr, "s"), 0);
}

TEST(ReaderQueries, set_and_unset_change_entries_by_exact_key) {
    const Dictionary d = holding("1");
    EXPECT_EQ(quor_iniparser_set(d.get(), "s:v", "2"), 0);
    // Different case makes this a second entry and not a change to "s:v", which still reads "2".
    // Removing "s:v" later leaves "S:V" in place.
    EXPECT_EQ(quor_iniparser_set(d.get(), "S:V", "3"), 0);
    EXPECT_STREQ(quor_iniparser_getstring(d.get(), "s:v", nullptr), "2");
    quor_iniparser_unset(d.get(), "s:v");
    EXPECT_EQ(quor_iniparser_find_entry(d.get(), "s:v"), 0);
    EXPECT_EQ(quor_iniparser_find_entry(d.get(), "S:V"), 1);
    EXPECT_EQ(quor_iniparser_set(nullptr, "k", "v"), -1);
    quor_iniparser_freedict(nullptr);
}

// The result is a new allocation even when nothing needs trimming, so it must be released with
// free. Inner spaces stay, and text made up of white space alone becomes an empty string, not
// null. Only a null argument gives null.
TEST(ReaderQueries, strstrip_returns_a_new_trimmed_copy) {
    const struct {
        const char *text;
        const char *stripped;
    } cases[] = {
        {"  a b  ", "a b"}, {"   ", ""}, {"", ""}, {"\t\r\n x\v\f", "x"}, {"plain", "plain"},
    };
    for (const auto &c : cases) {
        char *stripped = strstrip(c.text);
        ASSERT_NE(stripped, nullptr);
        EXPECT_STREQ(stripped, c.stripped);
        EXPECT_NE(stripped, c.text);
        std::free(stripped);
    }
    EXPECT_EQ(strstrip(nullptr), nullptr);
}

TEST(ReaderQueries, loads_in_parallel_threads_are_independent) {
    // The files are written before the threads start, and the paths are not changed afterwards, so
    // the threads can read them without a lock.
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        paths.push_back("/tmp/parallel" + std::to_string(i) + ".ini");
        tbx::test::write_file(paths.back(),
                              "[s" + std::to_string(i) + "]\nk = " + std::to_string(i) + "\n");
    }
    // Each thread writes its own element and the vector is never resized while they run, so no two
    // threads touch the same data. The initial -1 cannot be mistaken for an expected number, as
    // those run from 0 to 3.
    std::vector<int> found(paths.size(), -1);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The index is captured by value because the loop goes on changing its own copy. The
        // vectors are captured by reference and must therefore outlive the threads.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 50; ++round) {
                dictionary *d = quor_iniparser_load(paths[i].c_str());
                const std::string key = std::string("s").append(std::to_string(i)).append(":k");
                found[i] = quor_iniparser_getint(d, key.c_str(), -1);
                quor_iniparser_freedict(d);
            }
        });
    }
    // Joining comes before the results are read, both to wait for the last round and to make the
    // threads' writes visible here.
    for (auto &thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(found[i], static_cast<int>(i));
    }
}

} // namespace
