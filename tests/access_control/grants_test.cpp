// Read-only and read-write grants between processes: sharing and counting,
// exclusion, release order, refusals, and what a refused or failed call
// leaves behind.
#include "attached_table.h"
#include "captured_log.h"
#include "child_bodies.h"
#include "child_process.h"
#include "fault_injection.h"
#include "grant_calls.h"
#include "shared_table_view.h"
#include "tamblirox.h"
#include "test_files.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tbx::test {
namespace {

// Drives GetCompAccess, ReleaseCompAccess and GetMountedPartitions from the test process and from
// child processes, and compares the shared table, the lock files in /mmc1 and the captured log
// with what the calls should leave behind. Where a second process is needed, a Child takes a grant
// through hold_grant and sends its mount point; receiving that text must come before the test's
// own requests, because it shows that the grant stands. The child then waits for "release", or is
// killed. Message counts cover the log since it was last cleared, so they add up over the calls of
// a test.
std::vector<std::string> mmc1_names() {
    std::vector<std::string> names;
    DIR *dir = opendir("/mmc1");
    while (dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    return names;
}

TEST(AccessGrants, read_only_grants_share_one_counted_entry_across_processes) {
    // The child's grant makes the entry with count 1. The two requests below then find it in the
    // table and raise it to 2 and 3.
    Child other([](Channel &c) { return hold_grant(c, "nvx0ro", kRO); });
    ASSERT_EQ(other.receive(), "/mmc1/nvx0ro");

    char *first = GetCompAccess("nvx0ro", nullptr, kRO);
    char *second = GetCompAccess("nvx0ro", nullptr, kRO);
    ASSERT_STREQ(first, "/mmc1/nvx0ro");
    ASSERT_STREQ(second, "/mmc1/nvx0ro");
    // The text is the same but the memory is not: each grant hands out its own copy, which the
    // caller frees.
    EXPECT_NE(first, second);
    std::free(first);
    std::free(second);
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0ro", "/mmc1/nvx0ro", kRO, 3}}));
    // The count reaches 3 once, while both requests of this process meet an existing entry. The
    // child's messages are not in these numbers, since the captured log is ordinary memory of the
    // process that wrote it.
    EXPECT_EQ(count_logged("GetCompAccess", "Mount exists with refcount = 3\n"), 1u);
    EXPECT_EQ(count_logged("GetCompAccess", "Existing Mount = /mmc1/nvx0ro\n"), 2u);

    other.send("release");
    EXPECT_EQ(other.wait(), 0);
    EXPECT_EQ(ReleaseCompAccess("nvx0ro", nullptr), 0);
    // Three grants less the child's release leave 2, and this release leaves 1. The entry stays
    // until the count would reach 0.
    EXPECT_EQ(count_logged("ReleaseCompAccess", "ReleaseCompAccess refCount after unmount = 1\n"),
              1u);
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0ro", "/mmc1/nvx0ro", kRO, 1}}));
    EXPECT_EQ(ReleaseCompAccess("nvx0ro", nullptr), 0);
    EXPECT_TRUE(mounted().empty());
}

TEST(AccessGrants, read_write_grant_excludes_every_other_grant_of_its_label) {
    Child holder([](Channel &c) { return hold_grant(c, "nvx0rw", kRW); });
    ASSERT_EQ(holder.receive(), "/mmc1/nvx0rw");

    // The lock file is held by the child, so the request fails there. It tries three times, with
    // one message for each try, and then logs a single retry error.
    EXPECT_FALSE(granted("nvx0rw", kRW));
    EXPECT_EQ(count_logged("GetCompAccess",
                           "GetCompAccess: Could not get file lock for partitionLabel = nvx0rw\n"),
              3u);
    EXPECT_EQ(count_logged("GetCompAccess",
                           "GetCompAccess: retry error file lock for partitionLabel = nvx0rw\n"),
              1u);
    // This refusal comes from the read-write entry in the table and not from the lock file. The
    // upper-case label shows that the entry is found whatever the letter case.
    EXPECT_FALSE(granted("NVX0RW", kRO));
    EXPECT_EQ(count_logged("GetCompAccess", "GetCompAccess: Partition has Already locked RW \n"),
              1u);
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0rw", "/mmc1/nvx0rw", kRW, 1}}));

    holder.send("release");
    EXPECT_EQ(holder.wait(), 0);
    // The holder's release must give back both the lock file and the entry. If either stayed, the
    // last request of this test would be refused.
    EXPECT_TRUE(lock_file_is_free("nvx0rw"));
    EXPECT_TRUE(mounted().empty());
    EXPECT_TRUE(granted("nvx0rw", kRW));
}

// Only the held label itself, in any letter case, is refused: a label that
// is a prefix of the held one, or that the held one is a prefix of, is
// another partition.
TEST(AccessGrants, read_only_request_of_the_read_write_holder_is_refused_before_the_table) {
    // Here the holder is the test process itself. Its own requests are refused with "Partition
    // Already locked", not with the "has Already locked RW" message that another process gets from
    // the table.
    ASSERT_TRUE(granted("nvx025", kRW));
    const struct {
        const char *label;
        bool refused;
    } cases[] = {
        {"NVX025", true}, {"nvx025", true}, {"nvx02", false}, {"NVX0", false}, {"nvx0251", false}};
    for (const auto &c : cases) {
        // A fresh log for each label makes the expected count 1 or 0 for that label alone.
        clear_log();
        EXPECT_EQ(granted(c.label, kRO), !c.refused) << c.label;
        EXPECT_EQ(count_logged("GetCompAccess", "GetCompAccess: Partition Already locked\n"),
                  c.refused ? 1u : 0u)
            << c.label;
    }
    // The two refused requests add nothing. The three granted ones follow in the order they were
    // asked for, and NVX0 keeps its spelling in both the label and the mount point.
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx025", "/mmc1/nvx025", kRW, 1},
                                             {"nvx02", "/mmc1/nvx02", kRO, 1},
                                             {"NVX0", "/mmc1/NVX0", kRO, 1},
                                             {"nvx0251", "/mmc1/nvx0251", kRO, 1}}));
}

