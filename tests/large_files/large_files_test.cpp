// Partition operations on a disk file system (hashed directory offsets that
// do not fit 32 bits on a 64-bit kernel) and on files larger than 2 GiB. On
// the 32-bit target both fail without large-file interfaces inside the
// library: a 32-bit kernel refuses to open such a file (EOVERFLOW) unless
// the open asks for O_LARGEFILE, on a disk file system but not on tmpfs.
// The partitions are folders of the build tree (an ext4 disk in the test
// VM) bound at /mmc1/<label>, since the sandbox's /mmc1 is memory-backed.
#include "tamblirox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

constexpr int kSubdirectories = 1000; // enough for an indexed directory

void free_list(DirListNode *node) {
    while (node != nullptr) {
        DirListNode *next = node->next;
        std::free(node->name);
        std::free(node);
        node = next;
    }
}

class LargeFiles : public testing::Test {
  protected:
    // Makes a fresh folder on the disk and binds it at /mmc1/<root>, the
    // root of the partition of that (lowered) label.
    void make_disk_partition(const std::string &root) {
        struct statfs disk {};
        ASSERT_EQ(statfs(TBX_DISK_SCRATCH_PARENT, &disk), 0);
        if (disk.f_type == TMPFS_MAGIC) {
            GTEST_SKIP() << TBX_DISK_SCRATCH_PARENT << " is on tmpfs, not on a disk file system";
        }
        scratch_ = std::string(TBX_DISK_SCRATCH_PARENT) + "/disk.XXXXXX";
        ASSERT_NE(mkdtemp(scratch_.data()), nullptr);
        mount_point_ = "/mmc1/" + root;
        ASSERT_EQ(mkdir(mount_point_.c_str(), 0755), 0);
        ASSERT_EQ(mount(scratch_.c_str(), mount_point_.c_str(), nullptr, MS_BIND, nullptr), 0);
        bound_ = true;
    }

    // Unbinds the partition's folder; leaves it on the disk.
    void unbind() {
        if (bound_) {
            EXPECT_EQ(umount(mount_point_.c_str()), 0);
            bound_ = false;
        }
    }

    void TearDown() override {
        unbind();
        if (!scratch_.empty()) {
            remove_force(scratch_.c_str());
        }
    }

    std::string scratch_;

  private:
    std::string mount_point_;
    bool bound_ = false;
};

TEST_F(LargeFiles, partition_on_disk_file_system_lists_and_removes) {
    ASSERT_NO_FATAL_FAILURE(make_disk_partition("nvx0dsk"));
    if (IsSkipped()) {
        return;
    }
    for (int i = 0; i < kSubdirectories; ++i) {
        const std::string dir = scratch_ + "/directory-" + std::to_string(i);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        const int fd = open((dir + "/file").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }

    DirListNode *list = nullptr;
    ASSERT_EQ(novra_GetDirList_1(L"NVX0DSK", &list), EFI_SUCCESS);
    int nodes = 0;
    for (DirListNode *node = list; node != nullptr; node = node->next) {
        ++nodes;
    }
    free_list(list);
    EXPECT_EQ(nodes, kSubdirectories + 2); // with "." and ".."

    unbind();
    EXPECT_EQ(remove_force(scratch_.c_str()), 0);
    struct stat info {};
    EXPECT_NE(lstat(scratch_.c_str(), &info), 0);
}

TEST_F(LargeFiles, stream_of_file_over_2_gib_opens_and_sizes) {
    constexpr off_t kSize = 3LL * 1024 * 1024 * 1024;
    ASSERT_NO_FATAL_FAILURE(make_disk_partition("nvx025"));
    if (IsSkipped()) {
        return;
    }
    const int fd = open((scratch_ + "/big.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kSize), 0); // sparse
    close(fd);

    FILE *stream = nullptr;
    ASSERT_EQ(novra_fopen_1(L"NVX025", L"big.bin", "rb", &stream), EFI_SUCCESS)
        << "a 32-bit kernel opens it only with O_LARGEFILE (otherwise EOVERFLOW)";
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(getSize(stream), static_cast<uint32_t>(kSize));
    int reserved = 0;
    EXPECT_EQ(novra_fclose_1(L"NVX025", stream, &reserved), 0u);
}

} // namespace
