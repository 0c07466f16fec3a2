// tamblirox-inspect guid: uuidgen's form to the map file's and back, in
// the UEFI field order, checked against the library's own reading of the
// map form; texts in neither form are refused, map texts the registry
// would read as zero are reported.
#include "inspect_runner.h"

#include "tamblirox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace tbx::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct GuidCase {
    const char *uuid; // as typed
    const char *map;  // the map file's form
    const char *back; // the uuid form written back
};

TEST(InspectGuid, converts_both_ways_in_the_uefi_field_order) {
    const GuidCase cases[] = {
        {"6c0a7e5b-2f1d-4c3e-9a41-5d2b7c1083e4",
         "{0x6c0a7e5b, 0x2f1d, 0x4c3e, 0x9a, 0x41, 0x5d, 0x2b, 0x7c, 0x10, 0x83, 0xe4}",
         "6c0a7e5b-2f1d-4c3e-9a41-5d2b7c1083e4"},
        {"{01234567-89AB-CDEF-0123-456789ABCDEF}",
         "{0x01234567, 0x89ab, 0xcdef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}",
         "01234567-89ab-cdef-0123-456789abcdef"},
        {"00000000-0000-0000-0000-000000000000",
         "{0x00000000, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}",
         "00000000-0000-0000-0000-000000000000"},
        {"ffffffff-ffff-ffff-ffff-ffffffffffff",
         "{0xffffffff, 0xffff, 0xffff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}",
         "ffffffff-ffff-ffff-ffff-ffffffffffff"},
    };
    for (const GuidCase &c : cases) {
        const InspectRun to_map = run_inspect({"guid", c.uuid});
        EXPECT_EQ(to_map.status, 0) << c.uuid;
        EXPECT_EQ(to_map.out, std::string(c.map) + "\n") << c.uuid;
        EXPECT_EQ(to_map.err, "") << c.uuid;
        const InspectRun back = run_inspect({"guid", c.map});
        EXPECT_EQ(back.status, 0) << c.map;
        EXPECT_EQ(back.out, std::string(c.back) + "\n") << c.map;
        EXPECT_EQ(back.err, "") << c.map;
    }
    // The fields are what the registry reads from the map form.
    GUID guid;
    stringToGUID(&guid, cases[1].map);
    EXPECT_EQ(guid.Data1, 0x01234567u);
    EXPECT_EQ(guid.Data2, 0x89abu);
    EXPECT_EQ(guid.Data3, 0xcdefu);
    const uint8_t data4[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    EXPECT_EQ(std::memcmp(guid.Data4, data4, sizeof data4), 0);
}

TEST(InspectGuid, json_gives_both_forms) {
    const InspectRun run = run_inspect({"--json", "guid", "6C0A7E5B-2F1D-4C3E-9A41-5D2B7C1083E4"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "{\n"
                       "  \"uuid\": \"6c0a7e5b-2f1d-4c3e-9a41-5d2b7c1083e4\",\n"
                       "  \"map\": \"{0x6c0a7e5b, 0x2f1d, 0x4c3e, 0x9a, 0x41, 0x5d, 0x2b, 0x7c, "
                       "0x10, 0x83, 0xe4}\"\n"
                       "}\n");
}

TEST(InspectGuid, texts_in_neither_form_are_refused_with_64) {
    for (const char *typed :
         {"", "6c0a7e5b-2f1d-4c3e-9a41-5d2b7c1083e", // one digit short
          "6c0a7e5b-2f1d-4c3e-9a41-5d2b7c1083e4a", "6c0a7e5b_2f1d-4c3e-9a41-5d2b7c1083e4",
          "6c0a7e5g-2f1d-4c3e-9a41-5d2b7c1083e4", "6c0a7e5b2f1d4c3e9a415d2b7c1083e4", "uuidgen",
          " {0x1}"}) {
        const InspectRun run = run_inspect({"guid", typed});
        EXPECT_EQ(run.status, 64) << typed;
        EXPECT_EQ(run.out, "") << typed;
        EXPECT_THAT(run.err, StartsWith("tamblirox-inspect: ")) << typed;
    }
    EXPECT_EQ(run_inspect({"guid"}).status, 64);
    EXPECT_EQ(run_inspect({"guid", "a", "b"}).status, 64);
}

TEST(InspectGuid, map_texts_are_read_as_the_registry_reads_them) {
    // Without the spaces the reading falls out of step: the all-zero GUID.
    const InspectRun zero =
        run_inspect({"guid", "{0x6c0a7e5b,0x2f1d,0x4c3e,0x9a,0x41,0x5d,0x2b,0x7c,0x10,0x83,0xe4}"});
    EXPECT_EQ(zero.status, 1);
    EXPECT_EQ(zero.out, "");
    EXPECT_THAT(zero.err, HasSubstr("the registry reads {0x6c0a7e5b,0x2f1d,"));
    EXPECT_THAT(zero.err, HasSubstr("as the all-zero GUID"));
    // Read, but not as the map file writes it: converted, with its own form.
    const InspectRun loose = run_inspect({"guid", "{0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, "
                                                  "0xa, 0xb} trailing"});
    EXPECT_EQ(loose.status, 0);
    EXPECT_EQ(loose.out, "00000001-0002-0003-0405-060708090a0b\n");
    EXPECT_EQ(loose.err, "tamblirox-inspect: note: the map file's own form of this GUID is "
                         "{0x00000001, 0x0002, 0x0003, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, "
                         "0x0b}\n");
}

} // namespace
} // namespace tbx::test
