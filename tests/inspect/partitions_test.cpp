// tamblirox-inspect partitions: the storage service's catalogue, listed in
// a session of the command's own; a refusing, failing or silent service is
// reported with exit status 1 (run in this process, where the service
// stand-in can be told to refuse or to hold its answer; the command's child
// that lists inherits what it was told).
#include "commands.h"
#include "inspect_runner.h"
#include "test_files.h"

#include "qwil_sim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace tbx::test {
namespace {

// Checks the partition listing from both sides: the first test runs the command with a catalogue
// file named in its environment and compares the table and the JSON, the second calls the
// command's function directly with the simulated service set to fail. The direct call takes its
// output streams as arguments, so temporary files stand in for standard output and standard error.
constexpr const char *kPartitions = "QWIL_SIM_PARTITIONS=/tmp/partitions";

TEST(InspectPartitions, lists_the_catalogue_as_a_table_and_as_json) {
    // The second number of a line is the index and the fourth the size in units of 32768 bytes: 32
    // gives 1048576, 2 gives 65536. The indexes are out of order on purpose, as the listing must
    // keep the order of the catalogue. The first number appears in neither output.
    write_file("/tmp/partitions", "0 15 NVX0A 32 1\n0 0 NVX0B 2 0\n1 1 logs 1 255\n");
    const InspectRun text = run_inspect({"partitions"}, {kPartitions});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "Partitions: 3\n"
                        "  INDEX  LABEL  SIZE (BYTES)  ATTRIBUTE\n"
                        "  15     NVX0A  1048576       0x01\n"
                        "  0      NVX0B  65536         0x00\n"
                        "  1      logs   32768         0xff\n");
    EXPECT_EQ(text.err, "");
    const InspectRun json = run_inspect({"--json", "partitions"}, {kPartitions});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, R"({
  "listed": true,
  "partitions": [
    {
      "index": 15,
      "label": "NVX0A",
      "size": 1048576,
      "attribute": 1
    },
    {
      "index": 0,
      "label": "NVX0B",
      "size": 65536,
      "attribute": 0
    },
    {
      "index": 1,
      "label": "logs",
      "size": 32768,
      "attribute": 255
    }
  ]
}
)");
}

TEST(InspectPartitions, service_that_refuses_fails_or_hangs_is_reported_with_status_1) {
    struct Case {
        void (*prepare)();
        const char *error;
    };
    const Case cases[] = {
        {[] { qwil_sim_set_access_state(3); }, "the storage is not accessible now"},
        {[] { qwil_sim_fail_calls(QWIL_SIM_BEGIN_SESSION, 1, 1, 0x42); },
         "the storage service refused a session"},
        {[] { qwil_sim_fail_calls(QWIL_SIM_GET_PARTITION_INDEX_INFO, 1, 1, 0x142); },
         "the storage service failed the listing (code 0x42)"},
        {[] { qwil_sim_hold_calls(QWIL_SIM_BEGIN_SESSION); },
         "the storage service did not answer within 100 ms"},
        {[] { qwil_sim_hold_calls(QWIL_SIM_GET_PARTITION_INFO); },
         "the storage service did not answer within 100 ms"},
    };
    write_file("/tmp/partitions", "0 15 NVX0A 32 1\n");
    setenv("QWIL_SIM_PARTITIONS", "/tmp/partitions", 1);
    inspect::Options options;
    options.timeout = std::chrono::milliseconds(100);
    for (const Case &c : cases) {
        qwil_sim_reset();
        c.prepare();
        std::FILE *out = std::tmpfile();
        std::FILE *err = std::tmpfile();
        EXPECT_EQ(inspect::run_partitions(options, out, err), 1) << c.error;
        std::fflush(err);
        std::rewind(err);
        char text[256] = {};
        EXPECT_NE(std::fgets(text, sizeof text, err), nullptr);
        EXPECT_EQ(std::string(text),
                  std::string("tamblirox-inspect: partitions: ") + c.error + "\n");
        EXPECT_EQ(std::ftell(out), 0L);
        std::fclose(out);
        std::fclose(err);
    }
}

} // namespace
} // namespace tbx::test
