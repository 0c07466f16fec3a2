// What the GUID map file can hold, right or wrong, and what a lookup makes
// of it; and the entry point names read from a loaded map.
#include "fault_injection.h"
#include "registry_test_support.h"
#include "test_files.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <unistd.h>

namespace {

using namespace tbx::test;
using test_protocol::kAlpha;
using test_protocol::kBeta;
using ::testing::EndsWith;

// Holds everything a lookup shows to its caller, the return value and the text written to stderr.
// The defaulted comparison lets a test check in one step that two lookups behaved alike in both.
struct Outcome {
    int32_t result;
    std::string messages;
    bool operator==(const Outcome &) const = default;
};

// Captures stderr around a single lookup. It frees the returned array but keeps the references a
// hit has taken, unlike look_up_and_release below, so after a hit the instance stays referenced.
Outcome look_up(const GUID &guid, uint32_t refresh = 0) {
    Outcome outcome{};
    uint32_t count = 0;
    void **instances = nullptr;
    outcome.messages = capture_stderr(
        [&] { outcome.result = getProtocolInstanceByGuid2(&guid, &count, &instances, refresh); });
    // A miss may leave the pointer null, which free accepts, so hits and misses share this path.
    std::free(instances);
    return outcome;
}

// Builds the full line, newline included, because most callers compare the captured text as a
// whole and not by substring.
std::string not_found(const GUID &guid) {
    return "Couldn't find protocol " + guid_text(guid) + " in database or in map file!\n";
}

class GuidMapTest : public RegistryTest {
  protected:
    const GUID alpha_guid_ = test_protocol::guid_of(kAlpha);
    // Serves twice: as the section header in the map, which names the library to open, and as the
    // path expected inside messages.
    const std::string alpha_ = protocol_path(kAlpha);
};

struct MapCase {
    const char *what;
    std::string map; // the whole file; "-" for no file
    uint32_t refresh;
    int32_t result;
    std::string messages; // what the lookup writes last
};

// Runs one lookup of alpha's GUID per map content. Most rows end in -1, so the message is what
// tells the causes apart: file not parsed, GUID not listed, or library listed but not loadable.
TEST_F(GuidMapTest, each_kind_of_map_content_gives_its_result_and_message) {
    // This file exists but cannot be opened as a library. Its row expects the same message as the
    // missing path does, so the two causes look alike to a caller.
    write_file("/tmp/not_a_library.so", "plain text\n");
    const std::string guid = guid_text(alpha_guid_);
    const std::string library = "GUID = " + guid + "\nINIT = TestInit\n";
    // Carries alpha's GUID with the spaces left out. The lookup answers "not found", so the
    // spacing is part of the accepted text form and not just decoration.
    const std::string squeezed =
        "{0x000000a1,0x7e57,0x0001,0x10,0x20,0x30,0x40,0x50,0x60,0x70,0x80}";
    const std::string cannot_parse = "Couldn't open or parse config file /etc/uefi_guid_map!\n";
    // Section names are case-sensitive: "[Variables]" is passed over silently, while "[variables]"
    // is taken for a library section and reported as having no GUID. That report does not end the
    // search, so the same row still finds alpha in the next section and returns 0.
    const MapCase cases[] = {
        {"no file", "-", 0, -1, cannot_parse},
        {"unreadable file", "[" + alpha_ + "]\n" + library + "no equals sign\n", 0, -1,
         cannot_parse},
        {"empty file", "", 0, -1, not_found(alpha_guid_)},
        {"only variables", "[Variables]\nExampleVariable = 5\n", 0, -1, not_found(alpha_guid_)},
        {"GUID without spaces", "[" + alpha_ + "]\nGUID = " + squeezed + "\nINIT = TestInit\n", 0,
         -1, not_found(alpha_guid_)},
        {"lower-case variables is a library section",
         "[variables]\nFoo = 1\n[" + alpha_ + "]\n" + library, 0, 0,
         "No GUID in section variables!\n"},
        {"no INIT key", "[" + alpha_ + "]\nGUID = " + guid + "\n", 0, -1,
         "Couldn't open shared lib " + alpha_ + "\n"},
        {"no such library", "[/tmp/no_such.so]\n" + library, 0, -1,
         "Couldn't open shared lib /tmp/no_such.so\nCouldn't open shared lib /tmp/no_such.so\n"},
        {"not a shared object", "[/tmp/not_a_library.so]\n" + library, 0, -1,
         "Couldn't open shared lib /tmp/not_a_library.so\n"
         "Couldn't open shared lib /tmp/not_a_library.so\n"},
        {"entry point not exported", "[" + alpha_ + "]\n" + library + "CMD = NoSuchEntry\n", 0, -1,
         "Couldn't locate entry point NoSuchEntry in shared lib " + alpha_ +
             "\nCouldn't open shared lib " + alpha_ + "\n"},
        {"empty section name, plain lookup", "[]\nGUID = " + guid + "\n", 0, -1,
         not_found(alpha_guid_)},
        {"empty section name, refresh", "[]\nGUID = " + guid + "\n", 1, -1,
         "Couldn't open shared lib \n"},
    };
    for (const MapCase &map_case : cases) {
        SCOPED_TRACE(map_case.what);
        if (map_case.map == "-") {
            unlink(kGuidMap);
        } else {
            write_file(kGuidMap, map_case.map);
        }
        const Outcome outcome = look_up(alpha_guid_, map_case.refresh);
        EXPECT_EQ(outcome.result, map_case.result);
        // The reader can write a syntax message of its own before this line, so only the end of
        // the text is compared. All other rows must match exactly, which also proves that nothing
        // extra was written.
        if (map_case.messages == cannot_parse) {
            EXPECT_THAT(outcome.messages, EndsWith(cannot_parse));
        } else {
            EXPECT_EQ(outcome.messages, map_case.messages);
        }
        // A row that succeeds leaves alpha registered, and the next lookup could then be answered
        // from the database without reading the new map. The reset has to come before the new
        // initialisation, so that each row starts empty.
        reset_registry();
        initLinuxEfiLib();
    }
}

// Both sections claim alpha's GUID and beta's comes first. The lookup loads beta, does not find
// the GUID registered afterwards and gives up with -1, although the second section would have
// served it.
TEST_F(GuidMapTest, lookup_uses_only_the_first_section_of_a_guid) {
    MapSection beta = section_of(kBeta);
    // Keeps beta's library path but replaces its GUID, so the map promises something that beta's
    // INIT does not register.
    beta.guid = guid_text(alpha_guid_);
    write_guid_map({beta, section_of(kAlpha)});
    const Outcome outcome = look_up(alpha_guid_);
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.messages,
              protocol_path(kBeta) + ": Database still doesn't have GUID even after load...\n");
    // CLEAN after INIT shows that the library loaded in vain is unloaded again. No alpha event
    // appears, so the second section was not tried.
    EXPECT_EQ(protocol_events(), (std::vector<std::string>{"beta:INIT", "beta:CLEAN"}));
}

