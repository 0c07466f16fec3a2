// A partition root's descriptor kept from one file operation to the next:
// used only while the root's path still names its directory and the
// descriptor is still the library's, never kept where it would hold up an
// unmount, and closed by the library's tear-down.
#include "partition_fixture.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tbx::test {
namespace {

using KeptRootTest = PartitionTest;

// Each test writes files on one granted partition through the library's open and close calls, then
// judges what the library kept by listing this process's descriptors whose link in /proc/self/fd
// equals a directory's path. The kernel shows a descriptor's present path there, so a directory
// that was renamed is found under its new name. The fixture's SetUp and TearDown run around each
// test, so a partition left held fails the test as well.
const wchar_t *const kLabel = L"NVX025";
int g_reserved;

void write_through_library(const wchar_t *path, const char *text) {
    FILE *stream = nullptr;
    ASSERT_EQ(novra_fopen_1(kLabel, path, "w", &stream), EFI_SUCCESS);
    std::fputs(text, stream);
    EXPECT_EQ(novra_fclose_1(kLabel, stream, &g_reserved), EFI_SUCCESS);
}

// The descriptors of this process open on path, by number.
std::vector<int> descriptors_on(const std::string &path) {
    std::vector<int> found;
    DIR *fds = opendir("/proc/self/fd");
    EXPECT_NE(fds, nullptr);
    while (fds != nullptr) {
        const dirent *entry = readdir(fds);
        if (entry == nullptr) {
            break;
        }
        char target[PATH_MAX] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink adds no terminator, so the zeroed buffer and the byte held back supply it. The
        // entries "." and ".." are not links and drop out here because readlink fails on them.
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 && path == target) {
            found.push_back(std::atoi(entry->d_name));
        }
    }
    if (fds != nullptr) {
        closedir(fds);
    }
    return found;
}

TEST_F(KeptRootTest, root_kept_after_close_and_used_again) {
    write_through_library(L"one.txt", "1");
    EXPECT_EQ(descriptors_on(kGranted.content).size(), 1u) << "the root is kept for the next call";
    write_through_library(L"two.txt", "2");
    EXPECT_EQ(descriptors_on(kGranted.content).size(), 1u) << "and used again, not opened anew";
    EXPECT_EQ(read_file(kGranted.content + "/two.txt"), "2");
}

TEST_F(KeptRootTest, root_replaced_between_calls_is_opened_anew) {
    write_through_library(L"first.txt", "old");
    const std::string before = kGranted.content + ".before";
    // A rename keeps the directory itself, so a descriptor kept from the first write still leads
    // to it under its new name, while the old path gets a fresh, empty directory.
    ASSERT_EQ(rename(kGranted.content.c_str(), before.c_str()), 0);
    make_directories(kGranted.content);

    FILE *stream = nullptr;
    // first.txt exists only in the moved directory, so a successful open would mean that the kept
    // descriptor was used without looking at the path again.
    EXPECT_EQ(novra_fopen_1(kLabel, L"first.txt", "r", &stream), EFI_NOT_FOUND)
        << "the directory the path named before is not used";
    write_through_library(L"second.txt", "new");
    EXPECT_EQ(read_file(kGranted.content + "/second.txt"), "new");
    EXPECT_FALSE(path_exists(before + "/second.txt"));
    EXPECT_TRUE(descriptors_on(before).empty()) << "the old directory's descriptor is closed";
    EXPECT_EQ(unlink((before + "/first.txt").c_str()), 0);
    // rmdir refuses a directory that is not empty, so this also shows that nothing but first.txt
    // was in the old root.
    EXPECT_EQ(rmdir(before.c_str()), 0);
}

TEST_F(KeptRootTest, descriptor_the_program_closed_and_reused_is_left_alone) {
    write_through_library(L"first.txt", "1");
    const std::vector<int> kept = descriptors_on(kGranted.content);
    ASSERT_EQ(kept.size(), 1u);
    // The program closes the library's descriptor, and its number comes
    // back for a directory outside the partition.
    const int outside = open(kOutsideDirectory, O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(outside, 0);
    // The outside directory is opened before this close, so it cannot be given the kept number
    // itself. Otherwise dup2 would change nothing and closing outside would close the very
    // descriptor under test.
    ASSERT_EQ(close(kept[0]), 0);
    ASSERT_EQ(dup2(outside, kept[0]), kept[0]);
    ASSERT_EQ(close(outside), 0);

    write_through_library(L"inner.txt", "inside");
    EXPECT_EQ(read_file(kGranted.content + "/inner.txt"), "inside");
    EXPECT_EQ(descriptors_on(kOutsideDirectory), std::vector<int>{kept[0]})
        << "the program's descriptor stays open";
    EXPECT_EQ(close(kept[0]), 0);
}

TEST_F(KeptRootTest, root_that_is_a_mount_is_not_kept) {
    if (mount("tmpfs", kGranted.content.c_str(), "tmpfs", 0, nullptr) != 0) {
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    }
    write_through_library(L"on_the_mount.txt", "m");
    EXPECT_TRUE(descriptors_on(kGranted.content).empty());
    // Without MNT_DETACH the kernel refuses with EBUSY while a descriptor is open on the mount,
    // which makes this call the real check. The detach below only clears the mount away after a
    // failure.
    const bool unmounted = umount2(kGranted.content.c_str(), 0) == 0;
    EXPECT_TRUE(unmounted) << std::strerror(errno) << ": nothing of the library holds the mount";
    if (!unmounted) {
        umount2(kGranted.content.c_str(), MNT_DETACH);
    }
}

TEST_F(KeptRootTest, teardown_closes_the_kept_root) {
    initLinuxEfiLib();
    write_through_library(L"one.txt", "1");
    // There must be a kept descriptor before the tear-down, or the empty list after it would prove
    // nothing.
    ASSERT_EQ(descriptors_on(kGranted.content).size(), 1u);
    EXPECT_EQ(cleanupLinuxEfiLib(), 0);
    EXPECT_TRUE(descriptors_on(kGranted.content).empty());
}

} // namespace
} // namespace tbx::test
