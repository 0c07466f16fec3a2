// Removing inside partitions: whole trees, entries by name prefix, and
// symbolic links, which are removed themselves and never followed.
#include "partition_fixture.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tbx::test {
namespace {

using RemovalTest = PartitionKindTest;

TEST_P(RemovalTest, delete_removes_a_file_or_a_whole_tree) {
    write_file(content("file.txt"), "x");
    make_directories(content("tree/a/b"));
    write_file(content("tree/a/b/leaf"), "x");
    write_file(content("tree/top"), "x");

    EXPECT_EQ(novra_fdelete_1(label(), L"file.txt/x"), EFI_SUCCESS) << "nothing there";
    EXPECT_EQ(novra_fdelete_1(label(), L"file.txt"), EFI_SUCCESS);
    EXPECT_EQ(novra_fdelete_1(label(), L"tree"), EFI_SUCCESS);
    EXPECT_EQ(novra_fdelete_1(label(), L"never/was"), EFI_SUCCESS) << "nothing there";
    EXPECT_FALSE(path_exists(content("file.txt")));
    EXPECT_FALSE(path_exists(content("tree")));
    EXPECT_TRUE(path_exists(content()));
}

TEST_P(RemovalTest, delete_argument_and_path_errors) {
    EXPECT_EQ(novra_fdelete_1(nullptr, L"x"), EFI_INVALID_PARAMETER);
    EXPECT_EQ(novra_fdelete_1(label(), nullptr), EFI_INVALID_PARAMETER);
    // 0xD800 is half of a surrogate pair and has no valid conversion on its own. Such a path gives
    // EFI_ABORTED, while a missing argument gives EFI_INVALID_PARAMETER; the filter is held to the
    // same rule below.
    EXPECT_EQ(novra_fdelete_1(label(), L"bad\xD800"), EFI_ABORTED);
    EXPECT_EQ(novra_fdelete_with_filter(label(), L"", nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(novra_fdelete_with_filter(nullptr, L"", L"x"), EFI_INVALID_PARAMETER);
    EXPECT_EQ(novra_fdelete_with_filter(label(), L"bad\xD800", L"x"), EFI_ABORTED);
    EXPECT_EQ(novra_fdelete_with_filter(label(), L"", L"bad\xD800"), EFI_ABORTED);
}

TEST_P(RemovalTest, filtered_delete_removes_matching_entries_and_keeps_directories) {
    make_directories(content("dir/logs"));
    for (const char *file : {"dir/log1", "dir/log2", "dir/x", "dir/logs/log3", "dir/logs/y"}) {
        write_file(content(file), "x");
    }
    // The name "logs" also begins with "log", but it is a directory, so it is kept and entered:
    // log3 inside it goes and y stays.
    EXPECT_EQ(novra_fdelete_with_filter(label(), L"dir", L"log"), EFI_SUCCESS);
    for (const char *gone : {"dir/log1", "dir/log2", "dir/logs/log3"}) {
        EXPECT_FALSE(path_exists(content(gone))) << gone;
    }
    for (const char *kept : {"dir/x", "dir/logs", "dir/logs/y"}) {
        EXPECT_TRUE(path_exists(content(kept))) << kept;
    }
    EXPECT_EQ(novra_fdelete_with_filter(label(), L"dir", L""), EFI_SUCCESS);
    EXPECT_FALSE(path_exists(content("dir/x")));
    EXPECT_TRUE(path_exists(content("dir/logs"))) << "an empty filter matches all but directories";
}

TEST_P(RemovalTest, filtered_delete_reports_a_failed_removal) {
    make_directories(content("dir"));
    write_file(content("dir/log_busy"), "x");
    write_file(content("dir/log_other"), "x");
    ScopedMount busy(content("dir/log_busy"), content("dir/log_busy"));
    EXPECT_EQ(novra_fdelete_with_filter(label(), L"dir", L"log_busy"), EFI_ABORTED);
    EXPECT_TRUE(path_exists(content("dir/log_other")));
}

TEST_P(RemovalTest, delete_reports_what_stays) {
    make_directories(content("dir/sub"));
    write_file(content("dir/sub/busy"), "x");
    const ScopedMount busy(content("dir/sub/busy"), content("dir/sub/busy"));
    EXPECT_EQ(novra_fdelete_1(label(), L"dir"), EFI_ABORTED);
    EXPECT_EQ(novra_fdelete_1(label(), L"dir/sub/busy"), EFI_ABORTED);
    EXPECT_TRUE(path_exists(content("dir/sub/busy")));
    EXPECT_EQ(logged_count(": did not remove all of dir/sub/busy: Device or resource busy"), 1u);
}

// A file system mounted inside a partition is left with all it holds, at
// any depth and for every kind of removal.
TEST_P(RemovalTest, removals_stay_on_the_partitions_file_system) {
    make_directories(content("deep/mnt"));
    make_directories(content("mnt"));
    const ScopedMount top(kOutside, content("mnt"));
    const ScopedMount deep(kOutside, content("deep/mnt"));
    EXPECT_EQ(novra_fdelete_1(label(), L"mnt"), EFI_ABORTED);
    EXPECT_EQ(novra_fdelete_1(label(), L"mnt/"), EFI_ABORTED);
    EXPECT_EQ(novra_fdelete_with_filter(label(), L"mnt", L""), EFI_ABORTED);
    EXPECT_EQ(novra_fdelete_with_filter(label(), L"", L""), EFI_ABORTED);
    EXPECT_EQ(novra_fdelete_1(label(), L""), EFI_ABORTED);
    expect_outside_untouched();
    EXPECT_TRUE(path_exists(content("deep/mnt/marker.txt")));
    const ScopedMount tmpfs(content("deep/mnt"), "tmpfs", "size=64k");
    write_file(content("deep/mnt/other"), "x");
    EXPECT_EQ(novra_fdelete_1(label(), L"deep"), EFI_ABORTED) << "another device";
    EXPECT_TRUE(path_exists(content("deep/mnt/other")));
}

TEST_P(RemovalTest, links_are_removed_themselves_never_followed) {
    make_directories(content("tree"));
    make_symlink(kOutside, content("tree/to_dir"));
    make_symlink(kOutsideMarker, content("tree/to_file"));
    make_symlink(kOutside, content("top_link"));

    EXPECT_EQ(novra_fdelete_with_filter(label(), L"tree", L"to_"), EFI_SUCCESS);
    EXPECT_FALSE(path_exists(content("tree/to_dir")));
    EXPECT_FALSE(path_exists(content("tree/to_file")));
    expect_outside_untouched();

    make_symlink(kOutside, content("tree/again"));
    EXPECT_EQ(novra_fdelete_1(label(), L"tree"), EFI_SUCCESS);
    EXPECT_FALSE(path_exists(content("tree")));
    EXPECT_EQ(novra_fdelete_1(label(), L"top_link/"), EFI_ABORTED) << "it leads out: refused";
    expect_outside_untouched();
    EXPECT_EQ(novra_fdelete_with_filter(label(), L"top_link", L""), EFI_SUCCESS);
    EXPECT_FALSE(path_exists(content("top_link"))) << "a starting link is unlinked";
    expect_outside_untouched();
}

TBX_FOR_BOTH_PARTITION_KINDS(RemovalTest);

using RemovalByAnotherUser = PartitionTest;

TEST_F(RemovalByAnotherUser, what_the_user_may_not_remove_stays_and_is_reported) {
    make_directories(kGranted.content + "/locked/below");
    write_file(kGranted.content + "/locked/below/file", "x");
    write_file(kGranted.content + "/locked/file", "x");
    int status = -1;
    const std::string missing = as_another_user(status, [] {
        const bool held = novra_fdelete_1(L"NVX025", L"locked/file") == EFI_ABORTED &&
                          novra_fdelete_1(L"NVX025", L"locked") == EFI_ABORTED &&
                          novra_fdelete_1(L"NVX025", L"locked/never") == EFI_SUCCESS;
        return held ? 0 : 1;
    });
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(path_exists(kGranted.content + "/locked/file"));
    EXPECT_TRUE(path_exists(kGranted.content + "/locked/below/file"));
}

// The exported removal helpers on plain paths.
TEST(RemoveForce, removes_files_and_trees_and_refuses_empty_paths) {
    make_directories("/tmp/rf/tree/deeper");
    write_file("/tmp/rf/tree/deeper/file", "x");
    write_file("/tmp/rf/plain", "x");
    EXPECT_EQ(remove_force("/tmp/rf/plain"), 0);
    EXPECT_EQ(remove_force("/tmp/rf/tree/"), 0);
    EXPECT_FALSE(path_exists("/tmp/rf/plain"));
    EXPECT_FALSE(path_exists("/tmp/rf/tree"));
    // Unlike novra_fdelete_1, which reports success for a path that never existed, the helper
    // returns -1.
    EXPECT_EQ(remove_force("/tmp/rf/missing"), -1);
    EXPECT_EQ(remove_force(""), -1);
    EXPECT_EQ(remove_force(nullptr), -1);
}

TEST(RemoveForce, failing_step_stops_the_walk) {
    make_directories("/tmp/rf/keep/busy");
    write_file("/tmp/rf/keep/busy.txt", "x");
    {
        ScopedMount busy("/tmp/rf/keep/busy.txt", "/tmp/rf/keep/busy.txt");
        EXPECT_EQ(remove_force("/tmp/rf/keep"), -1);
    }
    EXPECT_TRUE(path_exists("/tmp/rf/keep"));
    EXPECT_TRUE(path_exists("/tmp/rf/keep/busy.txt"));
}

TEST(RemoveForce, stays_on_the_file_system_it_starts_on) {
    make_directories("/tmp/rf/tree/mnt");
    make_directories("/tmp/rf/elsewhere");
    write_file("/tmp/rf/elsewhere/kept", "x");
    {
        const ScopedMount other("/tmp/rf/elsewhere", "/tmp/rf/tree/mnt");
        EXPECT_EQ(remove_force("/tmp/rf/tree"), -1);
        EXPECT_EQ(remove_force_with_filter("/tmp/rf/tree", ""), -1);
    }
    EXPECT_TRUE(path_exists("/tmp/rf/elsewhere/kept"));
    EXPECT_EQ(remove_force("/tmp/rf/tree"), 0);
}

TEST(RemoveForce, entries_whose_path_would_pass_4096_bytes_stay) {
    // Below "/tmp/rf/long", 16 levels of 255-byte names: the 16th level's
    // path would be 4108 bytes, so it is skipped and the 15th cannot go.
    make_directories("/tmp/rf/long");
    const std::string name(255, 'n');
    int fd = open("/tmp/rf/long", O_RDONLY | O_DIRECTORY);
    // Each level is made relative to its parent's descriptor, because an absolute path this deep
    // would exceed the kernel's limit and be refused. The parent is closed once its child is open,
    // so one descriptor is carried down.
    for (int level = 0; level < 16; ++level) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0775), 0);
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    close(fd);
    EXPECT_EQ(remove_force("/tmp/rf/long"), -1);
    // The first level is looked at because its path, 12 + 1 + 255 = 268 bytes, is short enough for
    // an ordinary lookup.
    EXPECT_TRUE(path_exists("/tmp/rf/long/" + name));
}

TEST(RemoveForceWithFilter, refuses_parent_steps_and_missing_arguments) {
    make_directories("/tmp/rf/a");
    write_file("/tmp/rf/a/logfile", "x");
    // The path leads back to the same existing directory, so the refusal comes from the ".." step.
    // Written without it, the same directory is accepted below, and only its matching file goes.
    EXPECT_EQ(remove_force_with_filter("/tmp/rf/a/../a", "log"), -1);
    EXPECT_TRUE(path_exists("/tmp/rf/a/logfile"));
    EXPECT_EQ(remove_force_with_filter("", "log"), -1);
    EXPECT_EQ(remove_force_with_filter(nullptr, "log"), -1);
    EXPECT_EQ(remove_force_with_filter("/tmp/rf/a", nullptr), -1);
    EXPECT_EQ(remove_force_with_filter("/tmp/rf/a", "log"), 0);
    EXPECT_FALSE(path_exists("/tmp/rf/a/logfile"));
    EXPECT_TRUE(path_exists("/tmp/rf/a"));
}

} // namespace
} // namespace tbx::test