TEST(AccessGrants, read_write_request_during_read_only_grants_gives_its_lock_file_back) {
    ASSERT_TRUE(granted("nvx0ab", kRO));
    // The read-write request first locks the label's file, which nobody holds, and is then refused
    // because of the read-only entry. The lock taken on the way must be given back, or later
    // read-write requests for this label would fail.
    EXPECT_FALSE(granted("nvx0ab", kRW));
    EXPECT_EQ(
        count_logged("GetCompAccess", "Mount failed, already some one acquired with RO request\n"),
        1u);
    EXPECT_TRUE(lock_file_is_free("nvx0ab"));
    // No lock slot stayed behind: a read-only request is not taken for the
    // holder's own.
    EXPECT_TRUE(granted("nvx0ab", kRO));
    // One grant before the refusal and one after it make 2; the refused request is not counted.
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0ab", "/mmc1/nvx0ab", kRO, 2}}));
}

TEST(AccessGrants, access_type_other_than_0_or_1_is_refused_without_a_message) {
    // Whatever this look at the table logs is dropped by the clear that follows, so the exact
    // count of lines below covers the refused call alone.
    EXPECT_TRUE(mounted().empty());
    clear_log();
    EXPECT_EQ(GetCompAccess("nvx0ab", "m", 2), nullptr);
    const std::vector<std::string> lines = log_lines();
    // The two lines are the entry message and the one about the mutex. Neither says that the
    // access type was refused; the null result is the sign of that.
    ASSERT_EQ(lines.size(), 2u) << log_text();
    EXPECT_NE(lines[0].find(".GetCompAccess: Entering GetCompAccess - partitionLabel = nvx0ab "
                            "mountPoint = m AccessType = 2\n"),
              std::string::npos);
    EXPECT_NE(lines[1].find("initializeSharedMem: obtained lock on mutex\n"), std::string::npos);
    EXPECT_TRUE(mounted().empty());
}

