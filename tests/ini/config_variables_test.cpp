// The configuration variables of "[Variables]" in /etc/uefi_guid_map (the
// sandbox's private /etc).
#include "fault_injection.h"
#include "test_files.h"

#include "tamblirox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Each test writes a map file and reads variables back through getIniString and getIniU32, which
// fall back to the caller's default when the name or the file cannot be read. write_map surrounds
// the given lines with decoy sections, and lookup turns the returned pointer into text while
// settling who owns it.
constexpr const char *kGuidMap = "/etc/uefi_guid_map";
// Recognised by its address, not its text, so lookups must pass this very pointer.
const char *const kDefault = "default";

void write_map(const std::string &variables) {
    // The text must end with a newline, or the next section header would join its last line. The
    // Foo = 3 decoy comes first, so a search that ignored sections would return 3.
    tbx::test::write_file(kGuidMap, "[/usr/lib/libexample.so]\nFoo = 3\n[Variables]\n" + variables +
                                        "[variables]\nBar = 2\n");
}

// getIniString's result as text, releasing a new copy; "<default>" when
// the caller's own pointer came back.
std::string lookup(const char *name) {
    char *value = getIniString(name, kDefault);
    // This test comes before the free because the default is a literal that must not be released;
    // any other result is a new copy owned by the caller.
    if (value == kDefault) {
        return "<default>";
    }
    std::string text = value == nullptr ? "<null>" : value;
    std::free(value);
    return text;
}

TEST(ConfigVariables, string_found_only_under_exact_section_and_name) {
    write_map("Foo = 1\n");
    EXPECT_EQ(lookup("Foo"), "1");
    EXPECT_EQ(lookup("foo"), "<default>");
    EXPECT_EQ(lookup("Bar"), "<default>"); // only under "[variables]"
    EXPECT_EQ(lookup(nullptr), "<default>");
}

TEST(ConfigVariables, every_call_reads_the_file_afresh) {
    write_map("Foo = 1\n");
    EXPECT_EQ(lookup("Foo"), "1");
    // The new text has the same length as the old, so a changed size cannot be what reveals it.
    write_map("Foo = 2\n");
    EXPECT_EQ(lookup("Foo"), "2");
}

TEST(ConfigVariables, number_converted_like_strtoul_with_base) {
    write_map("Hex = 0x10\nOct = 010\nNeg = -1\nMax = 4294967295\nBig = 4294967296\n"
              "NegBig = -4294967296\nWord = abc\nSpaced = - 1\n");
    // Text that is present but not a number gives 0, not the default 7, which is left for a
    // missing name. Base 0 follows the prefix: 010 is 8 there but 10 in base 10. Negative text
    // wraps, so -1 gives 0xFFFFFFFF, but -4294967296 is out of range and saturates instead of
    // wrapping to 0.
    const struct {
        const char *name;
        int32_t base;
        uint32_t value;
    } cases[] = {
        {"Hex", 0, 16},
        {"Hex", 16, 16},
        {"Hex", 10, 0},
        {"Oct", 0, 8},
        {"Oct", 10, 10},
        {"Neg", 10, 0xFFFFFFFFu},
        {"Max", 0, 0xFFFFFFFFu},
        {"Big", 0, 0xFFFFFFFFu}, // saturates as strtoul does on the 32-bit controller
        {"NegBig", 0, 0xFFFFFFFFu},
        {"Word", 0, 0},
        {"Spaced", 0, 0},
        {"Hex", 1, 0}, // no such base
        {"Missing", 0, 7},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(getIniU32(c.name, 7, c.base), c.value) << c.name << " base " << c.base;
    }
    EXPECT_EQ(getIniU32(nullptr, 7, 0), 7u);
}

TEST(ConfigVariables, unreadable_map_gives_default_with_message) {
    // The empty string stands for a map that does not exist; the other content has a line with no
    // equals sign.
    for (const std::string &content : {std::string(), std::string("[Variables]\nbad line\n")}) {
        if (content.empty()) {
            std::remove(kGuidMap);
        } else {
            tbx::test::write_file(kGuidMap, content);
        }
        std::string found;
        uint32_t number = 0;
        const std::string messages = tbx::test::capture_stderr([&] {
            found = lookup("Foo");
            number = getIniU32("Foo", 7, 0);
        });
        EXPECT_EQ(found, "<default>");
        EXPECT_EQ(number, 7u);
        const std::string failure = "Couldn't open or parse config file /etc/uefi_guid_map!\n";
        EXPECT_NE(messages.find(failure), std::string::npos) << messages;
    }
}

TEST(ConfigVariables, memory_failure_gives_default_null_or_value_never_a_leak) {
    write_map("Foo = 1\n");
    // Declared outside the lambdas because one sets it and the other inspects and frees it.
    char *value = nullptr;
    const auto check = [&](std::size_t n) {
        // Null when only the copy failed; a failed stream buffer only slows
        // the read down.
        if (value != kDefault && value != nullptr) {
            EXPECT_STREQ(value, "1") << n;
            std::free(value);
        }
        // Changed, so that the next call loads it again.
        write_map("Foo = 1\n# run " + std::to_string(n) + "\n");
    };
    tbx::test::capture_stderr([&] {
        tbx::test::sweep_allocation_failures([&] { value = getIniString("Foo", kDefault); }, check);
    });
    // The sweep's last call must have succeeded, and its copy is released here.
    ASSERT_STREQ(value, "1");
    std::free(value);
}

} // namespace