// The first "[alpha]" block gives GUID 0x77, the second gives alpha's GUID and an INIT. The lookup
// succeeds, so the later value of a repeated key wins and keys from both blocks belong to one
// section, even with another section between them.
TEST_F(GuidMapTest, section_given_twice_is_one_section_with_merged_keys) {
    write_file(kGuidMap, "[" + alpha_ + "]\nGUID = " + guid_text(test_protocol::guid_of(0x77)) +
                             "\n[Variables]\nX = 1\n[" + alpha_ +
                             "]\nGUID = " + guid_text(alpha_guid_) + "\nINIT = TestInit\n");
    const Outcome outcome = look_up(alpha_guid_);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.messages, "");
}

TEST_F(GuidMapTest, section_without_guid_is_reported_on_every_search) {
    write_file(kGuidMap, "[/tmp/no_guid.so]\nINIT = TestInit\n");
    const GUID unknown = test_protocol::guid_of(0x77);
    // The second pass must write the same two lines as the first: a section without a GUID is not
    // remembered as already reported.
    for (int search = 0; search < 2; ++search) {
        const Outcome outcome = look_up(unknown);
        EXPECT_EQ(outcome.result, -1);
        EXPECT_EQ(outcome.messages, "No GUID in section /tmp/no_guid.so!\n" + not_found(unknown));
    }
}

// The text "42" is not rejected while the map is searched. It compares equal to a zeroed GUID, so
// the section matches and its library is loaded, but alpha registers under its real GUID and the
// lookup still fails.
TEST_F(GuidMapTest, malformed_guid_text_matches_the_all_zero_guid) {
    write_file(kGuidMap, "[" + alpha_ + "]\nGUID = 42\nINIT = TestInit\n");
    const Outcome outcome = look_up(GUID{});
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.messages, alpha_ + ": Database still doesn't have GUID even after load...\n");
    // One INIT proves that the section did match. Had the text been refused, the library would not
    // have been loaded at all.
    EXPECT_EQ(protocol_event_count("alpha:INIT"), 1);
}

// Each lookup misses: the references it took are given back at once.
Outcome look_up_and_release(const GUID &guid) {
    Outcome outcome{};
    uint32_t count = 0;
    void **instances = nullptr;
    outcome.messages = capture_stderr(
        [&] { outcome.result = getProtocolInstanceByGuid(&guid, &count, &instances); });
    // A hit holds one reference for each returned instance. Giving them back lets the database
    // drop the instances, so the next call has to go to the map file again. After a miss the count
    // is 0 and the loop does nothing.
    for (uint32_t i = 0; i < count; ++i) {
        freeProtocolInstance(instances[i]);
    }
    std::free(instances);
    return outcome;
}