TEST(AccessGrants, labels_that_differ_in_letter_case_share_the_first_grants_entry) {
    // The entry is made with this spelling, so the second caller gets /mmc1/NVX0Ab although it
    // asked for nvx0AB.
    char *first = GetCompAccess("NVX0Ab", nullptr, kRO);
    char *second = GetCompAccess("nvx0AB", nullptr, kRO);
    EXPECT_STREQ(first, "/mmc1/NVX0Ab");
    EXPECT_STREQ(second, "/mmc1/NVX0Ab");
    std::free(first);
    std::free(second);
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"NVX0Ab", "/mmc1/NVX0Ab", kRO, 2}}));

    ASSERT_TRUE(granted("NVX0Cd", kRW));
    // The lock file's name is the label in lower case, so that all spellings of a label meet at
    // one file. It is also the sole name in the directory: the read-only grants above made no lock
    // file.
    EXPECT_EQ(mmc1_names(), std::vector<std::string>{"nvx0cd.img.lck"});
    EXPECT_FALSE(lock_file_is_free("nvx0cd"));
    // A third spelling must find both the entry and the lock that were made under NVX0Cd.
    EXPECT_EQ(ReleaseCompAccess("nvx0CD", nullptr), 0);
    EXPECT_TRUE(lock_file_is_free("nvx0cd"));
}

TEST(AccessGrants, releasing_the_first_of_three_keeps_the_order_and_clears_the_last_place) {
    for (const char *label : {"nvx0a", "nvx0b", "nvx0c"}) {
        ASSERT_TRUE(granted(label, kRO));
    }
    EXPECT_EQ(ReleaseCompAccess("NVX0A", nullptr), 0);
    // The entries behind the removed one move down a place: nvx0b goes from place 1 to 0 and nvx0c
    // from 2 to 1.
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0b", "/mmc1/nvx0b", kRO, 1},
                                             {"nvx0c", "/mmc1/nvx0c", kRO, 1}}));
    const std::vector<unsigned char> bytes = segment_bytes();
    // The entries start after 4 bytes and take 288 bytes each, so the third place covers bytes 580
    // up to 868. After the move it must hold zeros and not a stale copy of nvx0c.
    EXPECT_TRUE(std::all_of(bytes.begin() + 4 + 2 * 288, bytes.begin() + 4 + 3 * 288,
                            [](unsigned char b) { return b == 0; }));

    // Two of the three entries are gone now. The message with a count of 1 therefore comes from
    // this release, as the first one left 2.
    EXPECT_EQ(ReleaseCompAccess("nvx0c", nullptr), 0);
    EXPECT_EQ(count_logged("ReleaseCompAccess",
                           "ReleaseCompAccess gAccessControlSharedMem->partCount = 1\n"),
              1u);
}

TEST(AccessGrants, release_of_a_label_without_a_grant_changes_nothing) {
    ASSERT_TRUE(granted("nvx0a", kRO));
    EXPECT_EQ(ReleaseCompAccess(nullptr, nullptr), 1);
    EXPECT_EQ(ReleaseCompAccess("nvx0zz", nullptr), 1);
    // A label that merely begins with a held one must not match it, or this call would end the
    // grant of nvx0a.
    EXPECT_EQ(ReleaseCompAccess("nvx0a-longer", nullptr), 1);
    EXPECT_EQ(count_logged("ReleaseCompAccess", "Exiting ReleaseCompAccess\n"), 2u);
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0a", "/mmc1/nvx0a", kRO, 1}}));
}

TEST(AccessGrants, unusable_labels_are_refused_without_a_trace) {
    for (const char *label : {"", "nvx0/a", ".", "..", "nvx0abcd"}) {
        for (uint32_t type : {kRO, kRW}) {
            EXPECT_EQ(GetCompAccess(label, nullptr, type), nullptr) << label;
        }
        // Two messages for a label, one for each access type: the label is refused in the same way
        // for both.
        EXPECT_EQ(
            count_logged("GetCompAccess",
                         std::string("GetCompAccess: refused partitionLabel = ") + label + "\n"),
            2u);
    }
    EXPECT_EQ(GetCompAccess(nullptr, nullptr, kRO), nullptr);
    EXPECT_TRUE(mounted().empty());
    EXPECT_TRUE(mmc1_names().empty());
    // Seven characters still pass, while nvx0abcd with eight was refused above.
    EXPECT_TRUE(granted("nvx0abc", kRW));
}

