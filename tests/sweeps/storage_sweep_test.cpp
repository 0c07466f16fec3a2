// Allocation-failure sweeps of the partition store client: opening a
// session, the catalogue, partition roots of both kinds, unmounting, and
// the file operations with their removal helpers. The roots' retry pauses
// return at once (quiet_platform.cpp), so a failed attempt costs nothing.
#include "allocation_sweep.h"
#include "controller_base.h"
#include "system_state.h"
#include "test_files.h"

#include "tamblirox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace tbx::test {
namespace {

namespace fs = std::filesystem;

// Lies in the third copy of the content that start_controller() makes, outside both partitions, so
// the removal helpers can be run without a session or a grant.
constexpr const char *kScratchTree = "/tmp/sweeps/content/tree";
constexpr const char *kScratchLogs = "/tmp/sweeps/content/logs";
// What the log filter "log" removes below a partition's logs folder.
constexpr const char *kFilteredLogs[] = {"/logs/log1", "/logs/log2", "/logs/logs/log3"};

// Filled by a row's call, which runs with the failure armed, and read by its check. Handles left
// in stream and dir are closed by stop(), so a check that closes one itself must set it to null.
struct Results {
    uint32_t code = 0;
    uint16_t session = 0;
    uint8_t count = 0;
    PartitionRecord *list = nullptr;
    PartitionRecord record{};
    char *text = nullptr;
    FILE *stream = nullptr;
    DIR *dir = nullptr;
    DirListNode *nodes = nullptr;
    int32_t result = 0;
};
Results g;

// Clearing g first keeps a result of the previous run from being taken for one of this run.
void start() {
    g = Results{};
    start_controller();
}

// The session is opened before the failure is armed, so the row's call meets only its own
// allocations. stop_controller() ends it.
void start_with_session() {
    start();
    ASSERT_EQ(startNOVRASession(nullptr), 0u);
}

// Only the text of the root is freed; the partition stays granted or mounted, which is what the
// find and unmount rows need to start from.
void start_with_root(const wchar_t *label) {
    start();
    char *root = getNOVRAPartitionRoot(label);
    ASSERT_NE(root, nullptr);
    std::free(root);
}

// Whatever a successful call left open is closed before the controller is
// put back.
void stop() {
    // Closes under the granted label only, so a row that opens a stream on the mounted partition
    // has to close it in its check.
    if (g.stream != nullptr) {
        EXPECT_EQ(novra_fclose_1(kGrantedLabel, g.stream, &g), 0u);
    }
    if (g.dir != nullptr) {
        EXPECT_EQ(novra_close_dir_1(kGrantedLabel, g.dir), 0u);
    }
    // The handles are closed by now; clearing them before the controller stops leaves no stale
    // pointer for the next run.
    g = Results{};
    stop_controller();
}

// Accepts UINT32_MAX or a code from 1 to 255; anything else fails the test, though the run still
// counts as a reported failure.
Ends listed_failure() {
    // Out of memory for the list, or the service's own failure.
    EXPECT_TRUE(g.code == UINT32_MAX || (g.code >= 1 && g.code <= 255)) << g.code;
    return Ends::kAsBefore;
}

// Shared by the lookups by index and by name. The label is compared as well, so a success that
// filled in another partition's record is noticed.
Ends found(const wchar_t *label) {
    if (g.code != 0) {
        return listed_failure();
    }
    EXPECT_STREQ(g.record.label, label);
    return Ends::kAsSucceeded;
}

// Null is the only failure here, as these calls take no default. The text is freed before the
// state after the run is taken.
Ends new_text(const char *expected) {
    if (g.text == nullptr) {
        return Ends::kAsBefore;
    }
    EXPECT_STREQ(g.text, expected);
    std::free(g.text);
    return Ends::kAsSucceeded;
}

// Zero and UINT32_MAX are the only answers accepted. After zero the partition must be given back,
// which the comparison with the clean run shows.
Ends given_back() {
    if (g.code == UINT32_MAX) {
        return Ends::kAsBefore; // the list of what is held could not be had
    }
    EXPECT_EQ(g.code, 0u);
    return Ends::kAsSucceeded;
}

// On success the stream stays open while the states are compared. That matches, because the clean
// run's state was taken with its stream open too; stop() closes it later.
Ends opened_stream() {
    if (g.code != 0) {
        EXPECT_TRUE(g.code == EFI_NOT_FOUND || g.code == EFI_ACCESS_DENIED) << std::hex << g.code;
        EXPECT_EQ(g.stream, nullptr);
        return Ends::kAsBefore;
    }
    // notes.txt holds "hello", which is 5 bytes.
    EXPECT_EQ(getSize(g.stream), 5u);
    return Ends::kAsSucceeded;
}

// A removal that stopped half-way is finished with the helper that
// removes without failing allocations; partial is whether anything went.
Ends removal(bool failed, bool partial, const std::function<void()> &finish) {
    // With nothing half done the call's own answer decides. Otherwise the rest is removed here,
    // before the state is taken, so that it can equal the clean run's: with log1 gone and log2
    // left, finish takes log2 and log3 as well.
    if (!partial) {
        return failed ? Ends::kAsBefore : Ends::kAsSucceeded;
    }
    finish();
    return Ends::kCompleted;
}

// fill_partition() writes all three logs before each run, so a single missing one proves that the
// removal had begun.
bool any_filtered_log_removed(const std::string &root) {
    for (const char *log : kFilteredLogs) {
        if (!path_exists(root + log)) {
            return true;
        }
    }
    return false;
}

// The steps of a row share their results through g. Setup and check run with nothing armed, so
// they may allocate freely; the call should do no more than store what it gets.
const SweepRow kRows[] = {
    {"startNOVRASession", start, [] { g.code = startNOVRASession(&g.session); },
     [] {
         if (g.code != 0) {
             EXPECT_EQ(g.code, 1u);
             return Ends::kAsBefore;
         }
         EXPECT_NE(g.session, 0);
         // Zero here tells a session without its thread from a complete one, since the call
         // returns 0 for both.
         if (thread_start == 0) {
             // No memory for the keep-alive thread: the session is open
             // without it, as documented.
             EXPECT_EQ(sessionUseCount, 1);
             // Ending the session brings back the state before the call, which is what kUndone is
             // compared with.
             EXPECT_EQ(endNOVRASession(), 0u);
             return Ends::kUndone;
         }
         return Ends::kAsSucceeded;
     },
     stop, nullptr},
    {"getAllNOVRAPartitions", start_with_session,
     [] { g.code = getAllNOVRAPartitions(&g.count, &g.list); },
     [] {
         if (g.code != 0) {
             return listed_failure();
         }
         // The three partitions are those start_controller() adds, and NVX025 is the last of them.
         EXPECT_EQ(g.count, 3);
         EXPECT_STREQ(g.list[2].label, L"NVX025");
         std::free(g.list);
         return Ends::kAsSucceeded;
     },
     stop, nullptr},
    {"getNOVRAPartitionByIndex", start_with_session,
     [] { g.code = getNOVRAPartitionByIndex(15, &g.record); }, [] { return found(L"LOG002"); },
     stop, nullptr},
    {"getNOVRAPartitionByName", start_with_session,
     [] { g.code = getNOVRAPartitionByName(L"NVX025", &g.record); },
     [] { return found(L"NVX025"); }, stop, nullptr},
    {"getNOVRAPartitionRoot granted", start, [] { g.text = getNOVRAPartitionRoot(kGrantedLabel); },
     [] { return new_text(kGrantedRoot); }, stop, nullptr},
    {"getNOVRAPartitionRoot mounted", start, [] { g.text = getNOVRAPartitionRoot(kMountedLabel); },
     [] { return new_text("/run/qwil/mnt/cfg001"); }, stop, nullptr},
    {"getNOVRAPartitionRootRO granted", start,
     [] { g.text = getNOVRAPartitionRootRO(kGrantedLabel); }, [] { return new_text(kGrantedRoot); },
     stop, nullptr},
    {"umountNOVRAPartition granted", [] { start_with_root(kGrantedLabel); },
     [] { g.code = umountNOVRAPartition(kGrantedLabel); }, given_back, stop, nullptr},
    {"umountNOVRAPartition mounted", [] { start_with_root(kMountedLabel); },
     [] { g.code = umountNOVRAPartition(kMountedLabel); }, given_back, stop, nullptr},
    {"findNOVRAPartition", [] { start_with_root(kGrantedLabel); },
     [] { g.text = findNOVRAPartition(kGrantedLabel); }, [] { return new_text(kGrantedRoot); },
     stop, nullptr},
    {"novra_find_mount_1", [] { start_with_root(kGrantedLabel); },
     [] { g.text = novra_find_mount_1(kGrantedLabel); }, [] { return new_text(kGrantedRoot); },
     stop, nullptr},
    {"novra_umount_1", [] { start_with_root(kGrantedLabel); },
     [] { g.code = novra_umount_1(kGrantedLabel); }, given_back, stop, nullptr},
    {"novra_fopen_1 granted", start,
     [] { g.code = novra_fopen_1(kGrantedLabel, L"notes.txt", "r", &g.stream); }, opened_stream,
     stop, nullptr},
    {"novra_fopen_1 mounted", start,
     [] { g.code = novra_fopen_1(kMountedLabel, L"notes.txt", "r", &g.stream); },
     [] {
         // The stream's size is read in opened_stream(), so this has to come before the close.
         const Ends ends = opened_stream();
         if (g.stream != nullptr) {
             EXPECT_EQ(novra_fclose_1(kMountedLabel, g.stream, &g), 0u);
             // Without this stop() would close the stream a second time, and under the wrong
             // label.
             g.stream = nullptr;
         }
         return ends;
     },
     stop, nullptr},
    {"novra_fclose_1",
     [] {
         start();
         // Opened in the setup, so the armed failure can only hit the close.
         ASSERT_EQ(novra_fopen_1(kGrantedLabel, L"notes.txt", "r", &g.stream), 0u);
     },
     [] { g.code = novra_fclose_1(kGrantedLabel, g.stream, &g); },
     [] {
         // The stream is closed whatever the unmount answers.
         g.stream = nullptr;
         // Closing must succeed whichever allocation fails, so every run is compared with the
         // clean one and none counts as a reported failure.
         EXPECT_EQ(g.code, 0u);
         return Ends::kAsSucceeded;
     },
     stop, nullptr},
    {"novra_mkdir_1", start, [] { g.dir = novra_mkdir_1(kGrantedLabel, L"made"); },
     [] {
         const std::string made = std::string(kGrantedRoot) + "/made";
         // The open directory is left to stop(), as it was when the clean run's state was taken.
         if (g.dir != nullptr) {
             return Ends::kAsSucceeded;
         }
         // A null result alone does not tell whether the directory was made, so the disk is asked.
         if (path_exists(made)) {
             // Made but not opened: the directory stays, as documented.
             fs::remove(made);
             // With the directory removed again the state must be the one before the call.
             return Ends::kUndone;
         }
         return Ends::kAsBefore;
     },
     stop, nullptr},
    {"novra_open_dir_1", start, [] { g.dir = novra_open_dir_1(kGrantedLabel, L"a"); },
     [] { return g.dir != nullptr ? Ends::kAsSucceeded : Ends::kAsBefore; }, stop, nullptr},
    {"novra_close_dir_1",
     [] {
         start();
         g.dir = novra_open_dir_1(kGrantedLabel, L"a");
         ASSERT_NE(g.dir, nullptr);
     },
     [] { g.code = novra_close_dir_1(kGrantedLabel, g.dir); },
     [] {
         // The handle is used up by the call; left in place, stop() would close it again.
         g.dir = nullptr;
         EXPECT_EQ(g.code, 0u);
         return Ends::kAsSucceeded;
     },
     stop, nullptr},
    {"novra_GetDirList_1", start, [] { g.code = novra_GetDirList_1(kGrantedLabel, &g.nodes); },
     [] {
         // The list is freed and counted before the code is looked at, so nodes handed out along
         // with a failure are not leaked either.
         std::size_t nodes = 0;
         while (g.nodes != nullptr) {
             // Read before the node is freed, as the link lies inside it.
             DirListNode *next = g.nodes->next;
             std::free(g.nodes->name);
             std::free(g.nodes);
             g.nodes = next;
             ++nodes;
         }
         if (g.code != 0) {
             EXPECT_TRUE(g.code == EFI_OUT_OF_RESOURCES || g.code == EFI_NOT_FOUND)
                 << std::hex << g.code;
             // A failed listing changes nothing on disk, so the state before the call is expected.
             return Ends::kAsBefore;
         }
         // ".", "..", a, b, tree and logs; a listing cut short by a name
         // buffer that could not be had still succeeds, as documented.
         return nodes == 6 ? Ends::kAsSucceeded : Ends::kUndone;
     },
     stop, nullptr},
    {"novra_fdelete_1", start, [] { g.code = novra_fdelete_1(kGrantedLabel, L"tree"); },
     [] {
         if (g.code != 0) {
             EXPECT_TRUE(g.code == EFI_OUT_OF_RESOURCES || g.code == EFI_ABORTED)
                 << std::hex << g.code;
             return Ends::kAsBefore;
         }
         // Success is reported once the path was formed, also when the
         // removal stopped, as documented.
         const std::string tree = std::string(kGrantedRoot) + "/tree";
         // The call reported success, so failed is false, and a tree still on disk is the only
         // sign that the removal stopped. The rest is then deleted and the run counts as
         // completed; with the tree gone it is a plain success.
         return removal(false, path_exists(tree), [&] { fs::remove_all(tree); });
     },
     stop, nullptr},
    {"novra_fdelete_with_filter", start,
     [] { g.code = novra_fdelete_with_filter(kGrantedLabel, L"logs", L"log"); },
     [] {
         const std::string root = kGrantedRoot;
         // Kept apart because missing logs mean a half-done removal only together with a failure;
         // after a success all three are expected to be gone.
         const bool failed = g.code != 0;
         if (failed) {
             EXPECT_TRUE(g.code == EFI_OUT_OF_RESOURCES || g.code == EFI_ABORTED)
                 << std::hex << g.code;
         }
         return removal(failed, failed && any_filtered_log_removed(root), [&] {
             // fs::remove of a path that is already gone is no error, so the list can be gone
             // through whole. The files x and y do not match the filter and must stay.
             for (const char *log : kFilteredLogs) {
                 fs::remove(root + log);
             }
         });
     },
     stop, nullptr},
    {"getSize",
     [] {
         start();
         // Opened with plain fopen, without a grant or a mount, so the check has to close it and
         // stop() must not.
         g.stream = std::fopen((std::string(kGrantedRoot) + "/notes.txt").c_str(), "r");
         ASSERT_NE(g.stream, nullptr);
     },
     [] { g.result = static_cast<int32_t>(getSize(g.stream)); },
     [] {
         // The stream's first use gets its buffer; without it a step fails.
         const Ends ends = g.result == 0 ? Ends::kAsBefore : Ends::kAsSucceeded;
         // Either no size at all or the 5 bytes of "hello"; a wrong size in between would mean
         // that a failed step went unnoticed.
         EXPECT_TRUE(g.result == 0 || g.result == 5) << g.result;
         // Holds after a failure too: the caller's stream must be back at its start.
         EXPECT_EQ(std::ftell(g.stream), 0);
         std::fclose(g.stream);
         g.stream = nullptr;
         return ends;
     },
     stop, nullptr},
    {"remove_force", start, [] { g.result = remove_force(kScratchTree); },
     [] {
         const bool failed = g.result != 0;
         // y.txt is the only file in the tree, and a directory can be removed only once it is
         // empty. So while y.txt is there nothing has gone, and its absence after a failure means
         // the removal stopped half-way.
         return removal(failed, failed && !path_exists(std::string(kScratchTree) + "/x/y.txt"),
                        [] { fs::remove_all(kScratchTree); });
     },
     stop, nullptr},
    {"remove_force_with_filter", start,
     [] { g.result = remove_force_with_filter(kScratchLogs, "log"); },
     [] {
         // Must name the parent of kScratchLogs, because the names in kFilteredLogs begin with
         // /logs.
         const std::string root = std::string(kScratch) + "/content";
         const bool failed = g.result != 0;
         // As with the partition's filter row, missing logs count as half-done only after a
         // failure, and the helper removes just the three matching files.
         return removal(failed, failed && any_filtered_log_removed(root), [&] {
             for (const char *log : kFilteredLogs) {
                 fs::remove(root + log);
             }
         });
     },
     stop, nullptr},
};

// Makes one test of each row, named by row_name: "novra_fopen_1 granted" becomes
// novra_fopen_1_granted. Two rows must not come out with the same name.
INSTANTIATE_TEST_SUITE_P(Storage, AllocationSweep, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return row_name(info.param); });

} // namespace
} // namespace tbx::test
