// tamblirox-inspect map: map files with each kind of problem, checked the
// way the registry reads them, reported with line numbers; exit status 0
// sound, 1 problems, 2 unreadable.
#include "inspect_runner.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace tbx::test {
namespace {

using namespace std::string_literals;

// Runs the map command on files written on the spot and compares its exit status and whole output
// with literal text. The fixture first lays down four copies of a loadable library and one text
// file under /tmp, because the findings depend on whether a section's library exists, opens and
// exports the named entry points. A table of faulty files drives the first test; the others take a
// sound file at the default path, the JSON form, and paths that cannot be read. Since the whole
// text is compared, a changed wording, column width or line number in the command fails here.
constexpr const char *kGuid1 =
    "{0x00000001, 0x0002, 0x0003, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b}";
// Differs from kGuid1 in the first field alone, which is enough to make it another GUID; a case
// that reused one by accident would gain an "also carried by section" finding.
constexpr const char *kGuid2 =
    "{0x00000002, 0x0002, 0x0003, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b}";
constexpr const char *kGuid3 =
    "{0x00000003, 0x0002, 0x0003, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b}";
// The expected texts spell this path out, so it cannot change without them.
constexpr const char *kMap = "/tmp/map";

struct MapCase {
    const char *name;
    // A std::string and not a C string, because one case holds a NUL byte in the middle that must
    // reach the file.
    std::string file;
    int status;
    std::string out;
};

class InspectMap : public ::testing::Test {
  protected:
    void SetUp() override {
        // Protocol libraries at short paths, so that the expected tables
        // stay readable.
        for (const char *copy : {"/tmp/p.so", "/tmp/q.so", "/tmp/r.so", "/tmp/s.so"}) {
            // Without an overwrite option copy_file throws when the target exists, so a test needs
            // a /tmp where these four names are still free.
            std::filesystem::copy_file(fixture_library(), copy);
        }
        // At 79 bytes the text is longer than an ELF header (64 bytes on a 64-bit target), so the
        // loader gets as far as checking the header and says "invalid ELF header"; a shorter file
        // would be called too short instead.
        write_file("/tmp/text.so", "This is a text file and not a shared library, whatever its "
                                   "name says about it.\n");
    }
};

TEST_F(InspectMap, reports_each_kind_of_problem_with_its_line) {
    const std::vector<MapCase> cases = {
        {"lines the reader refuses but loads past",
         std::string("[/tmp/p.so]\nGUID = ") + kGuid1 +
             "\nINIT = FixtureInit\n"
             "this line has no equals sign\n"
             "CMD = \\\n"
             "   FixtureCommand\n",
         1,
         "/tmp/map: 2 problems (1 library section, 0 variables)\n"
         "\n"
         "  LINE  SECTION      PROBLEM\n"
         "  4     [/tmp/p.so]  neither a section header nor a key line: \"this line has no equals "
         "sign\"; the reader skips it\n"
         "  5     [/tmp/p.so]  CMD entry point \"FixtureCommand\" is not exported by the library, "
         "so loading it fails\n"},
        {"a syntax error after the last stored line", "[Variables]\nFoo = 1\n; note\n", 1,
         "/tmp/map: refused by the reader (1 problem)\n"
         "\n"
         "  LINE  SECTION      PROBLEM\n"
         "  3     [Variables]  neither a section header nor a key line: \"; note\"; the reader "
         "skips it, and as no stored line follows, refuses the whole file\n"},
        {"a line too long", "[Variables]\nFoo = " + std::string(1100, 'x') + "\nBar = 2\n", 1,
         "/tmp/map: refused by the reader (1 problem)\n"
         "\n"
         "  LINE  SECTION  PROBLEM\n"
         "  2     -        the line is longer than 1022 characters: the reader refuses the whole "
         "file\n"},
        {"a NUL byte in a line", "[Variables]\nFoo = 1\0x\nBar = 2\n"s, 1,
         "/tmp/map: refused by the reader (1 problem)\n"
         "\n"
         "  LINE  SECTION  PROBLEM\n"
         "  2     -        the line holds a NUL byte, which ends its text before the newline: the "
         "reader refuses the whole file (its message calls the line too long)\n"},
        {"GUIDs missing, reading as zero and given twice",
         std::string("[/tmp/p.so]\nINIT = FixtureInit\n"
                     "[/tmp/q.so]\nGUID = {0x1,0x2,0x3,0x4,0x5,0x6,0x7,0x8,0x9,0xa,0xb}\n"
                     "INIT = FixtureInit\n"
                     "[/tmp/r.so]\nGUID = ") +
             kGuid1 + "\nINIT = FixtureInit\n[/tmp/s.so]\nGUID = " + kGuid1 +
             "\nINIT = FixtureInit\n[variables]\nFoo = 1\n",
         1,
         "/tmp/map: 5 problems (5 library sections, 0 variables)\n"
         "\n"
         "  LINE  SECTION      PROBLEM\n"
         "  1     [/tmp/p.so]  no \"GUID\" key: every search passes this section over\n"
         "  4     [/tmp/q.so]  GUID \"{0x1,0x2,0x3,0x4,0x5,0x6,0x7,0x8,0x9,0xa,0xb}\" reads as "
         "the all-zero GUID: the section matches only a search for that GUID\n"
         "  10    [/tmp/s.so]  the GUID is also carried by section \"/tmp/r.so\" (line 6): a "
         "lookup uses only that one, passthrough commands go to both\n"
         "  12    [variables]  no \"GUID\" key: every search passes this section over (the "
         "configuration section is spelt \"Variables\")\n"
         "  13    [variables]  unknown key \"Foo\": the registry ignores it\n"},
        {"libraries missing, not loadable, lacking INIT or an entry point",
         std::string("[/tmp/missing.so]\nGUID = ") + kGuid1 + "\nINIT = FixtureInit\n" +
             "[/tmp/text.so]\nGUID = " + kGuid2 + "\nINIT = FixtureInit\n" +
             "[/tmp/p.so]\nGUID = " + kGuid3 + "\nCLEAN = FixtureClean\nREFRESH = FixtureRefresh\n",
         1,
         "/tmp/map: 4 problems (3 library sections, 0 variables)\n"
         "\n"
         "  LINE  SECTION            PROBLEM\n"
         "  1     [/tmp/missing.so]  the library does not exist\n"
         "  4     [/tmp/text.so]     the library cannot be opened: /tmp/text.so: invalid ELF "
         "header\n"
         "  7     [/tmp/p.so]        no \"INIT\" key: the library can never be loaded\n"
         "  10    [/tmp/p.so]        REFRESH entry point \"FixtureRefresh\" is not exported by "
         "the library, so loading it fails\n"},
        {"keys and sections the registry never uses",
         std::string("GUID = ") + kGuid1 + "\n[a:b]\nGUID = " + kGuid2 +
             "\n[/tmp/p.so]\nGUID = " + kGuid3 + "\nINIT = FixtureInit\nInit = FixtureInit\n",
         1,
         "/tmp/map: 3 problems (1 library section, 0 variables)\n"
         "\n"
         "  LINE  SECTION      PROBLEM\n"
         "  1     -            key \"GUID\" comes before any section header; the registry never "
         "uses it\n"
         "  2     [a:b]        the name holds \":\", so the reader does not list the section and "
         "the registry never uses it\n"
         "  7     [/tmp/p.so]  unknown key \"Init\": the registry ignores it\n"},
        {"names that would reach the terminal as control sequences",
         std::string("[/tmp/\x1b[2J\xff.so]\nGUID = ") + kGuid1 + "\nINIT = FixtureInit\n", 1,
         "/tmp/map: 1 problem (1 library section, 0 variables)\n"
         "\n"
         "  LINE  SECTION                PROBLEM\n"
         "  1     [/tmp/\\x1b[2J\\xff.so]  the library does not exist\n"},
        {"a section with an empty name", std::string("[]\nGUID = ") + kGuid1 + "\n", 1,
         "/tmp/map: 1 problem (1 library section, 0 variables)\n"
         "\n"
         "  LINE  SECTION  PROBLEM\n"
         "  1     []       the section has an empty name: the plain lookup passes it over\n"},
    };
    for (const MapCase &c : cases) {
        // The same path is written anew for every case, which lets the expected headings all begin
        // with "/tmp/map".
        write_file(kMap, c.file);
        const InspectRun run = run_inspect({"map", kMap});
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.out, c.out) << c.name;
        // Problems found in a readable file are the command's result and go to standard output, so
        // standard error stays empty even with status 1.
        EXPECT_EQ(run.err, "") << c.name;
    }
}