TEST(AccessGrants, a_full_table_and_a_full_lock_list_refuse_and_make_room_again) {
    // Ten read-write grants use up two things at once: the ten places of the shared table and this
    // process's list of held locks.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(granted(("nvx0l" + std::to_string(i)).c_str(), kRW)) << i;
    }
    // Without a free lock slot the request stops in getFileLock, before it meets the full table,
    // and it does so on each of its three tries.
    EXPECT_FALSE(granted("nvx0new", kRW));
    EXPECT_EQ(
        count_logged("getFileLock",
                     "getFileLock: Mounting partition: nvx0new. Could not find a free lock\n"),
        3u);
    // A read-only request needs no lock slot, so this one gets as far as the table and is refused
    // there. The count in the message is hexadecimal: a is 10.
    EXPECT_FALSE(granted("nvx0new", kRO));
    EXPECT_EQ(count_logged("GetCompAccess",
                           "GetCompAccess: no free entry for partitionLabel = nvx0new, "
                           "partCount = a\n"),
              1u);
    EXPECT_EQ(mounted().size(), 10u);

    // Nine lock files and a read-only entry: the lock file a read-write
    // request takes goes back when the table refuses it.
    ASSERT_EQ(ReleaseCompAccess("nvx0l3", nullptr), 0);
    // This grant fills the tenth place of the table but takes no lock slot. The next read-write
    // request can thus lock its file and is refused only afterwards, which is the path that has to
    // give the lock back.
    ASSERT_TRUE(granted("nvx0ro", kRO));
    EXPECT_FALSE(granted("nvx0new", kRW));
    EXPECT_TRUE(lock_file_is_free("nvx0new"));
    ASSERT_EQ(ReleaseCompAccess("nvx0ro", nullptr), 0);
    EXPECT_TRUE(granted("nvx0new", kRW));
    EXPECT_EQ(mounted().size(), 10u);
}

TEST(AccessGrants, listing_an_empty_table_and_refusing_null_pointers) {
    // The pointer starts out as its own address, a value that is not null, so the check below
    // shows that the call itself set it to null. The 7 in count serves the same end.
    AccessControlEntry *entries = reinterpret_cast<AccessControlEntry *>(&entries);
    uint32_t count = 7;
    EXPECT_EQ(GetMountedPartitions(nullptr, &count), 1);
    EXPECT_EQ(GetMountedPartitions(&entries, nullptr), 1);
    EXPECT_EQ(count, 7u);
    // An empty table is a success and not an error: the result is 0, with a null list and a count
    // of 0.
    EXPECT_EQ(GetMountedPartitions(&entries, &count), 0);
    EXPECT_EQ(entries, nullptr);
    EXPECT_EQ(count, 0u);
}

// Runs call with each of its allocations failing in turn; after every
// failed run the table, the lock files and the lock list are as before.
template <typename Call> void sweep_grant(const std::vector<Grant> &before, Call call) {
    char *root = nullptr;
    const std::size_t points =
        sweep_allocation_failures([&] { root = call(); },
                                  [&](std::size_t n) {
                                      // A run may succeed in spite of the failed allocation. Its
                                      // grant is released and root set back to null, so that the
                                      // next run starts from the same table and is judged by its
                                      // own result.
                                      if (root != nullptr) {
                                          // The grant got past this failure
                                          // (a look-up retried): undo it.
                                          EXPECT_EQ(ReleaseCompAccess("nvx0ab", nullptr), 0);
                                          std::free(root);
                                          root = nullptr;
                                          return;
                                      }
                                      EXPECT_EQ(mounted(), before) << "allocation " << n;
                                      EXPECT_TRUE(lock_file_is_free("nvx0ab"))
                                          << "allocation " << n;
                                  });
    // A sweep that met no allocation at all would have checked nothing.
    EXPECT_GT(points, 0u);
    // The last run must succeed, and its grant is still in the table when this function returns.
    // Callers have to release it or reckon with it.
    EXPECT_NE(root, nullptr);
    std::free(root);
}