TEST_F(GuidMapTest, file_changed_between_two_misses_is_seen_by_the_second) {
    // The same size and a moment apart: only the content tells them apart.
    const std::string before =
        "[" + alpha_ + "]\nGUID = " + guid_text(alpha_guid_) + "\nINIT = TestInit\n";
    std::string after = before;
    // Both strings are ten characters long, so the file keeps its size while its GUID no longer
    // equals alpha's.
    after.replace(after.find("0x000000a1"), 10, "0x000000a2");
    write_file(kGuidMap, before);
    EXPECT_EQ(look_up_and_release(alpha_guid_).result, 0);
    write_file(kGuidMap, after);
    const Outcome changed = look_up_and_release(alpha_guid_);
    EXPECT_EQ(changed.result, -1);
    EXPECT_EQ(changed.messages, not_found(alpha_guid_));
    write_file(kGuidMap, before);
    // Restoring the first content makes the lookup succeed again without messages, so the miss in
    // between has left nothing behind.
    EXPECT_EQ(look_up_and_release(alpha_guid_), (Outcome{0, ""}));
}

// One odd line for the map and the result it should lead to. The result also decides whether a
// faulty last line is appended.
struct RereadCase {
    const char *what;
    std::string line; // in the alpha section, before its keys
    int32_t result;
};

// A syntax error in the middle of the file is reported but does not spoil the load: "only a key"
// before the GUID still gives 0. The same kind of line at the very end gives -1.
TEST_F(GuidMapTest, messages_of_the_reader_are_written_on_every_miss) {
    const std::string keys = "GUID = " + guid_text(alpha_guid_) + "\nINIT = TestInit\n";
    const RereadCase cases[] = {
        {"comment of another syntax", "; note\n", 0},
        {"nothing before the equals sign", "= value\n", 0},
        {"unclosed section header", "[open\n", 0},
        {"a lone backslash", "\\\n", 0},
        {"a key without equals sign", "only a key\n", 0},
        {"continued into a key without equals sign", "key \\\n only\n", 0},
        {"syntax error on the last line", "", -1},
    };
    for (const RereadCase &reread : cases) {
        SCOPED_TRACE(reread.what);
        write_file(kGuidMap, "[" + alpha_ + "]\n" + reread.line + keys +
                                 (reread.result == 0 ? "" : "no equals sign\n"));
        const Outcome first = look_up_and_release(alpha_guid_);
        EXPECT_EQ(first.result, reread.result);
        EXPECT_THAT(first.messages, ::testing::HasSubstr("iniparser: syntax error in"));
        // Comparing whole outcomes shows that the reader's messages come again with the second
        // lookup, word for word, and are not written just once.
        EXPECT_EQ(look_up_and_release(alpha_guid_), first);
    }
}

TEST_F(GuidMapTest, entry_point_names_come_from_the_section) {
    // The key CMD is present without a value, and CLEAN is absent. The checks below keep these
    // apart: an empty string for the first, null for the second.
    write_file("/tmp/map", "[lib]\nINIT = Start\nCMD =\n");
    dictionary *map = quor_iniparser_load("/tmp/map");
    ASSERT_NE(map, nullptr);
    EXPECT_STREQ(getEntryPointName(map, "lib", "INIT"), "Start");
    EXPECT_STREQ(getEntryPointName(map, "lib", "CMD"), "");
    EXPECT_EQ(getEntryPointName(map, "lib", "CLEAN"), nullptr);
    EXPECT_EQ(getEntryPointName(map, "Lib", "INIT"), nullptr);
    EXPECT_EQ(getEntryPointName(nullptr, "lib", "INIT"), nullptr);
    // section, colon, key and terminator must fit in 4096 bytes.
    const std::string fits(4090, 'k');
    // With "lib:" in front and the terminator behind, 4090 letters make 4095 bytes and are found,
    // while 4091 letters make 4096 bytes and give null.
    const std::string too_long(4091, 'k');
    // Both keys are stored successfully, so the null for the longer one comes from the length
    // limit in the name lookup and not from a missing entry.
    ASSERT_EQ(quor_iniparser_set(map, ("lib:" + fits).c_str(), "fits"), 0);
    ASSERT_EQ(quor_iniparser_set(map, ("lib:" + too_long).c_str(), "too long"), 0);
    EXPECT_STREQ(getEntryPointName(map, "lib", fits.c_str()), "fits");
    EXPECT_EQ(getEntryPointName(map, "lib", too_long.c_str()), nullptr);
    const std::string messages = capture_stderr([&] {
        // The same call returned "Start" above, so null here can only come from the failed
        // allocation. The check of fired() proves that the failure was really reached.
        AllocationFailure failure(1);
        EXPECT_EQ(getEntryPointName(map, "lib", "INIT"), nullptr);
        EXPECT_TRUE(failure.fired());
    });
    EXPECT_EQ(messages, "Couldn't allocate memory for entry point name!\n");
    quor_iniparser_freedict(map);
}

} // namespace
