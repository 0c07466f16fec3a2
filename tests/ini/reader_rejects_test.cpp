// Files the loader reports or refuses: syntax errors, lines too long, NUL
// bytes, paths that cannot be read, and memory running out mid-load.
#include "fault_injection.h"
#include "ini_fixture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using namespace std::string_literals;
using tbx::test::Dictionary;
using tbx::test::load_text;

// One bad or borderline file together with the outcome of loading it. The messages are compared
// whole, so a missing or an additional line fails the case too.
struct Reject {
    const char *name;
    std::string text;
    std::string messages; // what the load writes to the standard error stream
    // False means that the load returns null, even if some lines had already been stored when it
    // failed.
    bool loads;
};

// The echoed text has lost its trailing white space but keeps the leading part: "  bad three \t"
// is reported as "  bad three".
std::string syntax_error(int line, const std::string &text) {
    return "iniparser: syntax error in /tmp/test.ini (" + std::to_string(line) + "):\n-> " + text +
           "\n";
}

std::string too_long(int line) {
    return "iniparser: input line too long in /tmp/test.ini (" + std::to_string(line) + ")\n";
}

const Reject kRejects[] = {
    {"syntax_error_before_a_stored_line_is_forgiven", "[s]\n; note\nk = v\n",
     syntax_error(2, "; note"), true},
    {"syntax_error_after_the_last_stored_line_fails", "[s]\nk = v\n; note\n",
     syntax_error(3, "; note") + "iniparser: errors 1\n", false},
    {"errors_count_from_the_last_stored_line", "[s]\nbad one\nk = v\nbad two\n  bad three \t\n",
     syntax_error(2, "bad one") + syntax_error(4, "bad two") + syntax_error(5, "  bad three") +
         "iniparser: errors 2\n",
     false},
    {"section_header_forgives_errors_too", "bad\n[s]\n", syntax_error(1, "bad"), true},
    {"lone_backslash_does_not_continue", "[s]\n\\\nk = v\n", syntax_error(2, "\\"), true},
    {"key_must_not_be_empty", "[s]\n= v\n", syntax_error(2, "= v") + "iniparser: errors 1\n",
     false},
    {"header_with_trailing_text_is_not_a_header", "[s] x\n",
     syntax_error(1, "[s] x") + "iniparser: errors 1\n", false},
    {"line_numbers_count_continuation_lines", "[s]\na = 1\\\n2\n; bad\n",
     syntax_error(4, "; bad") + "iniparser: errors 1\n", false},
    {"line_of_1023_characters_is_too_long", "[s]\n" + std::string(1023, 'x') + "\n", too_long(2),
     false},
    {"continued_line_beyond_1023_characters_is_too_long",
     "[s]\na = " + std::string(600, 'x') + "\\\n" + std::string(600, 'y') + "\n", too_long(3),
     false},
    {"nul_byte_before_newline_leaves_line_without_end", "[s]\nk = v\0w\nj = 1\n"s, too_long(2),
     false},
};

// This empty class exists to carry the table row into the test body, which reads it through
// GetParam().
class ReaderReject : public testing::TestWithParam<Reject> {};

TEST_P(ReaderReject, reports_as_expected) {
    std::string messages;
    const Dictionary d = load_text(GetParam().text, &messages);
    // Only the presence of a dictionary is compared, as a forgiven error must still give one.
    EXPECT_EQ(d != nullptr, GetParam().loads);
    EXPECT_EQ(messages, GetParam().messages);
}

INSTANTIATE_TEST_SUITE_P(Ini, ReaderReject, testing::ValuesIn(kRejects),
                         [](const testing::TestParamInfo<Reject> &info) {
                             // The row's name becomes part of the test name, so it has to be
                             // unique and made of letters, digits and underscores.
                             return info.param.name;
                         });

TEST(ReaderPaths, unreadable_paths_cannot_be_opened) {
    // A directory is treated like a missing file: both give null and the same "cannot open"
    // message.
    for (const char *path : {"/tmp/missing.ini", "/tmp"}) {
        dictionary *d = nullptr;
        const std::string messages =
            tbx::test::capture_stderr([&] { d = quor_iniparser_load(path); });
        EXPECT_EQ(d, nullptr) << path;
        EXPECT_EQ(messages, "iniparser: cannot open "s + path + "\n");
    }
    // A null path also gives null, without reaching the point of opening a file.
    EXPECT_EQ(quor_iniparser_load(nullptr), nullptr);
}

TEST(ReaderMemoryFailure, load_gives_whole_dictionary_or_clean_failure) {
    // Enough keys to make the dictionary grow during the load.
    std::string text = "[s]\n";
    // The section and 140 keys make 141 entries, which is more than the 128 default slots, so one
    // growth happens on the way.
    for (int i = 0; i < 140; ++i) {
        text.append("k").append(std::to_string(i)).append(" = v\n");
    }
    // This load gives the expected contents and also writes the file that the sweep below loads
    // again and again.
    const Dictionary whole = load_text(text);
    ASSERT_NE(whole, nullptr);
    const std::string expected = tbx::test::printed(quor_iniparser_dump, whole.get());

    Dictionary d;
    std::size_t failures = 0;
    // The capture encloses the whole sweep, so the messages of the failing loads pile up in one
    // text that is examined afterwards.
    const std::string messages = tbx::test::capture_stderr([&] {
        failures = tbx::test::sweep_allocation_failures(
            [&] { d.reset(quor_iniparser_load(tbx::test::kIniPath)); },
            [&](std::size_t n) {
                // A failed stream buffer only slows the read down.
                if (d != nullptr) {
                    EXPECT_EQ(tbx::test::printed(quor_iniparser_dump, d.get()), expected) << n;
                }
            });
    });
    // More failing points than there are keys show that the sweep went on into the storing of
    // entries and did not end at the opening of the file.
    EXPECT_GT(failures, 140u);
    std::istringstream lines(messages);
    // Which message appears depends on the allocation that failed, so each line is only required
    // to be one of four known ones. A syntax error or a positive error count would fail here.
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line == "iniparser: cannot open /tmp/test.ini" ||
                    line == "iniparser: cannot allocate dictionary" ||
                    line == "iniparser: memory allocation failure" ||
                    line == "iniparser: errors -1")
            << line;
    }
    // Running out of memory while storing must be reported by these two lines in direct
    // succession, and at least one round of the sweep has to get that far.
    EXPECT_NE(messages.find("iniparser: memory allocation failure\niniparser: errors -1\n"),
              std::string::npos);
}

} // namespace