TEST(AccessGrants, failed_allocations_leave_table_and_lock_files_as_they_were) {
    sweep_grant({}, [] { return GetCompAccess("nvx0ab", nullptr, kRW); });
    ASSERT_EQ(ReleaseCompAccess("nvx0ab", nullptr), 0);
    // The grant that ends this sweep stays. It is the entry with count 1 that the third sweep
    // expects before each run, and the third sweep's own last run raises it to 2.
    sweep_grant({}, [] { return GetCompAccess("nvx0ab", nullptr, kRO); });
    // A copy of the existing entry's mount point that cannot be made refuses
    // the grant instead of adding a second entry.
    sweep_grant({{"nvx0ab", "/mmc1/nvx0ab", kRO, 1}},
                [] { return GetCompAccess("nvx0ab", nullptr, kRO); });
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0ab", "/mmc1/nvx0ab", kRO, 2}}));
    EXPECT_TRUE(granted("nvx0cd", kRW)); // no lock slot was left behind

    AccessControlEntry *entries = reinterpret_cast<AccessControlEntry *>(&entries);
    uint32_t count = 7;
    {
        // The failure is confined to this block, so that the checks after it run with working
        // allocations.
        AllocationFailure failure(1);
        EXPECT_EQ(GetMountedPartitions(&entries, &count), 1);
    }
    // A failed listing still sets the pointer to null, so a caller can free it without harm, but
    // it leaves count as it was.
    EXPECT_EQ(entries, nullptr);
    EXPECT_EQ(count, 7u);
}

TEST(AccessGrants, read_write_grant_of_a_live_holder_is_not_ended_by_another_process) {
    Child holder([](Channel &c) { return hold_grant(c, "nvx0rw", kRW); });
    ASSERT_EQ(holder.receive(), "/mmc1/nvx0rw");

    // The holder is alive and has its lock file locked, so another process's release must return 1
    // and leave both entry and lock alone.
    EXPECT_EQ(ReleaseCompAccess("nvx0rw", nullptr), 1);
    EXPECT_EQ(count_logged("ReleaseCompAccess",
                           "ReleaseCompAccess: nvx0rw is held read-write by another process, not "
                           "released\n"),
              1u);
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0rw", "/mmc1/nvx0rw", kRW, 1}}));
    EXPECT_FALSE(lock_file_is_free("nvx0rw"));

    // Killed, the holder loses its lock file but its entry stays until a call
    // meets it; then anyone may remove the leftover.
    holder.kill_now();
    // The kernel drops a flock lock when the last descriptor of its open file is closed, which a
    // killed process cannot prevent. Nothing does the same for the entry in shared memory.
    EXPECT_TRUE(lock_file_is_free("nvx0rw"));
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0rw", "/mmc1/nvx0rw", kRW, 1}}));
    EXPECT_EQ(ReleaseCompAccess("nvx0rw", nullptr), 0);
    // This process never locked the file, so its own list has no descriptor to close. The release
    // logs that, removes the entry all the same and returns 0.
    EXPECT_EQ(count_logged("releaseLock", "releaseLock: Could not find lock fd nvx0rw\n"), 1u);
    EXPECT_TRUE(mounted().empty());
}

// Whatever happened to the name of a live holder's lock file, its grant stays
// in force: the next read-write request makes a new lock file and takes it,
// but the holder's entry still refuses it.
class LockFileName : public testing::TestWithParam<const char *> {};

TEST_P(LockFileName, taken_from_a_live_read_write_holder_leaves_its_grant_in_force) {
    const std::string change = GetParam();
    Child holder([](Channel &c) { return hold_grant(c, "nvx0rw", kRW); });
    ASSERT_EQ(holder.receive(), "/mmc1/nvx0rw");
    // Either change frees the name while the child's lock stays on the file it opened, so the path
    // alone no longer shows that the label is held.
    if (change == "unlinked") {
        ASSERT_EQ(unlink("/mmc1/nvx0rw.img.lck"), 0);
    } else {
        ASSERT_EQ(rename("/mmc1/nvx0rw.img.lck", "/mmc1/elsewhere"), 0);
    }
    EXPECT_FALSE(granted("nvx0rw", kRW));
    EXPECT_EQ(
        count_logged("GetCompAccess", "Mount failed, already some one acquired with RO request\n"),
        1u);
    EXPECT_FALSE(granted("nvx0rw", kRO));
    EXPECT_EQ(ReleaseCompAccess("nvx0rw", nullptr), 1);
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0rw", "/mmc1/nvx0rw", kRW, 1}}));
    EXPECT_EQ(count_in_log("took "), 0u);

    // The holder must still be able to end its own grant, although the lock path now names another
    // file or none.
    holder.send("release");
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_TRUE(mounted().empty());
    EXPECT_TRUE(granted("nvx0rw", kRW));
}

