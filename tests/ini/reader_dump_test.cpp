// The two printed forms of a dictionary, byte for byte.
#include "ini_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tbx::test::Dictionary;
using tbx::test::load_text;
using tbx::test::printed;

// A section header is stored as an entry with a null value and prints as UNDEF without brackets.
// The key with empty quotes has a value of length zero, which prints as [].
TEST(ReaderDump, dump_lists_entries_in_slot_order) {
    const Dictionary d = load_text("[s]\na = 1\n[t]\nk = \"\"\n");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(printed(quor_iniparser_dump, d.get()), "[s]=UNDEF\n[s:a]=[1]\n[t]=UNDEF\n[t:k]=[]\n");
}

TEST(ReaderDump, dump_ini_groups_keys_under_their_sections) {
    // The second [s] does not open a new group: "s:c" is stored after "st:b", yet it is printed
    // under the one "[s]" heading. Keys are padded to 30 columns before " = ".
    const Dictionary d = load_text("k = before\n[s]\na = 1\n[st]\nb = 2\n[s]\nc = 3\n");
    ASSERT_NE(d, nullptr);
    // A load gives keys at least an empty value, so a key with a null value has to be added by
    // hand. It is printed with nothing after the equals sign.
    ASSERT_EQ(quor_iniparser_set(d.get(), "s:none", nullptr), 0);
    // ":k" names no section; "st:b" belongs to "st" only.
    EXPECT_EQ(printed(quor_iniparser_dump_ini, d.get()), "\n"
                                                         "[s]\n"
                                                         "a                              = 1\n"
                                                         "c                              = 3\n"
                                                         "none                           = \n"
                                                         "\n"
                                                         "[st]\n"
                                                         "b                              = 2\n"
                                                         "\n");
}

// Both keys contain a colon, so neither counts as a section. The printer then falls back to one
// line for each entry, with the full key, no padding and no blank lines around it.
TEST(ReaderDump, dump_ini_without_sections_writes_every_entry) {
    const Dictionary d(quor_dictionary_new(0));
    ASSERT_EQ(quor_iniparser_set(d.get(), "a:b", "1"), 0);
    ASSERT_EQ(quor_iniparser_set(d.get(), "c:d", nullptr), 0);
    EXPECT_EQ(printed(quor_iniparser_dump_ini, d.get()), "a:b = 1\nc:d = \n");
}

TEST(ReaderDump, long_section_names_keep_their_keys) {
    // A loaded line may hold at most 1022 characters, so a name of 2000 can only come from direct
    // calls. The printer must match "name:k" to its section over the full length, or the key would
    // be missing below the heading.
    const std::string name(2000, 'n');
    const Dictionary d(quor_dictionary_new(0));
    ASSERT_EQ(quor_iniparser_set(d.get(), name.c_str(), nullptr), 0);
    ASSERT_EQ(quor_iniparser_set(d.get(), (name + ":k").c_str(), "v"), 0);
    EXPECT_EQ(printed(quor_iniparser_dump_ini, d.get()),
              "\n[" + name + "]\nk                              = v\n\n");
}

// A null dictionary leaves the stream empty, and a null stream makes the call return without
// writing. Both printers follow the same rule.
TEST(ReaderDump, missing_dictionary_or_stream_prints_nothing) {
    const Dictionary d(quor_dictionary_new(0));
    EXPECT_EQ(printed(quor_iniparser_dump, nullptr), "");
    EXPECT_EQ(printed(quor_iniparser_dump_ini, nullptr), "");
    quor_iniparser_dump(d.get(), nullptr);
    quor_iniparser_dump_ini(d.get(), nullptr);
}

} // namespace
