// What a loaded file becomes: one small file per rule of the INI syntax,
// compared with the dump of the dictionary it loads into.
#include "ini_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;
using tbx::test::Dictionary;
using tbx::test::load_text;
using tbx::test::printed;

// One small file and the dump it must produce. The dump shows slot order, full keys and the
// difference between null and empty values in a single text.
struct Rule {
    const char *name;
    std::string text;
    std::string dump; // quor_iniparser_dump of the loaded dictionary
};

// This must be defined before the table below, which copies it while it is being initialised;
// within one source file that happens in order of definition.
const std::string kLongValue(1018, 'x'); // "k = " and this make a 1022-character line

// Keys are stored as section, colon, key, so "k" under [a:b] becomes "a:b:k", and a key before the
// first header becomes ":k". Slots keep the place of first storage: in the repeated section, "a"
// changes to 4 in its old slot while "c" lands after "t:b". A line starting with a semicolon is
// not a comment, so "; a = b" stores the key "; a". The row with a NUL byte needs the s suffix,
// without which the text would end at that byte.
const Rule kRules[] = {
    {"section_header_and_key", "[s]\nk = v\n", "[s]=UNDEF\n[s:k]=[v]\n"},
    {"white_space_around_names_keys_and_values_is_removed", "  [  s t  ]  \n\t k  x =  v  w \t\n",
     "[s t]=UNDEF\n[s t:k  x]=[v  w]\n"},
    {"double_quotes_keep_semicolons", "[s]\na = \"x;y\"\n", "[s]=UNDEF\n[s:a]=[x;y]\n"},
    {"single_quotes_keep_hashes", "[s]\na = 'x # y'\n", "[s]=UNDEF\n[s:a]=[x # y]\n"},
    {"unquoted_value_ends_before_semicolon_or_hash", "[s]\na = x;y\nb = x #y\n",
     "[s]=UNDEF\n[s:a]=[x]\n[s:b]=[x]\n"},
    {"text_inside_quotes_is_trimmed", "[s]\na = \" x \"\n", "[s]=UNDEF\n[s:a]=[x]\n"},
    {"text_after_closing_quote_is_ignored", "[s]\na = \"x\" ; note\n", "[s]=UNDEF\n[s:a]=[x]\n"},
    {"unclosed_quote_keeps_the_quoted_text", "[s]\na = \"x y\n", "[s]=UNDEF\n[s:a]=[x y]\n"},
    {"empty_quotes_give_empty_value", "[s]\na = \"\"\nb = ''\n", "[s]=UNDEF\n[s:a]=[]\n[s:b]=[]\n"},
    {"nothing_or_comment_after_equals_gives_empty_value", "[s]\na =\nb = # note\nc = ;note\n",
     "[s]=UNDEF\n[s:a]=[]\n[s:b]=[]\n[s:c]=[]\n"},
    {"value_keeps_later_equals_signs", "[s]\nurl = a=b\n", "[s]=UNDEF\n[s:url]=[a=b]\n"},
    {"comments_and_blank_lines_are_skipped", "# top\n\n[s]\n   # indented\n\t\nk = v\n",
     "[s]=UNDEF\n[s:k]=[v]\n"},
    {"semicolon_line_with_equals_is_a_key", "[s]\n; a = b\n", "[s]=UNDEF\n[s:; a]=[b]\n"},
    {"backslash_joins_the_next_line", "[s]\na = one \\\ntwo\n", "[s]=UNDEF\n[s:a]=[one two]\n"},
    {"backslashes_join_several_lines_keeping_inner_space", "[s]\na = 1\\\n2  \\\n3\n",
     "[s]=UNDEF\n[s:a]=[12  3]\n"},
    {"keys_and_sections_are_case_sensitive", "[S]\nK = 1\nk = 2\n[s]\n",
     "[S]=UNDEF\n[S:K]=[1]\n[S:k]=[2]\n[s]=UNDEF\n"},
    {"repeated_key_keeps_first_slot_and_later_value", "[s]\na = 1\nb = 2\na = 3\n",
     "[s]=UNDEF\n[s:a]=[3]\n[s:b]=[2]\n"},
    {"repeated_section_merges_at_its_first_place", "[s]\na = 1\n[t]\nb = 2\n[s]\nc = 3\na = 4\n",
     "[s]=UNDEF\n[s:a]=[4]\n[t]=UNDEF\n[t:b]=[2]\n[s:c]=[3]\n"},
    {"section_name_may_hold_a_colon", "[a:b]\nk = v\n", "[a:b]=UNDEF\n[a:b:k]=[v]\n"},
    {"key_before_any_section_gets_an_empty_section_name", "k = v\n[s]\n", "[:k]=[v]\n[s]=UNDEF\n"},
    {"empty_brackets_name_an_empty_section", "[]\nk = v\n", "[]=UNDEF\n[:k]=[v]\n"},
    {"last_line_without_newline_is_stored", "[s]\nk = v", "[s]=UNDEF\n[s:k]=[v]\n"},
    {"carriage_returns_are_white_space", "[s]\r\nk = v\r\n", "[s]=UNDEF\n[s:k]=[v]\n"},
    {"nul_byte_ends_the_text_of_the_last_line", "[s]\nk = v\0junk"s, "[s]=UNDEF\n[s:k]=[v]\n"},
    {"line_of_1022_characters_is_read", "[s]\nk = " + kLongValue + "\n",
     "[s]=UNDEF\n[s:k]=[" + kLongValue + "]\n"},
    {"empty_file_loads_empty", "", ""},
    {"comments_and_blank_lines_alone_load_empty", "# a\n\n   \n#b", ""},
};

// It adds nothing to the fixture and only gives the parameterised test its row type.
class ReaderRule : public testing::TestWithParam<Rule> {};

TEST_P(ReaderRule, loads_into_expected_entries) {
    std::string messages;
    const Dictionary d = load_text(GetParam().text, &messages);
    // A null result stops the test here, before the dump is made, and shows the loader's messages
    // as the reason.
    ASSERT_NE(d, nullptr) << messages;
    EXPECT_EQ(printed(quor_iniparser_dump, d.get()), GetParam().dump);
    // These files follow the rules, so the loader must stay silent; a forgiven syntax error would
    // leave the dump right but fail here.
    EXPECT_EQ(messages, "");
}

INSTANTIATE_TEST_SUITE_P(Ini, ReaderRule, testing::ValuesIn(kRules),
                         [](const testing::TestParamInfo<Rule> &info) { return info.param.name; });

// The full key would have 600 + 1 + 500 = 1101 characters. The cut at 1024 keeps the section, the
// colon and the first 423 characters of the key. Both lines, of 602 and 504 characters, are within
// the line limit, so the load itself succeeds.
TEST(ReaderKeys, full_key_is_cut_at_1024_characters) {
    const std::string section(600, 's');
    const std::string key(500, 'k');
    const Dictionary d = load_text("[" + section + "]\n" + key + " = v\n");
    ASSERT_NE(d, nullptr);
    // The count is checked first because the next line reads slot 1, which holds a key only if
    // both entries were stored.
    ASSERT_EQ(d->count, 2);
    EXPECT_EQ(d->keys[1], (section + ":" + key).substr(0, 1024));
}

} // namespace