TEST_F(InspectMap, sound_default_file_lists_its_variables) {
    // The file packs in things that must not count as problems: a "#" comment, a blank line, a
    // CLEAN entry point the library does export, a key set to false, and a ";" inside quotes.
    write_file("/etc/uefi_guid_map", std::string("# protocol libraries\n[/tmp/p.so]\nGUID = ") +
                                         kGuid1 +
                                         "\nINIT = FixtureInit\nCLEAN = FixtureClean\n"
                                         "UNLOAD_IF_NO_PROTO = false\n\n"
                                         "[Variables]\nFoo = 1\nBar = \"a;b\"\nFoo = 2\n");
    // No path is given, so the command has to pick /etc/uefi_guid_map by itself.
    const InspectRun run = run_inspect({"map"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "/etc/uefi_guid_map: sound (1 library section, 2 variables)\n"
                       "\n"
                       "Variables:\n"
                       "  LINE  NAME  VALUE\n"
                       "  11    Foo   2\n"
                       "  10    Bar   a;b\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(InspectMap, json_report_marks_findings_outside_sections_with_null_and_escapes_text) {
    write_file(kMap, "Foo = 1\n[Variables]\nBar = \"x\\\"y\"\n[\x01\xff]\n");
    const InspectRun run = run_inspect({"--json", "map", kMap});
    EXPECT_EQ(run.status, 1);
    // The file loads and is still not sound: the two flags are separate. The last section also
    // lacks INIT and names no existing library, yet its missing GUID is the one finding reported
    // for it.
    EXPECT_EQ(run.out, R"({
  "file": "/tmp/map",
  "readable": true,
  "loaded": true,
  "sound": false,
  "librarySections": 1,
  "problems": [
    {
      "line": 1,
      "section": null,
      "kind": "key-outside-section",
      "message": "key \"Foo\" comes before any section header; the registry never uses it"
    },
    {
      "line": 4,
      "section": "\u0001\u00ff",
      "kind": "no-guid",
      "message": "no \"GUID\" key: every search passes this section over"
    }
  ],
  "variables": [
    {
      "line": 3,
      "name": "Bar",
      "value": "x\\"
    }
  ]
}
)");
}

// A FIFO is reported without being opened for waiting: nobody writes it.
TEST_F(InspectMap, unreadable_file_exits_2) {
    ASSERT_EQ(mkfifo("/tmp/fifo", 0644), 0);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/tmp/absent", "No such file or directory"},
        {"/tmp", "not a regular file (a directory)"},
        {"/tmp/fifo", "not a regular file (a FIFO)"},
        {"/dev/null", "not a regular file (a device)"},
    };
    for (const auto &[path, reason] : cases) {
        const InspectRun run = run_inspect({"map", path});
        EXPECT_EQ(run.status, 2) << path;
        EXPECT_EQ(run.out, "") << path;
        EXPECT_EQ(run.err, "tamblirox-inspect: cannot read " + path + ": " + reason + "\n");
        const InspectRun json = run_inspect({"--json", "map", path});
        EXPECT_EQ(json.status, 2) << path;
        EXPECT_EQ(json.out, "{\n  \"file\": \"" + path +
                                "\",\n  \"readable\": false,\n  \"error\": \"" + reason +
                                "\"\n}\n");
    }
}

} // namespace
} // namespace tbx::test
