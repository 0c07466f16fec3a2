// The controller of controller_base.h.
#include "controller_base.h"

#include "qwil_sim.h"
#include "system_state.h"
#include "tamblirox.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>

namespace tbx::test {
namespace {

namespace fs = std::filesystem;

// Both partitions hold a file, subdirectories, a tree and a folder of logs.
void fill_partition(const std::string &root) {
    // The empty first entry makes the root itself; create_directories adds missing parents and
    // accepts what already exists.
    for (const char *dir : {"", "/a", "/b", "/tree", "/tree/x", "/logs", "/logs/logs"}) {
        fs::create_directories(root + dir);
    }
    write_file(root + "/notes.txt", "hello");
    write_file(root + "/tree/x/y.txt", "y");
    // Each file holds its own relative path as text. Names with "log" stand beside x and y, at
    // both levels, so that a removal filtered by "log" has something to take and something to
    // leave.
    for (const char *file :
         {"/logs/log1", "/logs/log2", "/logs/x", "/logs/logs/log3", "/logs/logs/y"}) {
        write_file(root + file, file);
    }
}

} // namespace

// The partitions of an earlier start are cleared before the three are added. A failed ASSERT
// returns from this function only, and its caller goes on.
void start_controller() {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    initLinuxEfiLib();
    qwil_sim_reset();
    qwil_sim_clear_partitions();
    ASSERT_EQ(qwil_sim_add_partition(0, 3, "CFG001", 64, 0), 0);
    ASSERT_EQ(qwil_sim_add_partition(0, 15, "LOG002", 2, 1), 0);
    ASSERT_EQ(qwil_sim_add_partition(1, 1, "NVX025", 8, 2), 0);
    fill_partition(kGrantedRoot);
    fill_partition(kMountedStore);
    fill_partition(std::string(kScratch) + "/content");
}

// Asks for the table anew after each release and gives back its first entry, until the table is
// empty or cannot be read.
void release_all_grants() {
    AccessControlEntry *entries = nullptr;
    uint32_t count = 0;
    while (GetMountedPartitions(&entries, &count) == 0 && count > 0) {
        // The label may fill all 8 bytes with no terminator, so its length is bounded.
        const std::string label(entries[0].partitionLabel, strnlen(entries[0].partitionLabel, 8));
        std::free(entries);
        ASSERT_EQ(ReleaseCompAccess(label.c_str(), nullptr), 0) << label;
    }
    std::free(entries);
}

// The stores are removed last: the reset moves mounted content back into them, and it would
// otherwise outlive the run.
void stop_controller() {
    while (sessionUseCount > 0) {
        endNOVRASession();
    }
    qwil_sim_reset(); // unmounts, moving content back to its store
    release_all_grants();
    for (const std::string &root : {std::string(kGrantedRoot), std::string(kMountedStore),
                                    std::string(kScratch) + "/content"}) {
        fs::remove_all(root);
    }
}

} // namespace tbx::test
