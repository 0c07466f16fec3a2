// A read-write grant's lock file descriptor kept, unlocked, from its release
// to the next grant of the label: locked again only while the lock path
// still names its file and the descriptor is still the library's, and
// closed by the library's tear-down.
#include "grant_calls.h"
#include "tamblirox.h"
#include "test_files.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tbx::test {
namespace {

const char *const kLabel = "nvx0k";
const std::string kLockPath = "/mmc1/nvx0k.img.lck";

struct Identity {
    dev_t device;
    ino_t inode;
};

Identity identity_of(const std::string &path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return {info.st_dev, info.st_ino};
}

// The descriptors of this process open on the file of identity, by number.
std::vector<int> descriptors_on(Identity file) {
    std::vector<int> found;
    DIR *fds = opendir("/proc/self/fd");
    EXPECT_NE(fds, nullptr);
    const int own = fds != nullptr ? dirfd(fds) : -1;
    while (fds != nullptr) {
        const dirent *entry = readdir(fds);
        if (entry == nullptr) {
            break;
        }
        const int fd = std::atoi(entry->d_name);
        struct stat info {};
        if (entry->d_name[0] != '.' && fd != own && fstat(fd, &info) == 0 &&
            info.st_dev == file.device && info.st_ino == file.inode) {
            found.push_back(fd);
        }
    }
    if (fds != nullptr) {
        closedir(fds);
    }
    return found;
}

// Whether another open file description of the file at path can take its
// lock now.
bool free_through_own_open(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

void grant_and_release() {
    ASSERT_TRUE(granted(kLabel, kRW));
    ASSERT_EQ(ReleaseCompAccess(kLabel, nullptr), 0);
}

TEST(KeptLockFile, one_descriptor_serves_every_grant_and_holds_no_lock_between_them) {
    grant_and_release();
    const Identity file = identity_of(kLockPath);
    EXPECT_EQ(descriptors_on(file).size(), 1u) << "kept after the release";
    EXPECT_TRUE(lock_file_is_free(kLabel));

    ASSERT_TRUE(granted(kLabel, kRW));
    EXPECT_EQ(descriptors_on(file).size(), 1u) << "used again, not opened anew";
    EXPECT_FALSE(lock_file_is_free(kLabel));
    EXPECT_FALSE(granted(kLabel, kRW)) << "a second grant in the process still fails";
    EXPECT_EQ(ReleaseCompAccess(kLabel, nullptr), 0);
    EXPECT_TRUE(lock_file_is_free(kLabel));
}

// A lock path that names another file by the next grant: the kept file is no
// lock file of the label any more, so the grant locks the one the path names.
class ReplacedLockFile : public testing::TestWithParam<const char *> {};

TEST_P(ReplacedLockFile, is_not_locked_again_and_its_descriptor_is_closed) {
    grant_and_release();
    const Identity old_file = identity_of(kLockPath);
    const std::string moved = "/mmc1/nvx0k.moved";
    ASSERT_EQ(rename(kLockPath.c_str(), moved.c_str()), 0);
    if (std::string(GetParam()) == "renamed_over") {
        write_file("/mmc1/nvx0k.new", "");
        ASSERT_EQ(rename("/mmc1/nvx0k.new", kLockPath.c_str()), 0);
    }

    ASSERT_TRUE(granted(kLabel, kRW));
    EXPECT_FALSE(lock_file_is_free(kLabel)) << "the file the path names is locked";
    EXPECT_TRUE(free_through_own_open(moved)) << "the file it named before is not";
    EXPECT_TRUE(descriptors_on(old_file).empty());
    EXPECT_EQ(ReleaseCompAccess(kLabel, nullptr), 0);
    EXPECT_TRUE(lock_file_is_free(kLabel));
    EXPECT_EQ(unlink(moved.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(KeptLockFile, ReplacedLockFile,
                         testing::Values("moved_away", "renamed_over"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

TEST(KeptLockFile, descriptor_the_program_closed_and_reused_is_left_alone) {
    grant_and_release();
    const std::vector<int> kept = descriptors_on(identity_of(kLockPath));
    ASSERT_EQ(kept.size(), 1u);
    // The program closes the library's descriptor, and its number comes back
    // for a file of the program's.
    const std::string own = "/mmc1/program.dat";
    write_file(own, "");
    const int program = open(own.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(program, 0);
    ASSERT_EQ(close(kept[0]), 0);
    ASSERT_EQ(dup2(program, kept[0]), kept[0]);
    ASSERT_EQ(close(program), 0);

    ASSERT_TRUE(granted(kLabel, kRW));
    EXPECT_FALSE(lock_file_is_free(kLabel));
    EXPECT_TRUE(free_through_own_open(own)) << "the program's file is not locked";
    EXPECT_EQ(ReleaseCompAccess(kLabel, nullptr), 0);
    EXPECT_NE(fcntl(kept[0], F_GETFD), -1) << "the program's descriptor stays open";
    EXPECT_EQ(descriptors_on(identity_of(own)), std::vector<int>{kept[0]});
    EXPECT_EQ(close(kept[0]), 0);
}

TEST(KeptLockFile, teardown_closes_it) {
    initLinuxEfiLib();
    grant_and_release();
    const Identity file = identity_of(kLockPath);
    ASSERT_EQ(descriptors_on(file).size(), 1u);
    EXPECT_EQ(cleanupLinuxEfiLib(), 0);
    EXPECT_TRUE(descriptors_on(file).empty());
    grant_and_release(); // and the next grant opens it anew
}

} // namespace
} // namespace tbx::test
