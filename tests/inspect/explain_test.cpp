// tamblirox-inspect explain: every way of writing a result finds the same
// meanings; each status of the public header is explained by the calls
// that give it; values in several families list each; what is no result
// or no value at all is told apart.
#include "inspect_runner.h"

#include "tamblirox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace tbx::test {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST(InspectExplain, every_written_form_of_a_status_gives_the_same_report) {
    // The report for the full hexadecimal form serves as the reference. Its heading shows the name
    // and the value in a fixed form, not the text that was typed, which is why the other spellings
    // can be compared with it byte for byte.
    const InspectRun reference = run_inspect({"explain", "0x8000000e"});
    EXPECT_EQ(reference.status, 0);
    EXPECT_THAT(reference.out,
                AllOf(StartsWith("EFI_NOT_FOUND (0x8000000e), a UEFI status: "),
                      HasSubstr("\n  sendCommandByGuid\n"), HasSubstr("\n  novra_fopen_1\n"),
                      HasSubstr("\n  novra_GetDirList_1\n")));
    // Hexadecimal works without its prefix, and names work in either case and without "EFI_". The
    // two decimal forms are the same 32 bits: 2147483662 unsigned, and 2147483662 - 4294967296 =
    // -2147483634 signed.
    for (const char *typed : {"0x8000000E", "8000000e", "EFI_NOT_FOUND", "efi_not_found",
                              "NOT_FOUND", "2147483662", "-2147483634"}) {
        const InspectRun run = run_inspect({"explain", typed});
        EXPECT_EQ(run.status, 0) << typed;
        EXPECT_EQ(run.out, reference.out) << typed;
        EXPECT_EQ(run.err, "") << typed;
    }
}

TEST(InspectExplain, each_status_of_the_header_names_the_calls_that_give_it) {
    // The values come from the header's constants and the names are spelled out beside them, so a
    // disagreement between the header and the command's own table shows up here.
    const std::pair<uint32_t, const char *> statuses[] = {
        {EFI_SUCCESS, "EFI_SUCCESS"},
        {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
        {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
        {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
        {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
        {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
        {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
        {EFI_ABORTED, "EFI_ABORTED"},
    };
    for (const auto &[value, name] : statuses) {
        // Two characters for "0x", eight digits and the closing NUL make 11 bytes.
        char hex[11];
        std::snprintf(hex, sizeof hex, "0x%08x", value);
        const InspectRun run = run_inspect({"explain", hex});
        EXPECT_EQ(run.status, 0) << name;
        EXPECT_THAT(run.out, HasSubstr(std::string(name) + " (" + hex + "), a UEFI status: "));
        // The library's own causes, not only a protocol's status passed on.
        EXPECT_THAT(run.out, Not(HasSubstr("never gives itself"))) << name;
    }
}

// Families are told apart by the calls that give the value, not by its bits: -1 and (uint32_t)-1
// are both 0xffffffff, yet each family writes it in its own form. The opening covers the count and
// the first meaning, and the loop covers the other four.
TEST(InspectExplain, value_of_several_families_lists_each) {
    const InspectRun run = run_inspect({"explain", "-1"});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, StartsWith("-1 (0xffffffff) has 5 meanings, one in each family that "
                                    "gives it.\n\n-1, a registry result: failure.\n"
                                    "  getProtocolInstanceByGuid, getProtocolInstanceByGuid2\n"));
    // The two newlines in front require a blank line before each meaning, so that it starts its
    // own paragraph.
    for (const char *heading :
         {"\n\n-1, a storage session result: the access state query failed.\n",
          "\n\n(uint32_t)-1, a partition catalogue result: memory ran out.\n",
          "\n\n(uint32_t)-1, a partition roots result: nothing is granted or mounted.\n",
          "\n\n-1, a transfer packets result: failure.\n"}) {
        EXPECT_THAT(run.out, HasSubstr(heading));
    }
    // The same holds for a small positive number: 1 is a failure in one family and a refusal in
    // another, and it is also given by unloadLibrary.
    const InspectRun one = run_inspect({"explain", "1"});
    EXPECT_THAT(one.out, AllOf(HasSubstr("1, an access control result: failure.\n"),
                               HasSubstr("1, a storage session result: refused by the storage "
                                         "service.\n"),
                               HasSubstr("  unloadLibrary\n")));
}

TEST(InspectExplain, statuses_and_results_beyond_the_numbers) {
    // A standard status that the library does not produce itself can still reach a caller through
    // sendCommandByGuid, so it is explained with status 0 and not treated as unknown.
    const InspectRun passed_on = run_inspect({"explain", "EFI_TIMEOUT"});
    EXPECT_EQ(passed_on.status, 0);
    EXPECT_EQ(passed_on.out,
              "EFI_TIMEOUT (0x80000012), a UEFI status: a standard UEFI status that the\n"
              "library never gives itself.\n"
              "  sendCommandByGuid\n"
              "      a protocol library's CMD entry point returned it: the status of the last\n"
              "      matching library's command is handed on unchanged, and that library alone\n"
              "      knows why.\n");
    // Null can be asked for by name, typed here in capitals, and is reported as a pointer result,
    // apart from the number 0.
    const InspectRun null = run_inspect({"explain", "NULL"});
    EXPECT_EQ(null.status, 0);
    EXPECT_THAT(null.out,
                AllOf(StartsWith("null, a pointer result: "), HasSubstr("\n  GetCompAccess\n"),
                      HasSubstr("\n  getNOVRAPartitionRoot, getNOVRAPartitionRootRO\n")));
    // A well-formed value without a meaning ends with 1, unlike the 64 for text that cannot be
    // read as a result. The answer is still printed on standard output.
    const InspectRun unknown = run_inspect({"explain", "0x12345678"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "0x12345678: no call of libtamblirox gives this value.\n");
}

// The query is given back as eight hexadecimal digits although 255 was typed in decimal, while
// "value" keeps the family's own decimal form. "name" is null because this result has no symbolic
// name. The whole text is compared, so key order, indentation and the final newline count too.
TEST(InspectExplain, json_report_lists_meanings_and_causes) {
    const InspectRun run = run_inspect({"--json", "explain", "255"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, R"({
  "query": "0x000000ff",
  "meanings": [
    {
      "family": "library table",
      "value": "255",
      "name": null,
      "summary": "both arguments are null",
      "causes": [
        {
          "calls": "unloadLibrary",
          "why": "neither a path nor a record was given."
        }
      ]
    }
  ]
}
)");
}

TEST(InspectExplain, what_is_no_result_is_refused_with_64) {
    // The rows include digits missing after a prefix or a sign, a bare "EFI_", a fraction and a
    // trailing space. Two lie just outside the range: 0x1ffffffff needs 33 bits, and -2147483649
    // is one below the smallest 32-bit number.
    for (const char *typed :
         {"bogus", "0x", "-", "--1", "0x1ffffffff", "-2147483649", "EFI_", "1.5", "0x8000000e "}) {
        // The "--" ends the options, so "-" and "--1" reach the command as operands and are
        // refused as results, not as unknown options.
        const InspectRun run = run_inspect({"explain", "--", typed});
        EXPECT_EQ(run.status, 64) << typed;
        EXPECT_EQ(run.out, "") << typed;
        EXPECT_THAT(run.err, StartsWith("tamblirox-inspect: ")) << typed;
    }
    // The command takes exactly one result, so none and two are both refused with the same status.
    EXPECT_EQ(run_inspect({"explain"}).status, 64);
    EXPECT_EQ(run_inspect({"explain", "1", "2"}).status, 64);
}

} // namespace
} // namespace tbx::test
