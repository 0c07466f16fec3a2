// The example Counter protocol library works as its comments say: found
// through the map file, used through its function table, commanded through
// passthrough, and cleaned up when it is unloaded.
#include "counter_protocol.h"
#include "registry_test_support.h"
#include "test_files.h"

#include <cstdlib>
#include <cstring>

namespace {

using namespace tbx::test;

class ExampleProtocolTest : public RegistryTest {};

TEST_F(ExampleProtocolTest, counter_protocol_is_looked_up_used_and_commanded) {
    // The section name is the library's path, and its keys give the GUID and the functions to
    // call. The GUID must equal COUNTER_PROTOCOL_GUID, or the lookup below finds nothing.
    write_file(kGuidMap, "[" COUNTER_PROTOCOL_PATH "]\n"
                         "GUID = {0x6c0a7e5b, 0x2f1d, 0x4c3e, 0x9a, 0x41, 0x5d, 0x2b, 0x7c, 0x10, "
                         "0x83, 0xe4}\n"
                         "INIT = CounterInit\nCLEAN = CounterClean\nCMD = CounterCommand\n");
    const GUID guid = COUNTER_PROTOCOL_GUID;
    uint32_t count = 0;
    void **instances = nullptr;
    ASSERT_EQ(getProtocolInstanceByGuid(&guid, &count, &instances), 0);
    ASSERT_EQ(count, 1u);
    auto *counter = static_cast<CounterProtocol *>(instances[0]);
    // Only the array belongs to the caller; the instance it pointed to is used further on.
    std::free(instances);

    counter->Add(counter, 5);
    // The command adds 2 to the 5 added directly, and the 7 read back shows that both routes reach
    // the same counter.
    EXPECT_EQ(sendCommandByGuid(&guid, COUNTER_COMMAND_ADD, 2, 0, 0, 0), EFI_SUCCESS);
    EXPECT_EQ(counter->Get(counter), 7u);
    EXPECT_EQ(sendCommandByGuid(&guid, COUNTER_COMMAND_RESET, 0, 0, 0, 0), EFI_SUCCESS);
    EXPECT_EQ(counter->Get(counter), 0u);
    EXPECT_EQ(sendCommandByGuid(&guid, 99, 0, 0, 0, 0), EFI_UNSUPPORTED);

    // After this the counter pointer must not be used. An empty database shows that the library's
    // instance went with it.
    EXPECT_EQ(unloadLibrary(COUNTER_PROTOCOL_PATH, nullptr), 1u);
    EXPECT_EQ(handleDatabase, nullptr);
}

TEST_F(ExampleProtocolTest, sample_map_file_names_the_counter_protocol) {
    dictionary *map = quor_iniparser_load(SAMPLE_GUID_MAP);
    ASSERT_NE(map, nullptr);
    const char *section = quor_iniparser_getsecname(map, 0);
    ASSERT_NE(section, nullptr);
    GUID carried;
    // Keys are addressed as "section:key", so the section name read above is joined to the key.
    stringToGUID(&carried,
                 quor_iniparser_getstring(map, (std::string(section) + ":GUID").c_str(), ""));
    const GUID guid = COUNTER_PROTOCOL_GUID;
    // Compares all 16 bytes, so a slip in any field of the sample map is caught.
    EXPECT_EQ(std::memcmp(&carried, &guid, sizeof guid), 0);
    EXPECT_STREQ(getEntryPointName(map, section, "INIT"), "CounterInit");
    // Freed last, because the section name is still in use up to the lookup above.
    quor_iniparser_freedict(map);
}

} // namespace
