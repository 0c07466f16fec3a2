// tamblirox-inspect explain: every way of writing a result finds the same
// meanings; each status of the public header is explained by the calls
// that give it; values in several families list each; the storage
// service's codes are explained with the calls that hand them on; what is
// no result, or out of range, is told apart.
#include "inspect_runner.h"

#include "tamblirox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

namespace tbx::test {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The report after its first line, which shows the value as typed.
std::string after_first_line(const std::string &text) {
    return text.substr(text.find('\n') + 1);
}

TEST(InspectExplain, every_written_form_of_a_status_gives_the_same_report) {
    const InspectRun reference = run_inspect({"explain", "0x8000000e"});
    EXPECT_EQ(reference.status, 0);
    EXPECT_THAT(reference.out,
                AllOf(StartsWith("0x8000000e has 2 meanings, one in each family that gives it.\n"
                                 "\nEFI_NOT_FOUND (0x8000000e), a UEFI status: "),
                      HasSubstr("\n  sendCommandByGuid\n"), HasSubstr("\n  novra_fopen_1\n"),
                      HasSubstr("\n  novra_GetDirList_1\n")));
    for (const char *typed : {"0x8000000E", "8000000e", "EFI_NOT_FOUND", "efi_not_found",
                              "NOT_FOUND", "2147483662", "-2147483634"}) {
        const InspectRun run = run_inspect({"explain", typed});
        EXPECT_EQ(run.status, 0) << typed;
        EXPECT_EQ(after_first_line(run.out), after_first_line(reference.out)) << typed;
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

TEST(InspectExplain, value_of_several_families_lists_each) {
    const InspectRun run = run_inspect({"explain", "-1"});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, StartsWith("-1 (0xffffffff) has 6 meanings, one in each family that "
                                    "gives it.\n\n-1, a registry result: failure.\n"
                                    "  getProtocolInstanceByGuid, getProtocolInstanceByGuid2\n"));
    for (const char *heading :
         {"\n\n-1, a storage session result: the access state query failed.\n",
          "\n\n(uint32_t)-1, a partition catalogue result: memory ran out.\n",
          "\n\n(uint32_t)-1, a partition roots result: nothing is granted or mounted.\n",
          "\n\n-1, a transfer packets result: failure.\n",
          "\n\n0xffffffff, a storage service result: the storage service's own result, handed\n"
          "on unchanged.\n"}) {
        EXPECT_THAT(run.out, HasSubstr(heading));
    }
    const InspectRun one = run_inspect({"explain", "1"});
    EXPECT_THAT(one.out, AllOf(HasSubstr("1, an access control result: failure.\n"),
                               HasSubstr("1, a storage session result: refused by the storage "
                                         "service.\n"),
                               HasSubstr("  unloadLibrary\n")));
}

TEST(InspectExplain, statuses_and_results_beyond_the_numbers) {
    const InspectRun passed_on = run_inspect({"explain", "EFI_TIMEOUT"});
    EXPECT_EQ(passed_on.status, 0);
    EXPECT_THAT(passed_on.out,
                StartsWith("EFI_TIMEOUT (0x80000012) has 2 meanings, one in each family that "
                           "gives it.\n\n"
                           "EFI_TIMEOUT (0x80000012), a UEFI status: a standard UEFI status that "
                           "the\nlibrary never gives itself.\n"
                           "  sendCommandByGuid\n"
                           "      a protocol library's CMD entry point returned it: the status of "
                           "the last\n      matching library's command is handed on unchanged, "
                           "and that library alone\n      knows why.\n\n"
                           "0x80000012, a storage service result: "));
    const InspectRun null = run_inspect({"explain", "NULL"});
    EXPECT_EQ(null.status, 0);
    EXPECT_THAT(null.out,
                AllOf(StartsWith("null, a pointer result: "), HasSubstr("\n  GetCompAccess\n"),
                      HasSubstr("\n  getNOVRAPartitionRoot, getNOVRAPartitionRootRO\n")));
}

// Values that only the storage service gives: the catalogue hands on the
// low byte of its result, other calls the whole of it.
TEST(InspectExplain, service_codes_name_the_calls_that_hand_them_on) {
    const char *const handing_on[] = {"  endNOVRASession\n", "  GetSystemPowerState\n",
                                      "  sendIPMICommand\n",
                                      "  umountNOVRAPartition, novra_umount_1\n"};
    const char *const catalogue =
        "  getAllNOVRAPartitions, getNOVRAPartitionByIndex, getNOVRAPartitionByName\n";
    for (const char *typed : {"7", "3", "0x84", "0x85", "0x12345678"}) {
        const InspectRun run = run_inspect({"explain", typed});
        EXPECT_EQ(run.status, 0) << typed;
        EXPECT_THAT(run.out, HasSubstr(", a storage service result: the storage service's own "
                                       "result, handed\non unchanged.\n"))
            << typed;
        for (const char *calls : handing_on) {
            EXPECT_THAT(run.out, HasSubstr(calls)) << typed;
        }
        const bool low_byte = std::string_view(typed) != "0x12345678";
        EXPECT_EQ(run.out.find(catalogue) != std::string::npos, low_byte) << typed;
    }
    EXPECT_THAT(run_inspect({"explain", "0"}).out, Not(HasSubstr("storage service result")));
}

TEST(InspectExplain, json_report_lists_meanings_and_causes) {
    const InspectRun run = run_inspect({"--json", "explain", "255"});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, StartsWith(R"({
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
    },
    {
      "family": "partition catalogue",
      "value": "255",
      "name": null,
      "summary": "the storage service failed the listing",
)"));
    EXPECT_THAT(run.out, HasSubstr(R"(
    {
      "family": "storage service",
      "value": "0x000000ff",
      "name": null,
      "summary": "the storage service's own result, handed on unchanged",
      "causes": [
        {
          "calls": "endNOVRASession",
)"));
}

TEST(InspectExplain, what_is_no_result_is_refused_with_64) {
    for (const char *typed :
         {"bogus", "0x", "-", "--1", "0x1ffffffff", "-2147483649", "EFI_", "1.5", "0x8000000e "}) {
        const InspectRun run = run_inspect({"explain", "--", typed});
        EXPECT_EQ(run.status, 64) << typed;
        EXPECT_EQ(run.out, "") << typed;
        EXPECT_THAT(run.err, StartsWith("tamblirox-inspect: ")) << typed;
    }
    // What the complaint says: the text quoted, even when empty, and a
    // number too large told apart from what is no number.
    const std::pair<const char *, const char *> complaints[] = {
        {"", "\"\" is neither a number, a UEFI status name nor null\n"},
        {"0xffffffffff",
         "\"0xffffffffff\" is out of range: results are 32 bits (0 to 0xffffffff, or "
         "-2147483648 to -1)\n"},
        {"-2147483649", "\"-2147483649\" is out of range: results are 32 bits (0 to 0xffffffff, or "
                        "-2147483648 to -1)\n"},
    };
    for (const auto &[typed, complaint] : complaints) {
        EXPECT_EQ(run_inspect({"explain", "--", typed}).err,
                  std::string("tamblirox-inspect: ") + complaint);
    }
    EXPECT_EQ(run_inspect({"explain"}).status, 64);
    EXPECT_EQ(run_inspect({"explain", "1", "2"}).status, 64);
}

} // namespace
} // namespace tbx::test