INSTANTIATE_TEST_SUITE_P(AccessGrants, LockFileName, testing::Values("unlinked", "renamed"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             // The parameter becomes the last part of the test's name, which must
                             // be plain letters, digits or underscores.
                             return std::string(info.param);
                         });

// A FIFO at a lock path is never opened in a way that waits: the grant fails
// at once, and so does the look at the lock file of another process's entry.
TEST(AccessGrants, a_fifo_at_the_lock_path_fails_the_request_at_once) {
    ASSERT_EQ(mkfifo("/mmc1/nvx0f.img.lck", 0660), 0);
    EXPECT_FALSE(granted("nvx0f", kRW));
    EXPECT_EQ(
        count_logged("getFileLock", "getFileLock: Could not open lock file /mmc1/nvx0f.img.lck\n"),
        3u);
    EXPECT_EQ(count_logged("getFileLock", "getFileLock: /mmc1/nvx0f.img.lck is no regular file\n"),
              3u);
    EXPECT_EQ(count_logged("GetCompAccess",
                           "GetCompAccess: retry error file lock for partitionLabel = nvx0f\n"),
              1u);
    // Read-only grants do without the lock file, so the FIFO does not stand in their way.
    EXPECT_TRUE(granted("nvx0f", kRO));
    EXPECT_EQ(ReleaseCompAccess("nvx0f", nullptr), 0);

    // A read-write entry of other code, with a FIFO at its lock path: whether
    // its holder lives cannot be told, so a release by another is refused.
    {
        // The entry is written by hand while held exists, and partCount goes up after the fields
        // are filled. The block ends before the library is called again.
        HeldSemaphore held;
        AccessControlEntry &entry = gAccessControlSharedMem->entries[0];
        std::strcpy(entry.partitionLabel, "nvx0f");
        std::strcpy(entry.mountPoint, "/mmc1/nvx0f");
        entry.accessType = kRW;
        entry.refCount = 1;
        gAccessControlSharedMem->partCount = 1;
    }
    EXPECT_EQ(ReleaseCompAccess("nvx0f", nullptr), 1);
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0f", "/mmc1/nvx0f", kRW, 1}}));
    EXPECT_TRUE(path_exists("/mmc1/nvx0f.img.lck"));
}

TEST(AccessGrants, a_fifo_put_over_a_held_lock_path_holds_nobody) {
    Child holder([](Channel &c) { return hold_grant(c, "nvx0g", kRW); });
    ASSERT_EQ(holder.receive(), "/mmc1/nvx0g");
    ASSERT_EQ(mkfifo("/mmc1/fifo", 0660), 0);
    // The rename puts the FIFO over the lock path in one step. The child's lock lives on in the
    // replaced file, but the path now leads to something that cannot be locked as a regular file.
    ASSERT_EQ(rename("/mmc1/fifo", "/mmc1/nvx0g.img.lck"), 0);
    // All three calls have to come back refused. An open that waited for the FIFO's other end
    // would hang the test here.
    EXPECT_FALSE(granted("nvx0g", kRW));
    EXPECT_FALSE(granted("nvx0g", kRO));
    EXPECT_EQ(ReleaseCompAccess("nvx0g", nullptr), 1);
    // Others go on meanwhile.
    EXPECT_TRUE(granted("nvx0h", kRW));
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0g", "/mmc1/nvx0g", kRW, 1},
                                             {"nvx0h", "/mmc1/nvx0h", kRW, 1}}));
    holder.send("release");
    EXPECT_EQ(holder.wait(), 0);
}

} // namespace
} // namespace tbx::test
