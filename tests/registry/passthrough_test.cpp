// Passthrough commands: the five words reach the CMD entry point of every
// library of the GUID in map file order; the last status is the result.
#include "fault_injection.h"
#include "registry_test_support.h"
#include "test_files.h"

#include <cstdlib>
#include <unistd.h>

namespace {

using namespace tbx::test;
using test_protocol::kAlpha;
using test_protocol::kBeta;
using test_protocol::kGamma;

// Sends one fixed command to one GUID and compares the status, the stderr text, the recorded entry
// point events and the library table with what the map file promises. A test usually writes the
// map, sends, then reads the results. section() puts the fixture's GUID on the library of a
// variant, so that several libraries answer to the same GUID, while section_of() leaves a variant
// under its own.
class PassthroughTest : public RegistryTest {
  protected:
    // Without a messages pointer, any text on stderr fails the test; with one, checking the text
    // is left to the caller. The last word has all 32 bits set and must appear in the events as
    // 4294967295, neither shortened nor negative.
    uint32_t send(std::string *messages = nullptr) {
        uint32_t status = 0;
        const std::string written =
            capture_stderr([&] { status = sendCommandByGuid(&guid_, 1, 2, 3, 4, 0xFFFFFFFF); });
        if (messages != nullptr) {
            *messages = written;
        } else {
            EXPECT_EQ(written, "");
        }
        return status;
    }
    // A section of the variant's library carrying the GUID the test sends to.
    MapSection section(const test_protocol::Variant &variant) const {
        MapSection mapped = section_of(variant);
        mapped.guid = guid_text(guid_);
        return mapped;
    }
    // Must differ from gamma's own GUID, or section_of(kGamma) would take part in the dispatch.
    const GUID guid_ = test_protocol::guid_of(0x33);
};

TEST_F(PassthroughTest, command_reaches_every_library_of_the_guid_in_order) {
    // Gamma stands between the two matches, so a dispatch that ended at the first foreign section
    // would miss beta.
    write_guid_map({section(kAlpha), section_of(kGamma), section(kBeta)});
    // Alpha's CMD returns 0x11 and beta's 0x22; beta comes last in the map, so its status is the
    // result.
    EXPECT_EQ(send(), 0x22u);
    EXPECT_EQ(protocol_events(), (std::vector<std::string>{"alpha:CMD 1 2 3 4 4294967295",
                                                           "beta:CMD 1 2 3 4 4294967295"}));
    // Both stay loaded; gamma, of another GUID, was not loaded.
    ASSERT_NE(libDatabase, nullptr);
    ASSERT_NE(libDatabase->next, nullptr);
    EXPECT_EQ(libDatabase->next->next, nullptr);
    EXPECT_EQ(send(), 0x22u);
}

TEST_F(PassthroughTest, command_status_zero_is_the_result) {
    write_guid_map({section(kGamma)});
    EXPECT_EQ(send(), 0u);
}

TEST_F(PassthroughTest, library_without_cmd_is_loaded_and_reported) {
    MapSection beta = section(kBeta);
    // Beta is loaded although it has no CMD to run, and being last it replaces alpha's 0x11 with
    // EFI_UNSUPPORTED.
    beta.cmd = "";
    write_guid_map({section(kAlpha), beta});
    std::string messages;
    EXPECT_EQ(send(&messages), EFI_UNSUPPORTED);
    EXPECT_EQ(messages, "lib " + beta.path + " doesn't implement passthru command!\n");
    EXPECT_EQ(protocol_events(), std::vector<std::string>{"alpha:CMD 1 2 3 4 4294967295"});
    ASSERT_NE(libDatabase, nullptr);
    EXPECT_STREQ(libDatabase->next->path, beta.path.c_str());
}

TEST_F(PassthroughTest, library_that_cannot_be_loaded_ends_the_dispatch) {
    MapSection missing = section(kBeta);
    missing.path = "/tmp/no_such.so";
    // Gamma follows the missing library to show that the dispatch ends there: it gets no command
    // and no record.
    write_guid_map({section(kAlpha), missing, section(kGamma)});
    std::string messages;
    EXPECT_EQ(send(&messages), EFI_DEVICE_ERROR);
    // A single send prints the line twice here, and the comparison is exact, so a change in how
    // often the failure is reported shows up.
    EXPECT_EQ(
        messages,
        "Couldn't open shared lib /tmp/no_such.so\nCouldn't open shared lib /tmp/no_such.so\n");
    EXPECT_EQ(protocol_events(), std::vector<std::string>{"alpha:CMD 1 2 3 4 4294967295"});
    EXPECT_EQ(libDatabase->next, nullptr);
}

TEST_F(PassthroughTest, library_loaded_by_a_command_is_initialised_by_a_later_lookup) {
    write_guid_map({section_of(kAlpha)});
    const GUID alpha = test_protocol::guid_of(kAlpha);
    // A command loads the library without running INIT, so no instance is registered yet. The
    // lookup below misses in the database, finds the library already loaded and runs INIT on that
    // same record.
    EXPECT_EQ(sendCommandByGuid(&alpha, 0, 0, 0, 0, 0), 0x11u);
    LibraryRecord *loaded = libDatabase;
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(handleDatabase, nullptr);
    uint32_t count = 0;
    void **instances = nullptr;
    ASSERT_EQ(getProtocolInstanceByGuid(&alpha, &count, &instances), 0);
    EXPECT_EQ(count, 1u);
    std::free(instances);
    EXPECT_EQ(libDatabase, loaded);
    EXPECT_EQ(protocol_events(), (std::vector<std::string>{"alpha:CMD 0 0 0 0 0", "alpha:INIT"}));
}

struct DispatchCase {
    const char *what;
    std::string map; // "-" for no file
    uint32_t status;
};

TEST_F(PassthroughTest, guid_without_library_gives_its_status) {
    const std::string cannot_parse = "Couldn't open or parse config file /etc/uefi_guid_map!\n";
    const DispatchCase cases[] = {
        {"no file", "-", EFI_DEVICE_ERROR},
        {"no sections", "", EFI_NOT_FOUND},
        {"other GUIDs only",
         "[Variables]\nX = 1\n[/tmp/other.so]\nGUID = " + guid_text(test_protocol::guid_of(0x44)) +
             "\n",
         EFI_NOT_FOUND},
    };
    for (const DispatchCase &dispatch : cases) {
        SCOPED_TRACE(dispatch.what);
        // A missing file and a file without sections are different cases: the first is
        // EFI_DEVICE_ERROR, the second EFI_NOT_FOUND.
        if (dispatch.map == "-") {
            unlink(kGuidMap);
        } else {
            write_file(kGuidMap, dispatch.map);
        }
        std::string messages;
        EXPECT_EQ(send(&messages), dispatch.status);
        // The parse message must end the output exactly when the status is EFI_DEVICE_ERROR;
        // ends_with leaves room for other text before it.
        EXPECT_EQ(messages.ends_with(cannot_parse), dispatch.status == EFI_DEVICE_ERROR);
        EXPECT_EQ(libDatabase, nullptr);
    }
    EXPECT_EQ(sendCommandByGuid(nullptr, 1, 2, 3, 4, 5), EFI_NOT_FOUND);
}

TEST_F(PassthroughTest, empty_section_name_takes_part) {
    // The section name is the library path, so an empty one is still tried and reported, not
    // skipped.
    write_file(kGuidMap, "[]\nGUID = " + guid_text(guid_) + "\n");
    std::string messages;
    EXPECT_EQ(send(&messages), EFI_DEVICE_ERROR);
    EXPECT_EQ(messages, "Couldn't open shared lib \n");
}

TEST_F(PassthroughTest, dispatch_survives_any_failed_allocation) {
    write_guid_map({section(kAlpha)});
    uint32_t status = 0;
    std::string messages = capture_stderr([&] {
        sweep_allocation_failures([&] { status = sendCommandByGuid(&guid_, 1, 2, 3, 4, 5); },
                                  [&](std::size_t) {
                                      reset_registry();
                                      initLinuxEfiLib();
                                      write_guid_map({section(kAlpha)});
                                  });
    });
    // Left by the last run of the sweep, which must succeed; the message below proves that the
    // sweep also reached the allocation of the library name.
    EXPECT_EQ(status, 0x11u);
    EXPECT_NE(messages.find("Couldn't allocate memory for library name!\n"), std::string::npos);
}

TEST_F(PassthroughTest, entry_point_name_without_memory_sends_nothing) {
    write_guid_map({section(kAlpha)});
    int names_unread = 0;
    uint32_t status = 0;
    sweep_with_messages([&] { status = sendCommandByGuid(&guid_, 1, 2, 3, 4, 5); },
                        [&](const std::string &messages) {
                            if (messages.find("Couldn't allocate memory for entry point name!\n") !=
                                std::string::npos) {
                                // A name that cannot be read must stop the dispatch before the
                                // library is loaded, hence no record and no event.
                                ++names_unread;
                                EXPECT_EQ(status, EFI_OUT_OF_RESOURCES);
                                EXPECT_EQ(libDatabase, nullptr);
                                EXPECT_EQ(protocol_events(), std::vector<std::string>{});
                            }
                            expect_every_entry_point_resolved();
                            reset_registry();
                            initLinuxEfiLib();
                            write_guid_map({section(kAlpha)});
                            // A run that failed at another allocation may have recorded events,
                            // which must not count in the comparison of the next run.
                            clear_protocol_events();
                        });
    EXPECT_EQ(status, 0x11u);
    EXPECT_EQ(names_unread, 4); // INIT, CLEAN, REFRESH and CMD
}

} // namespace
